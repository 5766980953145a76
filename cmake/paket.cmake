# The Debian package, made by CPack from the installation of a Release build (`make deb`). Its version is
# the one stamped into the program, read when cpack runs, so the package and `dervo --version` agree.
set(CPACK_GENERATOR DEB)
# The description holds quotes: written to CPackConfig.cmake as they are.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME dervo)
set(CPACK_PACKAGE_VENDOR "dervo maintainers")
set(CPACK_PACKAGE_CONTACT "dervo maintainers <maintainers@dervo.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Dateien und Ordner schnell teilen")
# CPack puts the summary in front as the first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "dervo lädt Dateien und Ordner auf einen lumivex-Server und gibt einen Link
zurück, den man weitergeben kann. Ordner werden als tar.gz gepackt, große
Dateien in Teilen gesendet, und ein unterbrochener Upload lässt sich mit
\"dervo resume\" dort fortsetzen, wo er stand. Angemeldet wird das Gerät einmal
per Code im Browser; dervo listet und löscht die eigenen Pushes, aktualisiert
sich selbst und bringt Vervollständigung für bash, zsh und fish mit.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The staging area is installed with DESTDIR and the real prefix, so that the install code that chooses the
# folders by prefix sees /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/paket_version.cmake)
file(WRITE ${PROJECT_BINARY_DIR}/paket_version.cmake
     "# Generated: the package takes the version stamped into the program.\n"
     "include(\"${PROJECT_BINARY_DIR}/version_info.cmake\")\n"
     "set(CPACK_PACKAGE_VERSION \"\${DERVO_VERSION}\")\n"
     "set(CPACK_DEBIAN_PACKAGE_VERSION \"\${DERVO_VERSION}\")\n")
include(CPack)
