# Stamps the build's version: the project's version, and in a git checkout the commit appended in a form a
# Debian version accepts (0.1.0+git.abc1234). Writes version.cpp for the programs and version_info.cmake for
# the packaging steps; each is rewritten only when its text changed, so an unchanged stamp relinks nothing.
# Called with -DQUELLE=<source folder> -DBASIS=<project version> -DZIEL=<version.cpp> -DINFO=<version_info>.
execute_process(COMMAND git rev-parse --verify HEAD
                WORKING_DIRECTORY ${QUELLE} OUTPUT_VARIABLE commit
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
set(version "${BASIS}")
# The commit's date, not the build's, so that two builds of one commit are the same.
string(TIMESTAMP datum "%Y-%m-%d" UTC)
string(TIMESTAMP datum_rfc "%a, %d %b %Y %H:%M:%S +0000" UTC)
if(rc EQUAL 0 AND commit MATCHES "^[0-9a-f]+$")
  string(SUBSTRING "${commit}" 0 7 kurz)
  set(version "${BASIS}+git.${kurz}")
  execute_process(COMMAND git log -1 --format=%cs%n%cD HEAD
                  WORKING_DIRECTORY ${QUELLE} OUTPUT_VARIABLE daten
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
  if(rc EQUAL 0 AND daten MATCHES "^([0-9-]+)\n(.+)$")
    set(datum "${CMAKE_MATCH_1}")
    set(datum_rfc "${CMAKE_MATCH_2}")
  endif()
endif()

function(schreibeWennAnders datei inhalt)
  set(alt "")
  if(EXISTS ${datei})
    file(READ ${datei} alt)
  endif()
  if(NOT alt STREQUAL inhalt)
    file(WRITE ${datei} "${inhalt}")
  endif()
endfunction()

schreibeWennAnders(${ZIEL} "// Generated at build time.
extern const char* const kDervoBuildVersion;
extern const char* const kDervoBuildDatum;
const char* const kDervoBuildVersion = \"${version}\";
const char* const kDervoBuildDatum = \"${datum}\";
")
schreibeWennAnders(${INFO} "# Generated at build time.
set(DERVO_VERSION \"${version}\")
set(DERVO_DATUM \"${datum}\")
set(DERVO_DATUM_RFC \"${datum_rfc}\")
")
