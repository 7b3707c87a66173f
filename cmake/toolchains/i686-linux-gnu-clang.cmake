# 32-bit x86 Linux built by clang for the target of g++-i686-linux-gnu: clang finds that cross
# GCC's runtime, headers and libraries by itself (a sysroot of /usr/i686-linux-gnu would be
# prefixed to the absolute paths in its libc.so linker script). An x86_64 kernel runs it; other
# hosts use qemu-user-static.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(triplet i686-linux-gnu)
set(CMAKE_C_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET ${triplet})
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET ${triplet})
set(qemu "")
if(NOT CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64|i.86)$")
  set(qemu qemu-i386-static)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
