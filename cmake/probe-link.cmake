# How the ELF program is linked: a static PIE, in start-up order by lld, with packed relative
# relocations, each only where a probe program linked that way also runs and writes what it should.

# galvorenthimbrax_probe_candidates(CANDIDATE...): probes each candidate link, a |-separated list of
# options, that has no result yet for the present compiler, flags and options: one try_compile
# compiles a program that writes to std::cout, and its linker launcher (linker-launcher.cmake)
# links it once per candidate, side by side. A candidate passes when it links, the linker does not
# merely warn that it ignored an option (as GNU ld does for RELR where it lacks it), and the
# program runs and writes its line: natively or through the toolchain's emulator. A cross build
# that cannot run the target's programs here takes the linker's word. The results are cache
# entries keyed on what the link sees (ld.lld by its real path and version), with this tree's
# paths taken out, and are written to galvorenthimbrax-probes.cmake as well, which another tree
# of the same settings can preload with -C and so skip the probes.
function(galvorenthimbrax_probe_candidates)
  set(common "${CMAKE_CXX_COMPILER}|${CMAKE_CXX_FLAGS}|${CMAKE_EXE_LINKER_FLAGS}|${probe_flags}")
  string(APPEND common "|${linker_type}|${lld_identity}|${CMAKE_BUILD_TYPE}")
  foreach(file ${order_file} ${sections_file})
    file(SHA256 ${file} hash)
    string(APPEND common "|${hash}")
  endforeach()
  set(dir ${PROJECT_BINARY_DIR}/CMakeFiles/galvorenthimbrax-probe)
  set(pending "")
  set(listed "")
  foreach(candidate IN LISTS ARGN)
    galvorenthimbrax_without_paths(inputs "${common}|${candidate}")
    galvorenthimbrax_probe_key(key "${candidate}")
    if(NOT "$CACHE{GALVORENTHIMBRAX_PROBE_${key}_INPUTS}" STREQUAL "${inputs}" AND NOT key IN_LIST pending)
      list(APPEND pending ${key})
      set(inputs_${key} "${inputs}")
      string(REPLACE "|" ";" options "${candidate}")
      string(APPEND listed "set(options_${key} [==[${options}]==])\n")
      file(REMOVE ${dir}/${key} ${dir}/${key}.log)
    endif()
  endforeach()
  if(NOT pending)
    return()
  endif()
  file(WRITE ${dir}/candidates.cmake "set(names ${pending})\nset(DIR [==[${dir}]==])\n${listed}")
  try_compile(compiled SOURCE_FROM_CONTENT probe.cpp
    "#include <iostream>\nint main() { std::cout << \"probe\" << std::endl; return 0; }\n"
    NO_CACHE CXX_STANDARD 17 COMPILE_DEFINITIONS ${CMAKE_CXX_COMPILE_OPTIONS_PIE} ${probe_flags}
    LINK_OPTIONS ${probe_flags} ${linker_type_option}
    CMAKE_FLAGS "-DCMAKE_CXX_LINKER_LAUNCHER=${CMAKE_COMMAND};-DCANDIDATES=${dir}/candidates.cmake;-P;${CMAKE_CURRENT_FUNCTION_LIST_DIR}/linker-launcher.cmake;--"
    OUTPUT_VARIABLE compile_log)
  foreach(key IN LISTS pending)
    set(ok OFF)
    set(log "")
    if(EXISTS ${dir}/${key}.log)
      file(READ ${dir}/${key}.log log)
    endif()
    # What the compiler and linker said, without the paths the log also holds.
    string(REGEX MATCHALL "(warning|error): [^\n]*" said "${log}")
    galvorenthimbrax_without_paths(said "${said}")
    if(NOT compiled)
      set(why "the probe program does not compile")
    elseif(NOT log MATCHES "^0\n")
      set(why "it does not link")
    elseif(said MATCHES "ignored|unknown -z|[Uu]nknown option|unrecognized option|not supported")
      set(why "the linker ignores an option")
    else()
      execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${dir}/${key} TIMEOUT 60
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
      if(status STREQUAL "0" AND out STREQUAL "probe\n")
        set(ok ON)
        set(why "")
      elseif(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR AND status MATCHES "format error")
        set(ok ON)
        set(why "")
        message(STATUS "No emulator for ${CMAKE_SYSTEM_PROCESSOR}: taking the linker's word for ${options_${key}}")
      else()
        string(STRIP "${err}" err)
        set(why "it links, but the program it makes does not run: status ${status} ${err}")
      endif()
    endif()
    set(GALVORENTHIMBRAX_PROBE_${key} ${ok} CACHE INTERNAL "Whether the probe program links and runs")
    set(GALVORENTHIMBRAX_PROBE_${key}_WHY "${why}" CACHE INTERNAL "Why not")
    set(GALVORENTHIMBRAX_PROBE_${key}_INPUTS "${inputs_${key}}" CACHE INTERNAL "What the probe was made with")
  endforeach()
  get_cmake_property(entries CACHE_VARIABLES)
  list(FILTER entries INCLUDE REGEX "^GALVORENTHIMBRAX_PROBE_")
  set(results "")
  foreach(entry IN LISTS entries)
    string(APPEND results "set(${entry} [==[$CACHE{${entry}}]==] CACHE INTERNAL \"\")\n")
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/galvorenthimbrax-probes.cmake "${results}")
endfunction()

