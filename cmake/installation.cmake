# What `cmake --install` puts where: the program, its manual page, the completion scripts for bash, zsh and
# fish, and the copyright and changelog of the package. Page and scripts are made at build time by the built
# programs themselves, so they say what the program does; a cross build cannot run them and installs the
# program alone. The dev server, the benchmarks and the tests are not installed.
include(GNUInstallDirs)

# Folders made by the installation are 0755 whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS dervo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# A folder that a .pc file names, relative to the install prefix: the variable is read with the module's
# prefix and data folder replaced by a marker, which is then cut off. Without the module, `vorgabe`.
function(dervo_ordner_aus_pkgconfig modul variable vorgabe ergebnis)
  set(marke "/dervo-praefix")
  set(ordner "${vorgabe}")
  if(PKG_CONFIG_EXECUTABLE)
    execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --define-variable=prefix=${marke}
                            --define-variable=datadir=${marke}/share --variable=${variable} ${modul}
                    OUTPUT_VARIABLE wert OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
    if(rc EQUAL 0 AND wert MATCHES "^${marke}/(.+)$")
      set(ordner "${CMAKE_MATCH_1}")
    endif()
  endif()
  set(${ergebnis} "${ordner}" PARENT_SCOPE)
endfunction()

if(CMAKE_CROSSCOMPILING)
  message(STATUS "dervo: cross build, no manual page and no completion scripts")
else()
  add_subdirectory(${PROJECT_SOURCE_DIR}/tools/handbuch ${PROJECT_BINARY_DIR}/tools/handbuch)
  find_program(DERVO_GZIP gzip REQUIRED)
  set(erzeugt ${PROJECT_BINARY_DIR}/installation)
  file(MAKE_DIRECTORY ${erzeugt})

  add_custom_command(
    OUTPUT ${erzeugt}/dervo.1 ${erzeugt}/dervo.1.gz
    COMMAND dervo-handbuch ${erzeugt}/dervo.1
    COMMAND ${CMAKE_COMMAND} -DQUELLE=${erzeugt}/dervo.1 -DZIEL=${erzeugt}/dervo.1.gz
            -P ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake
    DEPENDS dervo-handbuch ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake
    COMMENT "Handbuchseite dervo.1" VERBATIM)
  # The page alone (make demo builds it, for `man ./build/installation/dervo.1`); only this target names
  # its files, so that no two targets run the rule at once.
  add_custom_target(dervo_handbuchseite DEPENDS ${erzeugt}/dervo.1 ${erzeugt}/dervo.1.gz)

  set(skripte)
  foreach(shell bash zsh fish)
    add_custom_command(
      OUTPUT ${erzeugt}/dervo.${shell}
      COMMAND ${CMAKE_COMMAND} -DPROGRAMM=$<TARGET_FILE:dervo> "-DARGUMENTE=completion ${shell}"
              -DZIEL=${erzeugt}/dervo.${shell} -P ${PROJECT_SOURCE_DIR}/cmake/ausgabe.cmake
      DEPENDS dervo ${PROJECT_SOURCE_DIR}/cmake/ausgabe.cmake
      COMMENT "Vervollständigung für ${shell}" VERBATIM)
    list(APPEND skripte ${erzeugt}/dervo.${shell})
  endforeach()

  add_custom_command(
    OUTPUT ${erzeugt}/changelog ${erzeugt}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -DVORLAGE=${PROJECT_SOURCE_DIR}/packaging/changelog.in
            -DINFO=${PROJECT_BINARY_DIR}/version_info.cmake -DZIEL=${erzeugt}/changelog
            -P ${PROJECT_SOURCE_DIR}/cmake/changelog.cmake
    COMMAND ${CMAKE_COMMAND} -DQUELLE=${erzeugt}/changelog -DZIEL=${erzeugt}/changelog.gz
            -P ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/version_info.cmake
            ${PROJECT_SOURCE_DIR}/cmake/changelog.cmake ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake
    COMMENT "Changelog des Pakets" VERBATIM)

  add_custom_target(dervo_installation ALL DEPENDS ${skripte} ${erzeugt}/changelog.gz)
  add_dependencies(dervo_installation dervo_handbuchseite dervo_version_stamp)

  install(FILES ${erzeugt}/dervo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # bash-completion and fish name their folders in pkg-config; both read them below /usr and /usr/local
  # alike (bash-completion and fish look through XDG_DATA_DIRS).
  dervo_ordner_aus_pkgconfig(bash-completion completionsdir share/bash-completion/completions bash_ordner)
  dervo_ordner_aus_pkgconfig(fish completionsdir share/fish/vendor_completions.d fish_ordner)
  install(FILES ${erzeugt}/dervo.bash DESTINATION ${bash_ordner} RENAME dervo)
  install(FILES ${erzeugt}/dervo.fish DESTINATION ${fish_ordner} RENAME dervo.fish)
  # zsh reads the packages' scripts from vendor-completions below /usr and the local ones from
  # site-functions below any other prefix; the prefix is known only when installing.
  install(CODE "
    string(REGEX REPLACE \"/+$\" \"\" dervo_praefix \"\${CMAKE_INSTALL_PREFIX}\")
    if(dervo_praefix STREQUAL \"/usr\")
      set(dervo_zsh_ordner share/zsh/vendor-completions)
    else()
      set(dervo_zsh_ordner share/zsh/site-functions)
    endif()
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${dervo_zsh_ordner}\" TYPE FILE
         RENAME _dervo FILES \"${erzeugt}/dervo.zsh\")
  ")

  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${erzeugt}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

include(${CMAKE_CURRENT_LIST_DIR}/paket.cmake)
