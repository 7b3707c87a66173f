# Compile and link options of the program, decided once per compiler and executable format.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)

# galvorenthimbrax_check_link(VAR OPTION...): true when a program links with the options and
# the linker does not merely warn that it ignored one, as GNU ld does for RELR where it lacks it.
function(galvorenthimbrax_check_link var)
  set(CMAKE_REQUIRED_LINK_OPTIONS ${ARGN})
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles("int main() { return 0; }" ${var}
    FAIL_REGEX "ignored" "unknown -z" "[Uu]nknown option" "unrecognized option" "not supported")
  list(JOIN ARGN " " options)
  if(${var})
    message(STATUS "The linker takes ${options}")
  else()
    message(STATUS "The linker does not take ${options}")
  endif()
endfunction()

# GCC, Clang and MinGW take GNU-style options; clang-cl, though Clang, takes MSVC's.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT MSVC)
  target_compile_options(GalvorenThimbrax PRIVATE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Wcast-qual
    -Wold-style-cast -Wnull-dereference -Wformat=2
    # The same commit gives the same bytes wherever and whenever it is built.
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
  check_cxx_compiler_flag(-Werror=date-time GALVORENTHIMBRAX_HAVE_DATE_TIME)
  if(GALVORENTHIMBRAX_HAVE_DATE_TIME)
    target_compile_options(GalvorenThimbrax PRIVATE -Werror=date-time)
  endif()
endif()

if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  # Start-up is the program's whole cost: a static PIE skips the dynamic loader, and packed
  # relative relocations and dropped sections keep its self-relocation short.
  set_target_properties(GalvorenThimbrax PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_options(GalvorenThimbrax PRIVATE -fstack-protector-strong -ffunction-sections -fdata-sections)
  foreach(flag -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "GALVORENTHIMBRAX_HAVE${flag}" have)
    string(TOUPPER ${have} have)
    check_cxx_compiler_flag(${flag} ${have})
    if(${have})
      target_compile_options(GalvorenThimbrax PRIVATE ${flag})
    endif()
  endforeach()
  # glibc's checked variants of the string and stdio functions, where the C library has them.
  set(CMAKE_REQUIRED_FLAGS -O2)
  set(CMAKE_REQUIRED_DEFINITIONS -D_FORTIFY_SOURCE=2)
  check_cxx_source_compiles("#include <cstdio>
    #if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < 2
    #error no fortification
    #endif
    int main() { return 0; }" GALVORENTHIMBRAX_HAVE_FORTIFY)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_DEFINITIONS)
  if(GALVORENTHIMBRAX_HAVE_FORTIFY)
    target_compile_definitions(GalvorenThimbrax PRIVATE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  endif()
  target_link_options(GalvorenThimbrax PRIVATE -Wl,-z,relro,-z,now,-z,noexecstack,--gc-sections)

  set(relr -Wl,-z,pack-relative-relocs)
  if(GALVORENTHIMBRAX_STATIC)
    galvorenthimbrax_check_link(GALVORENTHIMBRAX_HAVE_STATIC_PIE -static-pie)
    if(GALVORENTHIMBRAX_HAVE_STATIC_PIE)
      set(link -static-pie)
    else()
      message(WARNING "The C library has no static PIE support: linking a dynamic PIE instead")
    endif()
  endif()
  if(link AND GALVORENTHIMBRAX_STARTUP_ORDER)
    # Start-up costs mostly page faults on a binary whose start-up path is spread over 1.6 MB:
    # lld lays out what a start touches first (cmake/startup-order.txt) next to each other.
    # Linux maps file pages around a fault in 64 KB windows of the address space; each segment
    # starting on a window of its own, and loaded on one, puts that path in as few as it needs.
    # lld 14 spells RELR its own way.
    set(order -fuse-ld=lld -Wl,--symbol-ordering-file=${PROJECT_SOURCE_DIR}/cmake/startup-order.txt
      -Wl,--no-warn-symbol-ordering -Wl,-z,max-page-size=0x10000 -Wl,-z,separate-loadable-segments)
    galvorenthimbrax_check_link(GALVORENTHIMBRAX_HAVE_LLD ${link} ${order})
    if(GALVORENTHIMBRAX_HAVE_LLD)
      set_property(TARGET GalvorenThimbrax APPEND PROPERTY
        LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/startup-order.txt)
      set(relr -Wl,--pack-dyn-relocs=relr)
    else()
      message(STATUS "No lld for this target: linking in the default order, which starts slower")
      unset(order)
    endif()
  endif()
  if(NOT link)
    # CMake's own -pie, which would undo -static-pie.
    include(CheckPIESupported)
    check_pie_supported()
  endif()
  galvorenthimbrax_check_link(GALVORENTHIMBRAX_HAVE_RELR ${link} ${order} ${relr})
  if(NOT GALVORENTHIMBRAX_HAVE_RELR)
    message(STATUS "The linker cannot pack relative relocations: linking without RELR")
    unset(relr)
  endif()
  target_link_options(GalvorenThimbrax PRIVATE ${link} ${order} ${relr})
  # The compilers' version strings, which nothing at run time reads.
  if(CMAKE_OBJCOPY)
    add_custom_command(TARGET GalvorenThimbrax POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment $<TARGET_FILE:GalvorenThimbrax> VERBATIM)
  endif()
elseif(WIN32 AND NOT MSVC)
  # A console program with the C and C++ runtimes linked in, so that it needs only system DLLs.
  target_link_options(GalvorenThimbrax PRIVATE -static -Wl,--dynamicbase,--nxcompat,--no-insert-timestamp
    $<$<EQUAL:${CMAKE_SIZEOF_VOID_P},8>:-Wl,--high-entropy-va>)
  set(rc_manifest "1 24 \"${PROJECT_SOURCE_DIR}/src/GalvorenThimbrax.manifest\"")
elseif(MSVC)
  # The same for Visual Studio: its static runtime, ASLR and DEP, no timestamps (/Brepro), and
  # the manifest as a source, which the linker embeds as resource 1 in place of its own
  # execution-level fragment (/MANIFESTUAC:NO).
  target_compile_options(GalvorenThimbrax PRIVATE /W4 /permissive- /utf-8 /Brepro)
  target_link_options(GalvorenThimbrax PRIVATE /DYNAMICBASE /NXCOMPAT /Brepro /MANIFESTUAC:NO)
  set_target_properties(GalvorenThimbrax PROPERTIES MSVC_RUNTIME_LIBRARY MultiThreaded$<$<CONFIG:Debug>:Debug>)
  target_sources(GalvorenThimbrax PRIVATE ${PROJECT_SOURCE_DIR}/src/GalvorenThimbrax.manifest)
  set(rc_manifest "")
endif()

if(WIN32)
  enable_language(RC)
  configure_file(${PROJECT_SOURCE_DIR}/src/GalvorenThimbrax.rc.in GalvorenThimbrax.rc @ONLY)
  target_sources(GalvorenThimbrax PRIVATE ${PROJECT_BINARY_DIR}/GalvorenThimbrax.rc)
  set_property(SOURCE ${PROJECT_BINARY_DIR}/GalvorenThimbrax.rc APPEND PROPERTY
    OBJECT_DEPENDS ${PROJECT_SOURCE_DIR}/src/GalvorenThimbrax.manifest)
endif()
