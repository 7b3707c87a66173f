# Fails unless checksec finds full RELRO, a stack canary, NX and PIE in the program.
# cmake -DPROGRAM=... -P CheckHardening.cmake
find_program(CHECKSEC checksec REQUIRED)
execute_process(COMMAND ${CHECKSEC} --output=json --file=${PROGRAM}
  OUTPUT_VARIABLE report COMMAND_ERROR_IS_FATAL ANY)
set(problems "")
foreach(mark relro:full canary:yes nx:yes pie:yes)
  string(REPLACE ":" ";" mark ${mark})
  list(GET mark 0 key)
  list(GET mark 1 wanted)
  string(JSON value ERROR_VARIABLE error GET "${report}" ${PROGRAM} ${key})
  if(NOT value STREQUAL wanted)
    string(APPEND problems "  ${key}: ${value}${error}, expected ${wanted}\n")
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "${PROGRAM}:\n${problems}checksec said: ${report}")
endif()
message(STATUS "${PROGRAM}: full RELRO, canary, NX, PIE")
