# 64-bit little-endian MIPS Linux (g++-mips64el-linux-gnuabi64), run under qemu-user-static.
set(CMAKE_SYSTEM_PROCESSOR mips64el)
set(triplet mips64el-linux-gnuabi64)
set(qemu qemu-mips64el-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
