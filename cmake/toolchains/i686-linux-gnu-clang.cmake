# 32-bit x86 Linux built by clang (--target=i686-linux-gnu), run by an x86_64 kernel itself.
# clang finds the cross GCC's runtime, headers and libraries by itself (a sysroot of
# /usr/i686-linux-gnu would be prefixed to the absolute paths in its libc.so linker script).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(galvorenthimbrax_row linux-i686-clang)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
set(CMAKE_C_COMPILER_TARGET ${triplet})
set(CMAKE_CXX_COMPILER_TARGET ${triplet})
