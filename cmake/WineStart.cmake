# Makes the Wine prefix if it is missing and starts a lasting wineserver with its services, all
# detached from the caller's streams: started by a test's first run instead, they would inherit
# that run's pipes and hold them open. With -DSTOP=ON, ends that wineserver instead.
# cmake "-DEMULATOR=env;WINEPREFIX=...;...;setarch;-R;wine" [-DPROGRAM=...] [-DSTOP=ON] -P WineStart.cmake
# The emulator is `env VAR=VALUE... setarch -R wine`: env and the settings come first.
cmake_minimum_required(VERSION 3.25)
set(settings ${EMULATOR})
list(POP_BACK settings wine setarch_option setarch)
list(POP_FRONT settings env)
find_program(WINESERVER wineserver REQUIRED)
find_program(WINEBOOT wineboot REQUIRED)
set(quiet INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null COMMAND_ERROR_IS_FATAL ANY)
if(STOP)
  execute_process(COMMAND ${env} ${settings} ${WINESERVER} --kill RESULT_VARIABLE ignored
    INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
  return()
endif()
foreach(setting IN LISTS settings)
  if(setting MATCHES "^WINEPREFIX=(.*)")
    set(prefix ${CMAKE_MATCH_1})
  endif()
endforeach()
if(NOT EXISTS "${prefix}/system.reg")
  execute_process(COMMAND ${env} ${settings} ${WINEBOOT} --init ${quiet})
  execute_process(COMMAND ${env} ${settings} ${WINESERVER} --wait ${quiet})
endif()
# A wineserver of an earlier run may be on its way out and refuse: try again once it is gone.
foreach(try RANGE 3)
  execute_process(COMMAND ${env} ${settings} ${WINESERVER} --persistent=300 RESULT_VARIABLE refused
    INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
  if(NOT refused)
    break()
  endif()
  execute_process(COMMAND ${env} ${settings} ${WINESERVER} --wait INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
endforeach()
if(refused)
  message(FATAL_ERROR "wineserver --persistent=300 failed: ${refused}")
endif()
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${quiet})
