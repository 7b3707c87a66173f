# Starts a lasting wineserver, makes the Wine prefix if it is missing and starts Wine's services,
# all detached from the caller's streams: started by a test's first run instead, they would inherit
# that run's pipes and hold them open. With -DSTOP=ON, ends that wineserver instead.
# cmake "-DEMULATOR=env;WINEPREFIX=...;...;setarch;-R;wine" [-DPROGRAM=...] [-DSTOP=ON] -P WineStart.cmake
# The emulator is `env VAR=VALUE... [setarch -R] wine`: env and the settings come first.
cmake_minimum_required(VERSION 3.25)
list(GET EMULATOR 0 env)
set(settings ${EMULATOR})
list(FILTER settings INCLUDE REGEX "^[A-Z_]+=")
find_program(WINESERVER wineserver REQUIRED)
find_program(WINEBOOT wineboot REQUIRED)
set(detached INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
set(quiet ${detached} COMMAND_ERROR_IS_FATAL ANY)
if(STOP)
  execute_process(COMMAND ${env} ${settings} ${WINESERVER} --kill RESULT_VARIABLE ignored ${detached})
  return()
endif()
foreach(setting IN LISTS settings)
  if(setting MATCHES "^WINEPREFIX=(.*)")
    set(prefix ${CMAKE_MATCH_1})
  endif()
endforeach()
# The lasting wineserver comes first, so that making the prefix takes it instead of a server of
# its own, which would linger seconds after and refuse the lasting one until it left. A server
# needs its prefix's directory.
file(MAKE_DIRECTORY ${prefix})
# A wineserver of an earlier run may be on its way out and refuse: try again once it is gone.
foreach(try RANGE 3)
  execute_process(COMMAND ${env} ${settings} ${WINESERVER} --persistent=300 RESULT_VARIABLE refused ${detached})
  if(NOT refused)
    break()
  endif()
  execute_process(COMMAND ${env} ${settings} ${WINESERVER} --wait ${detached})
endforeach()
if(refused)
  message(FATAL_ERROR "wineserver --persistent=300 failed: ${refused}")
endif()
if(NOT EXISTS "${prefix}/system.reg")
  execute_process(COMMAND ${env} ${settings} ${WINEBOOT} --init ${quiet})
endif()
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${quiet})
