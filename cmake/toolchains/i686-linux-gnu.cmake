# 32-bit x86 Linux (g++-i686-linux-gnu), run by an x86_64 kernel itself.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(galvorenthimbrax_row linux-i686)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
