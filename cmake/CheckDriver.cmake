# Runs a conformance driver on a program with a known fault and fails unless the driver fails
# too, reporting exactly the cases named as failing (FAIL <case>) and the others as passing.
# cmake "-DCOMMAND=<driver and its arguments, the cases last>" "-DFAILING=<cases>" "-DPASSING=<cases>"
#   -P CheckDriver.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${COMMAND} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(problems "")
if(status STREQUAL "0")
  string(APPEND problems "  the driver exited 0\n")
endif()
foreach(case IN LISTS FAILING)
  if(NOT out MATCHES "(^|\n)FAIL ${case}\n")
    string(APPEND problems "  it did not report ${case} as failing\n")
  endif()
endforeach()
foreach(case IN LISTS PASSING)
  if(NOT out MATCHES "(^|\n)ok +${case}\n")
    string(APPEND problems "  it did not report ${case} as passing\n")
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "${COMMAND}:\n${problems}status ${status}, it said:\n${out}${err}")
endif()
message(STATUS "The driver failed ${FAILING} and passed ${PASSING}, as it must")
