# Cross compiling for Linux with Debian's g++-<triplet> packages; included by the per-processor
# files, which set CMAKE_SYSTEM_PROCESSOR and, where the host cannot run the program, the name
# of qemu-user's emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(triplet ${CMAKE_SYSTEM_PROCESSOR}-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

if(qemu)
  find_program(GALVORENTHIMBRAX_QEMU ${qemu})
  if(GALVORENTHIMBRAX_QEMU)
    # -L finds the target's dynamic loader and libraries for a build that is not static.
    set(CMAKE_CROSSCOMPILING_EMULATOR ${GALVORENTHIMBRAX_QEMU} -L /usr/${triplet})
  endif()
endif()
