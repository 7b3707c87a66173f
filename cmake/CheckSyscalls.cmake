# Fails if the program opens or reads anything: its output must depend on nothing it could read.
# The environment is the check's own and names an installed locale, so that a program which
# honoured the locale would open its files here whatever the caller's environment.
# cmake "-DTRACER=strace | qemu-<arch>-static;-L;..." -DQEMU=ON|OFF -DPROGRAM=... -DWORK=<log>
#   -P CheckSyscalls.cmake
cmake_minimum_required(VERSION 3.25)
if(QEMU)
  set(trace ${TRACER} -strace -D ${WORK})
else()
  set(trace ${TRACER} -f -qq -o ${WORK})
endif()
file(REMOVE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LANGUAGE LANG=C.UTF-8 LC_ALL=C.UTF-8
  ${trace} ${PROGRAM} OUTPUT_QUIET ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(STRINGS ${WORK} calls REGEX "^[0-9]+ +[a-z_0-9]+\\(|^[a-z_0-9]+\\(")
list(LENGTH calls count)
if(count EQUAL 0)
  message(FATAL_ERROR "${WORK} holds no system calls: the tracer did not trace")
endif()
set(opened ${calls})
list(FILTER opened INCLUDE REGEX "^([0-9]+ +)?(open|openat|openat2|read|readv|pread64|preadv|preadv2)\\(")
if(opened)
  list(JOIN opened "\n  " opened)
  message(FATAL_ERROR "${PROGRAM} opens or reads:\n  ${opened}")
endif()
message(STATUS "${PROGRAM}: ${count} system calls, none that opens or reads")
