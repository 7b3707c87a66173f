# Fails unless the built program is what its row of cmake/targets.txt says: the machine its header
# names and, for ELF, the link: a static PIE (no program interpreter) or a dynamic one, packed
# relative relocations or none, the ordered lld link (every segment on a 64 KB boundary of the
# file and of memory) or not, main opening with an end-branch instruction where the row says so,
# and, where it says fortified, a fortifiable call compiled with the program's options (FIXTURE)
# calling its checked variant.
# cmake -DPROGRAM=... -DHEADER=<the row's header> -DLINK=<the row's link, a list>
#   [-DREADELF=... -DOBJDUMP=... -DFIXTURE=...] -P CheckTarget.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)
galvorenthimbrax_header(header ${PROGRAM})
set(problems "")
if(NOT header STREQUAL HEADER)
  string(APPEND problems "  header: ${header}, its row says ${HEADER}\n")
endif()

if(LINK)
  execute_process(COMMAND ${READELF} --wide --program-headers --sections ${PROGRAM}
    OUTPUT_VARIABLE layout COMMAND_ERROR_IS_FATAL ANY)
  set(got dynamic)
  if(NOT layout MATCHES "\n +INTERP ")
    set(got static)
  endif()
  if(layout MATCHES "\\.relr\\.dyn")
    list(APPEND got relr)
  else()
    list(APPEND got norelr)
  endif()
  # The ordered link starts every segment on a 64 KB boundary of its own, in the file as in
  # memory (-z separate-loadable-segments); a LOAD line gives its offset first, its alignment last.
  string(REGEX MATCHALL "\n +LOAD +0x[0-9a-f]+ [^\n]+" loads "${layout}")
  set(ordered ON)
  foreach(load IN LISTS loads)
    if(NOT load MATCHES "LOAD +0x0*[0-9a-f]*0000 .* 0x10000$")
      set(ordered OFF)
    endif()
  endforeach()
  if(ordered AND loads)
    list(APPEND got ordered)
  else()
    list(APPEND got default)
  endif()
  if("endbr" IN_LIST LINK)
    execute_process(COMMAND ${OBJDUMP} -d --disassemble=main ${PROGRAM}
      OUTPUT_VARIABLE main COMMAND_ERROR_IS_FATAL ANY)
    if(main MATCHES "<main>:\n[^\n]*endbr(64|32)")
      list(APPEND got endbr)
    endif()
  endif()
  if("fortified" IN_LIST LINK)
    execute_process(COMMAND ${READELF} --wide --syms ${FIXTURE} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
    if(symbols MATCHES " __(v?s?n?printf|mem[a-z]+|st[rp][a-z]*)_chk")
      list(APPEND got fortified)
    endif()
  endif()
  foreach(word IN LISTS LINK)
    if(NOT word IN_LIST got)
      list(JOIN got "," shown)
      string(APPEND problems "  link: ${shown}; its row wants ${word}\n")
    endif()
  endforeach()
endif()

if(problems)
  message(FATAL_ERROR "${PROGRAM} is not what its row says:\n${problems}")
endif()
message(STATUS "${PROGRAM}: ${header}, ${LINK}")
