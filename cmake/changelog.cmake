# Writes the package's changelog with the version and date of this build's stamp.
# Called with -DVORLAGE=<changelog.in> -DINFO=<version_info.cmake> -DZIEL=<changelog>.
include(${INFO})
configure_file(${VORLAGE} ${ZIEL} @ONLY)
