# 64-bit little-endian MIPS Linux (g++-mips64el-linux-gnuabi64), run under qemu-user-static.
set(CMAKE_SYSTEM_PROCESSOR mips64el)
set(galvorenthimbrax_row linux-mips64el)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
