# Cross compiling for Windows with Debian's MinGW-w64; included by the per-processor files,
# which set CMAKE_SYSTEM_PROCESSOR. Tests run the program under Wine, in a prefix of the build's.
set(CMAKE_SYSTEM_NAME Windows)
set(triplet ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
set(CMAKE_RC_COMPILER ${triplet}-windres)

# Debian's /usr/bin/wine starts a 64-bit program through a 32-bit start.exe, which fails when
# both streams are closed; the 64-bit loader itself does not.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  find_program(GALVORENTHIMBRAX_WINE NAMES wine64 PATHS /usr/lib/wine)
  set(wine_arch win64)
else()
  find_program(GALVORENTHIMBRAX_WINE NAMES wine)
  set(wine_arch win32)
endif()
set(GALVORENTHIMBRAX_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "The Wine prefix that tests use")
# With address randomisation, about one Wine start in a few thousand finds the address of its
# shared user data taken ("failed to map the shared user data") and exits 1; setarch -R gives
# Wine the same layout every time, where the kernel lets it (a container's seccomp profile may
# refuse the personality call).
find_program(GALVORENTHIMBRAX_SETARCH setarch)
set(fixed_layout "")
if(GALVORENTHIMBRAX_SETARCH)
  execute_process(COMMAND ${GALVORENTHIMBRAX_SETARCH} -R true RESULT_VARIABLE refused OUTPUT_QUIET ERROR_QUIET)
  if(refused STREQUAL "0")
    set(fixed_layout ${GALVORENTHIMBRAX_SETARCH} -R)
  endif()
endif()
if(GALVORENTHIMBRAX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEPREFIX=${GALVORENTHIMBRAX_WINEPREFIX}
    WINEARCH=${wine_arch} WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=" ${fixed_layout} ${GALVORENTHIMBRAX_WINE})
endif()
