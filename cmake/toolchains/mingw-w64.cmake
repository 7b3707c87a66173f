# Cross compiling for Windows with Debian's MinGW-w64; included by the per-target files, which
# set CMAKE_SYSTEM_PROCESSOR and name their row of cmake/targets.txt (galvorenthimbrax_row), whose
# triplet and Wine loader this takes. Tests run the program under Wine, in a prefix of the build's.
set(CMAKE_SYSTEM_NAME Windows)
include(${CMAKE_CURRENT_LIST_DIR}/../targets.cmake)
galvorenthimbrax_target(galvorenthimbrax_row name ${galvorenthimbrax_row})
set(triplet ${galvorenthimbrax_row_triplet})
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
set(CMAKE_RC_COMPILER ${triplet}-windres)

# Debian's /usr/bin/wine starts a 64-bit program through a 32-bit start.exe, which fails when
# both streams are closed: the 64-bit row names the 64-bit loader itself.
get_filename_component(wine_name ${galvorenthimbrax_row_emulator} NAME)
get_filename_component(wine_dir ${galvorenthimbrax_row_emulator} DIRECTORY)
find_program(GALVORENTHIMBRAX_WINE NAMES ${wine_name} PATHS ${wine_dir})
set(wine_arch win32)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(wine_arch win64)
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
