# Fails unless the ELF program keeps its hardening: checksec's full RELRO, NX and PIE, a stack
# canary where it is static (main has no buffer to guard: only the static C library brings one),
# fortified calls wherever checksec finds a call that could be, packed relative relocations where
# the build asked for them and, on x86, an end-branch instruction opening main (or, where the
# user's flags turned them off, none).
# Stack clash protection leaves no mark in a program whose frames are all small.
# cmake -DPROGRAM=... -DCHECKSEC=... -DREADELF=... -DSTATIC=ON|OFF -DRELR=ON|OFF -DFORTIFY=ON|OFF
#   [-DCET=ON|OFF -DOBJDUMP=...] -P CheckHardening.cmake
cmake_minimum_required(VERSION 3.25)
set(marks relro:full nx:yes pie:yes)
if(STATIC)
  list(APPEND marks canary:yes)
endif()
execute_process(COMMAND ${CHECKSEC} --output=json --file=${PROGRAM}
  OUTPUT_VARIABLE report COMMAND_ERROR_IS_FATAL ANY)
set(problems "")
foreach(mark IN LISTS marks)
  string(REPLACE ":" ";" mark ${mark})
  list(GET mark 0 key)
  list(GET mark 1 wanted)
  string(JSON value ERROR_VARIABLE error GET "${report}" ${PROGRAM} ${key})
  if(NOT value STREQUAL wanted)
    string(APPEND problems "  ${key}: ${value}${error}, expected ${wanted}\n")
  endif()
endforeach()

string(JSON fortifiable ERROR_VARIABLE error GET "${report}" ${PROGRAM} fortify-able)
string(JSON fortified ERROR_VARIABLE error GET "${report}" ${PROGRAM} fortified)
if(FORTIFY AND fortifiable GREATER 0 AND NOT fortified GREATER 0)
  string(APPEND problems "  none of ${fortifiable} fortifiable calls is fortified\n")
endif()

if(DEFINED CET)
  include(${CMAKE_CURRENT_LIST_DIR}/endbr.cmake)
  galvorenthimbrax_opens_with_endbr(endbr ${OBJDUMP} ${PROGRAM})
  if(CET AND NOT endbr)
    string(APPEND problems "  main does not open with endbr64 or endbr32\n")
  elseif(NOT CET AND endbr)
    string(APPEND problems "  main opens with an end-branch instruction, though the user's flags turned them off\n")
  endif()
endif()

execute_process(COMMAND ${READELF} --wide --sections --dynamic ${PROGRAM}
  OUTPUT_VARIABLE sections COMMAND_ERROR_IS_FATAL ANY)
if(RELR AND NOT sections MATCHES "\\.relr\\.dyn")
  string(APPEND problems "  no .relr.dyn section, although the build packs relative relocations\n")
endif()
if(NOT sections MATCHES "FLAGS_1.*NOW")
  string(APPEND problems "  no BIND_NOW in the dynamic section\n")
endif()

if(problems)
  message(FATAL_ERROR "${PROGRAM}:\n${problems}checksec said: ${report}")
endif()
string(REPLACE ";" ", " marks "${marks}")
message(STATUS "${PROGRAM}: ${marks}; RELR: ${RELR}; fortified ${fortified} of ${fortifiable}; CET: ${CET}")
