# 32-bit x86 Linux (g++-i686-linux-gnu): an x86_64 kernel runs it; other hosts use qemu-user-static.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(triplet i686-linux-gnu)
set(qemu "")
if(NOT CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64|i.86)$")
  set(qemu qemu-i386-static)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
