# Writes version.cpp with the output of `git describe`; rewrites it only when the text changed.
execute_process(COMMAND git describe --tags --always --dirty
                WORKING_DIRECTORY ${QUELLE} OUTPUT_VARIABLE version
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR version STREQUAL "")
  set(version "unbekannt")
endif()
set(inhalt "// Generated at build time.\nextern const char* const kDervoBuildVersion;\nconst char* const kDervoBuildVersion = \"${version}\";\n")
if(EXISTS ${ZIEL})
  file(READ ${ZIEL} alt)
else()
  set(alt "")
endif()
if(NOT alt STREQUAL inhalt)
  file(WRITE ${ZIEL} "${inhalt}")
endif()
