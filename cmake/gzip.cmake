# Compresses a file as Debian wants it: best compression, no name and no time stamp in the header, so that
# the same input always gives the same bytes. Called with -DQUELLE=<file> -DZIEL=<file.gz>.
execute_process(COMMAND gzip -9n -c ${QUELLE} OUTPUT_FILE ${ZIEL}.neu RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${ZIEL}.neu)
  message(FATAL_ERROR "gzip ${QUELLE}: ${rc}")
endif()
file(RENAME ${ZIEL}.neu ${ZIEL})
