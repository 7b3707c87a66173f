# 32-bit soft-float Arm Linux, Debian's armel (g++-arm-linux-gnueabi), run under qemu-user-static.
set(CMAKE_SYSTEM_PROCESSOR armv5tel)
set(galvorenthimbrax_row linux-armel)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
