# 32-bit Windows (g++-mingw-w64-i686), run under Wine with wine32:i386.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(galvorenthimbrax_row windows-i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
