# 64-bit big-endian IBM Z Linux (g++-s390x-linux-gnu), run under qemu-user-static.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(galvorenthimbrax_row linux-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
