# Compile and link options of the program, decided once per compiler and executable format.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

# The options beyond plain C++17 that the compiler, the linker or the tools here lack, left out
# and named in one configure line at the end of this file.
set(left_out_options "")
# Whether the compiler maps the source and build paths out of what it writes.
set(GALVORENTHIMBRAX_PATHS_MAPPED ON)

# Clang's target, for the queries that ask the compiler where its files are.
set(GALVORENTHIMBRAX_TARGET_FLAGS "")
if(CMAKE_CXX_COMPILER_TARGET)
  set(GALVORENTHIMBRAX_TARGET_FLAGS --target=${CMAKE_CXX_COMPILER_TARGET})
endif()

# galvorenthimbrax_flag_var(VAR FLAG): the name of the entry that says whether the compiler
# takes FLAG (GALVORENTHIMBRAX_HAVE_FSTACK_CLASH_PROTECTION).
function(galvorenthimbrax_flag_var var flag)
  string(MAKE_C_IDENTIFIER "GALVORENTHIMBRAX_HAVE${flag}" name)
  string(TOUPPER ${name} name)
  set(${var} ${name} PARENT_SCOPE)
endfunction()

# galvorenthimbrax_take_flag(FLAG): the program compiles with FLAG where the compiler takes it;
# elsewhere FLAG is named among the options left out.
macro(galvorenthimbrax_take_flag flag)
  galvorenthimbrax_flag_var(have ${flag})
  check_cxx_compiler_flag(${flag} ${have})
  if(${have})
    target_compile_options(GalvorenThimbrax PRIVATE ${flag})
  else()
    list(APPEND left_out_options ${flag})
  endif()
endmacro()

# The ELF builds' hardening flags, each with the pattern of a user's own setting of its kind.
set(hardening "-fstack-protector-strong|-f(no-)?stack-protector[^ ]*"
  "-fstack-clash-protection|-f(no-)?stack-clash-protection" "-fcf-protection|-f(no-)?cf-protection[^ ]*")

