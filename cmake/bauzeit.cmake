# Levers that make the several builds of `make test` cheaper. All are off unless asked for, so that a user's
# build stays the plain one; the Makefile turns on what pays (README, "make test").
#   DERVO_UNITY   compiles each library and test program in batches of its source files: the big library
#                 headers are parsed, and their templates instantiated, once per batch instead of once per file.
#   DERVO_LINKER  the linker given to the compiler as -fuse-ld=NAME (mold links the sanitizer test programs
#                 many times faster than GNU ld).
#   DERVO_TEST_OPTIONEN  compiler options for the test programs only, after the build type's, so they win
#                 (`make test` passes -O0 -g0: GoogleTest's templates cost most of a test build at -O2 -g,
#                 and the tests gain nothing from it; the program and the dev server keep the build type's
#                 optimisation).
option(DERVO_UNITY "Compile libraries and test programs in batches of source files" OFF)
set(DERVO_UNITY_BATCH 8 CACHE STRING "Source files per batch of a unity build")
set(DERVO_LINKER "" CACHE STRING "Linker for -fuse-ld= (e.g. mold); empty: the compiler's default")
set(DERVO_TEST_OPTIONEN "" CACHE STRING "Compiler options for the test programs only (e.g. -O0 -g0)")
separate_arguments(dervo_test_optionen UNIX_COMMAND "${DERVO_TEST_OPTIONEN}")

if(DERVO_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${DERVO_UNITY_BATCH})
endif()

if(DERVO_LINKER)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=${DERVO_LINKER} DERVO_LINKER_${DERVO_LINKER}_GEHT)
  if(NOT DERVO_LINKER_${DERVO_LINKER}_GEHT)
    message(FATAL_ERROR "Der Linker ${DERVO_LINKER} fehlt oder taugt nicht für ${CMAKE_CXX_COMPILER}")
  endif()
  add_link_options(-fuse-ld=${DERVO_LINKER})
endif()
