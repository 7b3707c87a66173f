# Fails if the program opens or reads anything: its output must depend on nothing it could read.
# cmake -DPROGRAM=... -DWORK=... -P CheckSyscalls.cmake
find_program(STRACE strace REQUIRED)
execute_process(COMMAND ${STRACE} -f -qq -o ${WORK} ${PROGRAM} OUTPUT_QUIET ERROR_QUIET
  COMMAND_ERROR_IS_FATAL ANY)
file(STRINGS ${WORK} calls)
list(FILTER calls EXCLUDE REGEX "^[0-9]* *\\+\\+\\+")
set(opened ${calls})
list(FILTER opened INCLUDE REGEX "^[0-9]* *(open|openat|openat2|read|readv|pread64)\\(")
list(LENGTH calls count)
if(opened)
  list(JOIN opened "\n  " opened)
  message(FATAL_ERROR "${PROGRAM} opens or reads:\n  ${opened}")
endif()
message(STATUS "${PROGRAM}: ${count} system calls, none that opens or reads")