# galvorenthimbrax_without_paths(VAR TEXT): TEXT with the paths of this tree and its source
# (and of a parent project's) written <dir>.
function(galvorenthimbrax_without_paths var text)
  foreach(path ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
    string(REPLACE "${path}" "<dir>" text "${text}")
  endforeach()
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# galvorenthimbrax_probe_key(VAR CANDIDATE): the name of a candidate's results, the same in
# every tree of the project wherever it lies.
function(galvorenthimbrax_probe_key var candidate)
  galvorenthimbrax_without_paths(candidate "${candidate}")
  string(MD5 key "${candidate}")
  string(SUBSTRING ${key} 0 12 key)
  set(${var} ${key} PARENT_SCOPE)
endfunction()

# galvorenthimbrax_probe_link(VAR OPTION...): sets VAR true in the caller when the probe program
# links and runs with the options, and VAR_WHY to why not.
function(galvorenthimbrax_probe_link var)
  list(JOIN ARGN "|" candidate)
  galvorenthimbrax_probe_candidates("${candidate}")
  galvorenthimbrax_probe_key(key "${candidate}")
  set(${var} $CACHE{GALVORENTHIMBRAX_PROBE_${key}} PARENT_SCOPE)
  set(${var}_WHY "$CACHE{GALVORENTHIMBRAX_PROBE_${key}_WHY}" PARENT_SCOPE)
endfunction()

# galvorenthimbrax_choose_link(): sets GALVORENTHIMBRAX_LINK (the options) and whether they make
# a static PIE, an ordered link and RELR (GALVORENTHIMBRAX_STATIC_PIE, _ORDERED, _RELR), and
# whether the flags instrument the program (GALVORENTHIMBRAX_INSTRUMENTED) with a runtime that
# acts at exit (GALVORENTHIMBRAX_EXIT_HOOKS), saying
# in one configure line each what it left out and why. A linker, sanitizers or link-time
# optimisation named by the user's own settings take precedence over the project's choices.
function(galvorenthimbrax_choose_link)
  set(flags "${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}")
  if(CMAKE_BUILD_TYPE)
    string(TOUPPER ${CMAKE_BUILD_TYPE} type)
    string(APPEND flags " ${CMAKE_CXX_FLAGS_${type}} ${CMAKE_EXE_LINKER_FLAGS_${type}}")
  endif()
  get_target_property(linker_type GalvorenThimbrax LINKER_TYPE)
  # The option that CMake links with for a LINKER_TYPE, which the probes need as well.
  set(linker_type_option "")
  if(linker_type)
    set(linker_type_option ${CMAKE_CXX_USING_LINKER_${linker_type}})
  else()
    set(linker_type "")
  endif()
  # Where the compiler driver finds ld.lld for -fuse-ld=lld: on the PATH, looked up afresh on
  # every configure, so that lld installed later is seen.
  find_program(GALVORENTHIMBRAX_LLD NAMES ld.lld NO_CACHE NO_CMAKE_PATH NO_CMAKE_ENVIRONMENT_PATH
    NO_CMAKE_SYSTEM_PATH NO_CMAKE_INSTALL_PREFIX)
  # The probes' results hold for that ld.lld alone: another at the same place on the PATH (a
  # symbolic link turned elsewhere, an upgrade) has another real path or version.
  set(lld_identity "")
  if(GALVORENTHIMBRAX_LLD)
    file(REAL_PATH ${GALVORENTHIMBRAX_LLD} lld_real)
    execute_process(COMMAND ${GALVORENTHIMBRAX_LLD} --version OUTPUT_VARIABLE lld_version
      ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(lld_identity "${lld_real} ${lld_version}")
  endif()
  set(user_linker "")
  if(flags MATCHES "(-fuse-ld=|--ld-path=)([^ ]+)")
    set(user_linker ${CMAKE_MATCH_2})
  elseif(linker_type)
    set(user_linker ${linker_type})
  endif()
  get_target_property(ipo GalvorenThimbrax INTERPROCEDURAL_OPTIMIZATION)
  if(CMAKE_BUILD_TYPE)
    get_target_property(ipo_config GalvorenThimbrax INTERPROCEDURAL_OPTIMIZATION_${type})
    if(ipo_config)
      set(ipo ${ipo_config})
    endif()
  endif()
  set(probe_flags "")
  if(ipo)
    set(probe_flags ${CMAKE_CXX_COMPILE_OPTIONS_IPO})
  endif()
  # GCC's link-time optimisation, by IPO or by the last -flto or -fno-lto of the user's flags:
  # lld cannot read GCC's LTO code, and of fat LTO objects it would link the ordinary code,
  # leaving out the optimisation the user asked for.
  set(gcc_lto OFF)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(gcc_lto ${ipo})
    separate_arguments(words UNIX_COMMAND "${flags}")
    foreach(word IN LISTS words)
      if(word MATCHES "^-flto(=.*)?$")
        set(gcc_lto ON)
      elseif(word STREQUAL "-fno-lto" AND NOT ipo)
        set(gcc_lto OFF)
      endif()
    endforeach()
  endif()

  set(sanitized OFF)
  if(flags MATCHES "-fsanitize=")
    set(sanitized ON)
  endif()
  # Any instrumentation: its runtime reads and writes files, records the build's paths, and
  # (coverage, profiling, ThreadSanitizer) writes to standard error or takes signals at exit.
  set(instrumented ${sanitized})
  set(exit_hooks OFF)
  if(flags MATCHES "(^| )(--coverage|-fprofile-arcs|-ftest-coverage|-fprofile-generate|-fprofile-instr-generate|-fsanitize=[^ ]*thread)")
    set(instrumented ON)
    set(exit_hooks ON)
  endif()
  set(order_file ${PROJECT_SOURCE_DIR}/cmake/startup-order.txt)
  set(sections_file ${PROJECT_SOURCE_DIR}/cmake/startup-sections.ld)
  # Start-up costs mostly page faults on a binary whose start-up path is spread over 1.7 MB:
  # lld lays out what a start touches first next to each other. Linux maps file pages around
  # a fault in 64 KB windows of the address space; each segment starting on a window of its
  # own, and loaded on one, puts that path in as few as it needs.
  set(order -fuse-ld=lld -Wl,--symbol-ordering-file=${order_file} -Wl,--no-warn-symbol-ordering
    -Wl,-T,${sections_file} -Wl,-z,max-page-size=0x10000 -Wl,-z,separate-loadable-segments)
  # GNU ld spells RELR -z pack-relative-relocs; lld 14 knows only --pack-dyn-relocs=relr.
  set(relr_options -Wl,-z,pack-relative-relocs -Wl,--pack-dyn-relocs=relr)

  # Every link that the choices below may ask about, probed in one go.
  list(JOIN CMAKE_CXX_LINK_OPTIONS_PIE "|" dynamic)
  set(bases "${dynamic}")
  set(candidates "")
  if(GALVORENTHIMBRAX_STATIC AND NOT sanitized)
    list(JOIN order "|" ordered_link)
    list(APPEND bases "-static-pie")
    list(APPEND candidates "-static-pie")
    if(GALVORENTHIMBRAX_STARTUP_ORDER AND GALVORENTHIMBRAX_LLD AND NOT user_linker AND NOT gcc_lto)
      list(APPEND bases "-static-pie|${ordered_link}")
      list(APPEND candidates "-static-pie|${ordered_link}")
    endif()
  endif()
  foreach(base IN LISTS bases)
    foreach(relr_option IN LISTS relr_options)
      if(base STREQUAL "")
        list(APPEND candidates "${relr_option}")
      else()
        list(APPEND candidates "${base}|${relr_option}")
      endif()
    endforeach()
  endforeach()
  galvorenthimbrax_probe_candidates(${candidates})

  set(link "")
  set(static OFF)
  if(GALVORENTHIMBRAX_STATIC AND sanitized)
    message(STATUS "Sanitizers in the flags: linking a dynamic PIE, since they do not support static linking")
  elseif(GALVORENTHIMBRAX_STATIC)
    galvorenthimbrax_probe_link(GALVORENTHIMBRAX_LINKS_STATIC_PIE -static-pie)
    # A compiler that does not answer the question is not one whose C library was asked.
    set(rcrt1 "")
    set(asked 1)
    if(NOT GALVORENTHIMBRAX_LINKS_STATIC_PIE)
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${GALVORENTHIMBRAX_TARGET_FLAGS} -print-file-name=rcrt1.o
        RESULT_VARIABLE asked OUTPUT_VARIABLE rcrt1 OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    if(GALVORENTHIMBRAX_LINKS_STATIC_PIE)
      set(link -static-pie)
      set(static ON)
    elseif(asked STREQUAL "0" AND NOT IS_ABSOLUTE "${rcrt1}")
      message(STATUS "The C library has no static PIE start file (rcrt1.o): linking a dynamic PIE")
    elseif(user_linker)
      message(STATUS "The linker ${user_linker} makes no static PIE that runs "
        "(${GALVORENTHIMBRAX_LINKS_STATIC_PIE_WHY}): linking a dynamic PIE")
    else()
      message(STATUS "These flags make no static PIE that runs "
        "(${GALVORENTHIMBRAX_LINKS_STATIC_PIE_WHY}): linking a dynamic PIE")
    endif()
  endif()
  # A dynamic PIE's probes link with CMake's own PIE options, which the program gets as well.
  set(pie "")
  if(NOT static)
    set(pie ${CMAKE_CXX_LINK_OPTIONS_PIE})
  endif()

  set(ordered OFF)
  if(static AND GALVORENTHIMBRAX_STARTUP_ORDER AND user_linker)
    message(STATUS "The linker is the user's (${user_linker}): linking in its default order")
  elseif(static AND GALVORENTHIMBRAX_STARTUP_ORDER AND NOT GALVORENTHIMBRAX_LLD)
    message(STATUS "No ld.lld (Debian's lld): linking in the default order, which starts slower")
  elseif(static AND GALVORENTHIMBRAX_STARTUP_ORDER AND gcc_lto)
    message(STATUS "lld cannot read GCC's link-time-optimised objects: linking with the default linker "
      "in the default order, which starts slower")
  elseif(static AND GALVORENTHIMBRAX_STARTUP_ORDER)
    galvorenthimbrax_probe_link(GALVORENTHIMBRAX_LINKS_ORDERED ${link} ${order})
    if(GALVORENTHIMBRAX_LINKS_ORDERED)
      list(APPEND link ${order})
      set(ordered ON)
    else()
      message(STATUS "No ordered lld link for this target (${GALVORENTHIMBRAX_LINKS_ORDERED_WHY}): "
        "linking in the default order, which starts slower")
    endif()
  endif()

  # The spelling of the linker in use is tried first.
  set(spellings GNU LLD)
  set(options ${relr_options})
  string(TOLOWER "${user_linker}" linker_name)
  if(ordered OR linker_name MATCHES "lld")
    list(REVERSE spellings)
    list(REVERSE options)
  endif()
  set(relr OFF)
  foreach(spelling relr_option IN ZIP_LISTS spellings options)
    galvorenthimbrax_probe_link(GALVORENTHIMBRAX_LINKS_RELR_${spelling} ${pie} ${link} ${relr_option})
    if(GALVORENTHIMBRAX_LINKS_RELR_${spelling})
      set(relr ON)
      list(APPEND link ${relr_option})
      break()
    endif()
  endforeach()
  if(NOT relr)
    message(STATUS "The linker cannot pack relative relocations: linking without RELR")
  endif()

  list(JOIN link " " shown)
  if(static)
    message(STATUS "Linking a static PIE: ${shown}")
  else()
    message(STATUS "Linking a dynamic PIE: -pie ${shown}")
  endif()
  set(GALVORENTHIMBRAX_LINK ${link} PARENT_SCOPE)
  set(GALVORENTHIMBRAX_STATIC_PIE ${static} PARENT_SCOPE)
  set(GALVORENTHIMBRAX_ORDERED ${ordered} PARENT_SCOPE)
  set(GALVORENTHIMBRAX_RELR ${relr} PARENT_SCOPE)
  set(GALVORENTHIMBRAX_INSTRUMENTED ${instrumented} PARENT_SCOPE)
  set(GALVORENTHIMBRAX_EXIT_HOOKS ${exit_hooks} PARENT_SCOPE)
  set(GALVORENTHIMBRAX_ORDER_FILE ${order_file} PARENT_SCOPE)
  set(GALVORENTHIMBRAX_SECTIONS_FILE ${sections_file} PARENT_SCOPE)
endfunction()
