# Runs a built program and keeps what it prints on standard output in a file; fails with the program.
# Called with -DPROGRAMM=<path> -DARGUMENTE=<words separated by blanks> -DZIEL=<file>.
separate_arguments(argumente UNIX_COMMAND "${ARGUMENTE}")
execute_process(COMMAND ${PROGRAMM} ${argumente} OUTPUT_FILE ${ZIEL}.neu RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${ZIEL}.neu)
  message(FATAL_ERROR "${PROGRAMM} ${ARGUMENTE}: ${rc}")
endif()
file(RENAME ${ZIEL}.neu ${ZIEL})
