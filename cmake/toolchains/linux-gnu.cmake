# Cross compiling for Linux with Debian's g++-<triplet> packages; included by the per-target
# files, which set CMAKE_SYSTEM_PROCESSOR and name their row of cmake/targets.txt
# (galvorenthimbrax_row), whose triplet and emulator this takes.
set(CMAKE_SYSTEM_NAME Linux)
include(${CMAKE_CURRENT_LIST_DIR}/../targets.cmake)
galvorenthimbrax_target(galvorenthimbrax_row name ${galvorenthimbrax_row})
set(triplet ${galvorenthimbrax_row_triplet})
set(qemu ${galvorenthimbrax_row_emulator})
# The row's emulator is an x86_64 host's: other hosts run x86 programs under qemu too.
if(NOT qemu AND NOT CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64|i.86)$")
  set(qemu qemu-i386-static)
endif()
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
