# Cross compiling for Linux with Debian's g++-<triplet> packages; included by the per-target
# files, which set CMAKE_SYSTEM_PROCESSOR, the GNU triplet and, where the host cannot run the
# program, the name of qemu-user's emulator (empty where it can).
set(CMAKE_SYSTEM_NAME Linux)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

if(qemu)
  find_program(GALVORENTHIMBRAX_QEMU ${qemu})
  if(GALVORENTHIMBRAX_QEMU)
    # -L finds the target's dynamic loader and libraries for a build that is not static, and
    # the library path puts the target's libraries before anything the host's own loader cache
    # names.
    set(CMAKE_CROSSCOMPILING_EMULATOR ${GALVORENTHIMBRAX_QEMU} -L /usr/${triplet} -E LD_LIBRARY_PATH=/lib)
  endif()
endif()
