# 64-bit little-endian POWER Linux (g++-powerpc64le-linux-gnu), run under qemu-user-static.
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(galvorenthimbrax_row linux-ppc64el)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
