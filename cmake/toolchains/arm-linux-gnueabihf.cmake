# 32-bit hard-float Arm Linux (g++-arm-linux-gnueabihf), run under qemu-user-static.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(galvorenthimbrax_row linux-armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
