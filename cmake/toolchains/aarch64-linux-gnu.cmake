# 64-bit Arm Linux (g++-aarch64-linux-gnu), run under qemu-user-static.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(galvorenthimbrax_row linux-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
