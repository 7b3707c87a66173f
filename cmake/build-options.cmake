# Compile and link options of the program, decided once per compiler and executable format.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)

# A plain `cmake -B build` at top level makes the release program, not an unoptimised one.
get_property(GALVORENTHIMBRAX_MULTI_CONFIG GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
if(PROJECT_IS_TOP_LEVEL AND NOT GALVORENTHIMBRAX_MULTI_CONFIG AND NOT CMAKE_BUILD_TYPE)
  message(STATUS "No CMAKE_BUILD_TYPE given: building Release")
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Debug, Release, RelWithDebInfo or MinSizeRel" FORCE)
  set_property(CACHE CMAKE_BUILD_TYPE PROPERTY STRINGS Debug Release RelWithDebInfo MinSizeRel)
endif()

# Clang's target, for the queries that ask the compiler where its files are.
set(GALVORENTHIMBRAX_TARGET_FLAGS "")
if(CMAKE_CXX_COMPILER_TARGET)
  set(GALVORENTHIMBRAX_TARGET_FLAGS --target=${CMAKE_CXX_COMPILER_TARGET})
endif()

# GCC, Clang and MinGW take GNU-style options; clang-cl, though Clang, takes MSVC's.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT MSVC)
  target_compile_options(GalvorenThimbrax PRIVATE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Wcast-qual
    -Wold-style-cast -Wnull-dereference -Wformat=2
    # The same commit gives the same bytes wherever and whenever it is built.
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
  # Link-time optimisation compiles again at the link, in the build directory.
  target_link_options(GalvorenThimbrax PRIVATE
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
  check_cxx_compiler_flag(-Werror=date-time GALVORENTHIMBRAX_HAVE_DATE_TIME)
  if(GALVORENTHIMBRAX_HAVE_DATE_TIME)
    target_compile_options(GalvorenThimbrax PRIVATE -Werror=date-time)
  endif()
endif()

if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  include(${CMAKE_CURRENT_LIST_DIR}/probe-link.cmake)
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
  # glibc's checked variants of the string and stdio functions, where the C library has them;
  # glibc drops them without a word in a build that does not optimise.
  set(CMAKE_REQUIRED_FLAGS -O2)
  set(CMAKE_REQUIRED_DEFINITIONS -D_FORTIFY_SOURCE=2)
  check_cxx_source_compiles("#include <cstdio>
    #if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < 2
    #error no fortification
    #endif
    int main() { return 0; }" GALVORENTHIMBRAX_HAVE_FORTIFY)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_DEFINITIONS)
  set(GALVORENTHIMBRAX_OPTIMISED "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  if(GALVORENTHIMBRAX_HAVE_FORTIFY)
    target_compile_definitions(GalvorenThimbrax PRIVATE $<${GALVORENTHIMBRAX_OPTIMISED}:_FORTIFY_SOURCE=2>)
    if(NOT GALVORENTHIMBRAX_MULTI_CONFIG AND NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
      message(STATUS "Build type '${CMAKE_BUILD_TYPE}' does not optimise: building without _FORTIFY_SOURCE")
    endif()
  endif()
  target_link_options(GalvorenThimbrax PRIVATE -Wl,-z,relro,-z,now,-z,noexecstack,--gc-sections)
  galvorenthimbrax_choose_link()
  target_link_options(GalvorenThimbrax PRIVATE ${GALVORENTHIMBRAX_LINK})
  if(GALVORENTHIMBRAX_ORDERED)
    set_property(TARGET GalvorenThimbrax APPEND PROPERTY LINK_DEPENDS ${GALVORENTHIMBRAX_ORDER_FILE})
  endif()
  if(NOT GALVORENTHIMBRAX_STATIC_PIE)
    # CMake's own -pie, which would undo -static-pie.
    include(CheckPIESupported)
    check_pie_supported()
  endif()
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
