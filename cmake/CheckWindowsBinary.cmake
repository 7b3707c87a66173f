# Checks the built .exe itself: PE32 for i386 or PE32+ for x86-64, console subsystem, only system
# DLLs imported, ASLR (with high entropy on 64 bits) and DEP marked, and the asInvoker manifest
# embedded as RT_MANIFEST resource 1, and a version resource naming the program, its version and
# LICENSE's copyright line.
# cmake -DEXE=... -DOBJDUMP=... -DWRESTOOL=... -DBITS=4|8 -DMANIFEST=... -DVERSION=x.y.z -DLICENSE=...
#   -P CheckWindowsBinary.cmake
cmake_minimum_required(VERSION 3.25)
set(problems "")
if(BITS EQUAL 8)
  set(format "file format pei-x86-64" "Magic[ \t]+020b[ \t]+\\(PE32\\+\\)" "\n[ \t]+HIGH_ENTROPY_VA\n")
else()
  set(format "file format pei-i386" "Magic[ \t]+010b[ \t]+\\(PE32\\)")
endif()

execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE headers COMMAND_ERROR_IS_FATAL ANY)
foreach(pattern ${format}
    "Subsystem[ \t]+00000003[ \t]+\\(Windows CUI\\)"
    "\n[ \t]+DYNAMIC_BASE\n"
    "\n[ \t]+NX_COMPAT\n")
  if(NOT headers MATCHES "${pattern}")
    string(APPEND problems "  headers lack: ${pattern}\n")
  endif()
endforeach()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
list(TRANSFORM imports REPLACE "DLL Name: " "")
list(TRANSFORM imports TOLOWER)
list(SORT imports)
if(NOT imports STREQUAL "kernel32.dll;msvcrt.dll")
  string(APPEND problems "  imports ${imports}, expected only kernel32.dll and msvcrt.dll\n")
endif()

execute_process(COMMAND ${WRESTOOL} --extract --raw --type=24 --name=1 ${EXE}
  OUTPUT_VARIABLE embedded COMMAND_ERROR_IS_FATAL ANY)
file(READ ${MANIFEST} source)
if(NOT embedded STREQUAL source)
  string(APPEND problems "  RT_MANIFEST 1 is not the source manifest; it holds:\n${embedded}\n")
endif()
if(NOT embedded MATCHES "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>")
  string(APPEND problems "  the manifest does not request asInvoker without uiAccess\n")
endif()

# The version strings are UTF-16LE, each key followed by its value after padding to 32 bits.
execute_process(COMMAND ${WRESTOOL} --extract --raw --type=16 --name=1 ${EXE}
  OUTPUT_FILE ${EXE}.version COMMAND_ERROR_IS_FATAL ANY)
file(READ ${EXE}.version version HEX)
file(REMOVE ${EXE}.version)
file(STRINGS ${LICENSE} copyright REGEX "^Copyright ")
foreach(pair "FileVersion=${VERSION}" "ProductVersion=${VERSION}" "OriginalFilename=GalvorenThimbrax.exe"
    "ProductName=GalvorenThimbrax" "FileDescription=Names itself once" "LegalCopyright=${copyright}, MIT License")
  string(REPLACE "=" ";" pair ${pair})
  set(utf16 "")
  foreach(text IN LISTS pair)
    string(HEX "${text}" hex)
    string(REGEX REPLACE "(..)" "\\100" hex "${hex}")
    list(APPEND utf16 ${hex})
  endforeach()
  list(GET utf16 0 key)
  list(GET utf16 1 value)
  if(NOT version MATCHES "${key}0000(0000)?${value}")
    string(APPEND problems "  the version resource lacks ${pair}\n")
  endif()
endforeach()

if(problems)
  message(FATAL_ERROR "${EXE}:\n${problems}")
endif()
message(STATUS "${EXE}: PE for ${BITS}-byte pointers, console program, imports ${imports}, DYNAMIC_BASE, NX_COMPAT, asInvoker manifest, version ${VERSION}")
