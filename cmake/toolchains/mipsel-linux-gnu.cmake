# 32-bit little-endian MIPS Linux (g++-mipsel-linux-gnu), run under qemu-user-static.
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(galvorenthimbrax_row linux-mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
