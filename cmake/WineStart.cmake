# Makes the Wine prefix if it is missing and starts a lasting wineserver with its services, all
# detached from the caller's streams: started by a test's first run instead, they would inherit
# that run's pipes and hold them open.
# cmake -DWINE=... -DWINESERVER=... -DWINEBOOT=... -DPROGRAM=... -P WineStart.cmake, under the Wine environment.
set(quiet INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null COMMAND_ERROR_IS_FATAL ANY)
if(NOT EXISTS "$ENV{WINEPREFIX}/system.reg")
  execute_process(COMMAND ${WINEBOOT} --init ${quiet})
  execute_process(COMMAND ${WINESERVER} --wait ${quiet})
endif()
execute_process(COMMAND ${WINESERVER} --persistent=300 ${quiet})
execute_process(COMMAND ${WINE} ${PROGRAM} ${quiet})
