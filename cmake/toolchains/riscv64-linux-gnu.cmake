# 64-bit RISC-V Linux (g++-riscv64-linux-gnu), run under qemu-user-static.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(galvorenthimbrax_row linux-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
