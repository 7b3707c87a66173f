# Runs the program with its streams in two files and compares them with the expected bytes.
# cmake "-DPROGRAM=[emulator;]program" -DSTDOUT=<expected> -DSTDERR=<expected> -P streams.cmake
execute_process(COMMAND ${PROGRAM} OUTPUT_FILE stdout.out ERROR_FILE stderr.out RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "${PROGRAM} exited with ${status}")
endif()
foreach(stream STDOUT STDERR)
  string(TOLOWER ${stream} name)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${name}.out ${${stream}} RESULT_VARIABLE different)
  if(different)
    message(FATAL_ERROR "${name} of ${PROGRAM} differs from ${${stream}}")
  endif()
endforeach()
message(STATUS "${PROGRAM}: both streams as expected")
