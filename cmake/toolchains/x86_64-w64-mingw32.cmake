# 64-bit Windows (g++-mingw-w64-x86-64), run under 64-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(galvorenthimbrax_row windows-x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