# GCC, Clang and MinGW take GNU-style options; clang-cl, though Clang, takes MSVC's.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT MSVC)
  target_compile_options(GalvorenThimbrax PRIVATE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Wcast-qual
    -Wold-style-cast -Wnull-dereference -Wformat=2)
  # One compile and link tries every option that this file checks, and glibc's fortification;
  # only where it fails does each get a check of its own.
  set(prefix_map -ffile-prefix-map=/probe=.)
  set(checks -Werror=date-time ${prefix_map})
  set(GALVORENTHIMBRAX_ELF_LINK_OPTIONS "")
  if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
    foreach(entry IN LISTS hardening)
      string(REGEX REPLACE "\\|.*" "" flag "${entry}")
      list(APPEND checks ${flag})
    endforeach()
    list(APPEND checks -ffunction-sections -fdata-sections)
    set(GALVORENTHIMBRAX_ELF_LINK_OPTIONS -Wl,-z,relro,-z,now,-z,noexecstack,--gc-sections)
  endif()
  include(CMakeCheckCompilerFlagCommonPatterns)
  check_compiler_flag_common_patterns(patterns)
  list(JOIN checks " " CMAKE_REQUIRED_FLAGS)
  string(APPEND CMAKE_REQUIRED_FLAGS " -O2")
  set(CMAKE_REQUIRED_DEFINITIONS -D_FORTIFY_SOURCE=2)
  set(CMAKE_REQUIRED_LINK_OPTIONS ${GALVORENTHIMBRAX_ELF_LINK_OPTIONS})
  check_cxx_source_compiles("#include <cstdio>
    #if defined(__ELF__) && (!defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < 2)
    #error no fortification
    #endif
    int main() { return 0; }" GALVORENTHIMBRAX_HAVE_ALL_FLAGS ${patterns})
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_DEFINITIONS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(GALVORENTHIMBRAX_HAVE_ALL_FLAGS)
    foreach(flag IN LISTS checks)
      galvorenthimbrax_flag_var(have ${flag})
      set(${have} 1)
    endforeach()
    set(GALVORENTHIMBRAX_HAVE_FORTIFY 1)
    set(GALVORENTHIMBRAX_HAVE_ELF_LINK_OPTIONS 1)
  endif()
  # The same commit gives the same bytes wherever and whenever it is built; link-time
  # optimisation compiles again at the link, in the build directory.
  galvorenthimbrax_flag_var(have ${prefix_map})
  check_cxx_compiler_flag(${prefix_map} ${have})
  if(${have})
    set(maps -ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
    target_compile_options(GalvorenThimbrax PRIVATE ${maps})
    target_link_options(GalvorenThimbrax PRIVATE ${maps})
  else()
    list(APPEND left_out_options -ffile-prefix-map)
    set(GALVORENTHIMBRAX_PATHS_MAPPED OFF)
  endif()
  galvorenthimbrax_take_flag(-Werror=date-time)
endif()

if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  include(${CMAKE_CURRENT_LIST_DIR}/probe-link.cmake)
  # Start-up is the program's whole cost: a static PIE skips the dynamic loader, and packed
  # relative relocations and dropped sections keep its self-relocation short.
  galvorenthimbrax_take_flag(-ffunction-sections)
  galvorenthimbrax_take_flag(-fdata-sections)
  # The flags each configuration compiles with: a hardening setting of the user's own kind wins
  # over the project's, and fortification follows the optimisation those flags ask for.
  set(configs ${CMAKE_BUILD_TYPE})
  if(GALVORENTHIMBRAX_MULTI_CONFIG)
    set(configs ${CMAKE_CONFIGURATION_TYPES})
  endif()
  set(user_flags "${CMAKE_CXX_FLAGS}")
  set(optimising "")
  # With no build type at all, only CMAKE_CXX_FLAGS reach the compiler.
  set(each ${configs})
  if(NOT configs)
    set(each "-")
  endif()
  foreach(config IN LISTS each)
    string(TOUPPER "${config}" upper)
    string(APPEND user_flags " ${CMAKE_CXX_FLAGS_${upper}}")
    # The last -O decides.
    string(REGEX MATCHALL "(^| )-O[^ ]*" levels "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${upper}}")
    list(POP_BACK levels level)
    if(level AND NOT level MATCHES "-O0$")
      list(APPEND optimising "${config}")
    endif()
  endforeach()
  set(kept "")
  foreach(entry IN LISTS hardening)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 flag)
    list(GET entry 1 pattern)
    galvorenthimbrax_flag_var(have ${flag})
    if(user_flags MATCHES "(^| )(${pattern})( |$)")
      list(APPEND kept "${CMAKE_MATCH_2}")
      set(${have} "${CMAKE_MATCH_2}")
    else()
      galvorenthimbrax_take_flag(${flag})
    endif()
  endforeach()
  # What the hardening test expects of main's first instruction.
  set(GALVORENTHIMBRAX_CET "")
  if(GALVORENTHIMBRAX_HAVE_FCF_PROTECTION MATCHES "^-f(no-cf-protection|cf-protection=(none|return))$")
    set(GALVORENTHIMBRAX_CET OFF)
  elseif(GALVORENTHIMBRAX_HAVE_FCF_PROTECTION)
    set(GALVORENTHIMBRAX_CET ON)
  endif()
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
  list(JOIN optimising "," optimising_list)
  if(GALVORENTHIMBRAX_MULTI_CONFIG OR configs)
    set(GALVORENTHIMBRAX_OPTIMISED "$<CONFIG:${optimising_list}>")
  elseif(optimising)
    set(GALVORENTHIMBRAX_OPTIMISED 1)
  else()
    set(GALVORENTHIMBRAX_OPTIMISED 0)
  endif()
  set(GALVORENTHIMBRAX_FORTIFIED 0)
  if(user_flags MATCHES "(^| )(-[DU] ?_FORTIFY_SOURCE[^ ]*)")
    list(APPEND kept "${CMAKE_MATCH_2}")
    if(NOT CMAKE_MATCH_2 MATCHES "^-U|=0$")
      set(GALVORENTHIMBRAX_FORTIFIED ${GALVORENTHIMBRAX_OPTIMISED})
    endif()
  elseif(GALVORENTHIMBRAX_HAVE_FORTIFY)
    target_compile_definitions(GalvorenThimbrax PRIVATE $<${GALVORENTHIMBRAX_OPTIMISED}:_FORTIFY_SOURCE=2>)
    set(GALVORENTHIMBRAX_FORTIFIED ${GALVORENTHIMBRAX_OPTIMISED})
    if(NOT GALVORENTHIMBRAX_MULTI_CONFIG AND NOT optimising)
      message(STATUS "The flags of build type '${CMAKE_BUILD_TYPE}' do not optimise: building without _FORTIFY_SOURCE")
    endif()
  else()
    list(APPEND left_out_options -D_FORTIFY_SOURCE=2)
  endif()
  if(kept)
    list(JOIN kept " " kept)
    message(STATUS "Hardening as your flags set it: ${kept} (the project's own of those kinds left out)")
  endif()
  check_linker_flag(CXX "${GALVORENTHIMBRAX_ELF_LINK_OPTIONS}" GALVORENTHIMBRAX_HAVE_ELF_LINK_OPTIONS)
  if(GALVORENTHIMBRAX_HAVE_ELF_LINK_OPTIONS)
    target_link_options(GalvorenThimbrax PRIVATE ${GALVORENTHIMBRAX_ELF_LINK_OPTIONS})
  else()
    list(APPEND left_out_options ${GALVORENTHIMBRAX_ELF_LINK_OPTIONS})
  endif()
  galvorenthimbrax_choose_link()
  target_link_options(GalvorenThimbrax PRIVATE ${GALVORENTHIMBRAX_LINK})
  if(GALVORENTHIMBRAX_ORDERED)
    set_property(TARGET GalvorenThimbrax APPEND PROPERTY LINK_DEPENDS
      ${GALVORENTHIMBRAX_ORDER_FILE} ${GALVORENTHIMBRAX_SECTIONS_FILE})
  endif()
  # CMake links a target with POSITION_INDEPENDENT_CODE with its own -pie (or -no-pie without
  # it) wherever CMAKE_CXX_LINK_PIE_SUPPORTED is true, as a parent's check_pie_supported() or an
  # earlier dynamic configure of this tree leaves it: beside -static-pie that makes a program that
  # does not start. This directory's own variable hides theirs.
  set_target_properties(GalvorenThimbrax PROPERTIES POSITION_INDEPENDENT_CODE ON)
  if(GALVORENTHIMBRAX_STATIC_PIE)
    set(CMAKE_CXX_LINK_PIE_SUPPORTED OFF)
  else()
    include(CheckPIESupported)
    check_pie_supported()
  endif()
  # The compilers' version strings, which nothing at run time reads.
  if(CMAKE_OBJCOPY)
    add_custom_command(TARGET GalvorenThimbrax POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment $<TARGET_FILE:GalvorenThimbrax> VERBATIM)
  else()
    list(APPEND left_out_options "objcopy --remove-section=.comment")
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
  # The debug directory names the PDB by its file name alone, not by the tree's absolute path.
  target_link_options(GalvorenThimbrax PRIVATE /DYNAMICBASE /NXCOMPAT /Brepro /MANIFESTUAC:NO /PDBALTPATH:%_PDB%)
  set_target_properties(GalvorenThimbrax PROPERTIES MSVC_RUNTIME_LIBRARY MultiThreaded$<$<CONFIG:Debug>:Debug>)
  target_sources(GalvorenThimbrax PRIVATE ${PROJECT_SOURCE_DIR}/src/GalvorenThimbrax.manifest)
  set(rc_manifest "")
endif()

if(WIN32)
  enable_language(RC)
  include(${PROJECT_SOURCE_DIR}/cmake/licence.cmake)
  configure_file(${PROJECT_SOURCE_DIR}/src/GalvorenThimbrax.rc.in GalvorenThimbrax.rc @ONLY)
  target_sources(GalvorenThimbrax PRIVATE ${PROJECT_BINARY_DIR}/GalvorenThimbrax.rc)
  set_property(SOURCE ${PROJECT_BINARY_DIR}/GalvorenThimbrax.rc APPEND PROPERTY
    OBJECT_DEPENDS ${PROJECT_SOURCE_DIR}/src/GalvorenThimbrax.manifest)
endif()
if(left_out_options)
  list(JOIN left_out_options ", " left_out_options)
  message(STATUS "Left out, since this toolchain refuses or lacks them: ${left_out_options}")
endif()
