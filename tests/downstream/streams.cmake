# Runs the program with its streams in two files and compares them with the expected bytes.
execute_process(COMMAND ${PROGRAM} OUTPUT_FILE stdout.out ERROR_FILE stderr.out RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "${PROGRAM} exited with ${status}")
endif()
foreach(stream stdout stderr)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${stream}.out ${EXPECTED}/${stream}-lf.bin
    RESULT_VARIABLE different)
  if(different)
    message(FATAL_ERROR "${stream} of ${PROGRAM} differs from ${EXPECTED}/${stream}-lf.bin")
  endif()
endforeach()
message(STATUS "${PROGRAM}: both streams as expected")
