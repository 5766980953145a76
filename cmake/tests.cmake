# How the tests share the machine. Every test takes one of the cores ("kerne"), except:
#   - tests that spend their time waiting, not computing (held answers of the dev server, processes stopped at
#     a point and killed): they take a place among 8 ("menge") instead, so they run beside the others without
#     holding a core, and carry the label "wartet";
#   - tests that measure a rate or a time window: they take a core and all 8 places, so that no crowd of
#     waiting tests (each a few processes) runs beside them.
# The build folder names its file of resources to CTest (below), so every `ctest` run in it keeps these
# shares; `ctest -jN` with N = cores + 8 (scripts/teste) lets the waiting tests fill the gaps. Each entry is
# the start of a test's name (Suite.Test). Measured: a waiting test spends less than a fifth of its time on a
# processor (the processes it starts included), usually a twentieth.
set(DERVO_WARTENDE_TESTS
    AbbruchE2E.
    ResumeE2E.
    SendungE2E.
    PushE2E.AnInterrupted
    PushE2E.AFailureMessage
    EingabeE2E.AnInterrupted
    Serveradresse.AStoredPassword
    Anmeldung.ConfirmedOrRefused
    Anmeldung.PollingNeither
    SkripteE2E.PushAndResume
    Haertung.ASignal
    WiederholungE2E.
    AnzeigeE2E.AHeldChunk
    AnzeigeE2E.TheServersCheck)
set(DERVO_MESSENDE_TESTS
    SkripteE2E.TheRateLimit
    SkripteE2E.AResumeKeepsTheLimit
    SkripteE2E.AResumeSendsAtTheRate
    Drossel.
    GedrosselteQuelle.
    Abfrage.
    Stillstand.)
set(DERVO_MENGE 8)  # scripts/teste's -j counts them too

# The resources of this machine, as CTest reads them: as many "kerne" as this process may use processors,
# and the 8 places of "menge". CTestTestfile.cmake carries the file's name into every ctest run here.
include(ProcessorCount)
ProcessorCount(dervo_kerne)
if(dervo_kerne EQUAL 0)
  set(dervo_kerne 1)
endif()
file(WRITE "${CMAKE_BINARY_DIR}/test-ressourcen.json"
  "{\"version\": {\"major\": 1, \"minor\": 0},\n"
  " \"local\": [{\"kerne\": [{\"id\": \"0\", \"slots\": ${dervo_kerne}}], "
  "\"menge\": [{\"id\": \"0\", \"slots\": ${DERVO_MENGE}}]}]}\n")
set(CTEST_RESOURCE_SPEC_FILE "${CMAKE_BINARY_DIR}/test-ressourcen.json")

function(dervo_namensmuster ausgabe)
  set(teile "")
  foreach(anfang IN LISTS ARGN)
    string(REPLACE "." "\\." anfang "${anfang}")
    list(APPEND teile "${anfang}")
  endforeach()
  list(JOIN teile "|" muster)
  set(${ausgabe} "^(${muster})" PARENT_SCOPE)
endfunction()
dervo_namensmuster(dervo_wartend_muster ${DERVO_WARTENDE_TESTS})
dervo_namensmuster(dervo_messend_muster ${DERVO_MESSENDE_TESTS})

# Registers the tests of `ziel` with CTest (`labels`: its own labels besides the folder's, may be empty) and
# gives each its share of the machine as above. The names are known only when CTest lists them, so a script
# that CTest reads after the list sorts them.
function(dervo_entdecke_tests ziel labels)
  if(labels)
    gtest_discover_tests(${ziel} DISCOVERY_MODE PRE_TEST TEST_LIST ${ziel}_TESTS PROPERTIES LABELS ${labels})
  else()
    gtest_discover_tests(${ziel} DISCOVERY_MODE PRE_TEST TEST_LIST ${ziel}_TESTS)
  endif()
  set(wartend_labels ${labels} wartet)
  set(skript "${CMAKE_CURRENT_BINARY_DIR}/${ziel}_anteile.cmake")
  file(GENERATE OUTPUT "${skript}" CONTENT "foreach(t IN LISTS ${ziel}_TESTS)
  if(t MATCHES [==[${dervo_wartend_muster}]==])
    set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${wartend_labels}\" RESOURCE_GROUPS menge:1)
  elseif(t MATCHES [==[${dervo_messend_muster}]==])
    set_tests_properties(\"\${t}\" PROPERTIES RESOURCE_GROUPS kerne:1,menge:${DERVO_MENGE})
  else()
    set_tests_properties(\"\${t}\" PROPERTIES RESOURCE_GROUPS kerne:1)
  endif()
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${skript}")
endfunction()

# Every test program reads the same big headers (GoogleTest, GoogleMock, nlohmann-json, cpp-httplib, fmt):
# they are parsed once, into the precompiled header of dervo_test_pch, which each test program reuses. That
# target is compiled with the test programs' options, as reuse requires.
add_library(dervo_test_pch OBJECT ${PROJECT_SOURCE_DIR}/tests/pch.cpp)
target_compile_options(dervo_test_pch PRIVATE ${dervo_test_optionen})
set(dervo_test_pch_bibliotheken GTest::gmock GTest::gtest PkgConfig::HTTPLIB nlohmann_json::nlohmann_json fmt::fmt)
target_link_libraries(dervo_test_pch PRIVATE ${dervo_test_pch_bibliotheken})
target_precompile_headers(dervo_test_pch PRIVATE
  <gmock/gmock.h> <gtest/gtest.h> <nlohmann/json.hpp> <httplib.h> <fmt/format.h>
  <algorithm> <atomic> <chrono> <filesystem> <fstream> <functional> <map> <regex> <sstream> <string>
  <thread> <vector>)

function(dervo_testziel ziel)
  target_compile_options(${ziel} PRIVATE ${dervo_test_optionen})
  # The header is only valid with the definitions it was made with (cpp-httplib's, fmt's).
  target_link_libraries(${ziel} PRIVATE ${dervo_test_pch_bibliotheken})
  target_precompile_headers(${ziel} REUSE_FROM dervo_test_pch)
endfunction()
