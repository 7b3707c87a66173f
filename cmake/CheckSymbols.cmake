# Fails unless the program's own object file refers only to what writing the two messages
# needs in the standard library the tree links (LIBRARY: libstdc++ or libc++): the stream
# objects, string insertion, std::endl's widen, put and flush, the streams' initialiser, the
# stream state setters a failed write calls, signal(), and what compilers emit around them (the
# GOT, atexit registration, the stack protector, unwinding, sanitizer, coverage and profiling
# hooks, 32-bit MIPS's _gp_disp, MinGW's __main).
# So a main that looked at the environment, the locale, a terminal or a file (getenv, environ,
# setlocale, isatty, open, fopen, ...) fails here, whatever the tests around it saw.
# cmake -DNM=... "-DOBJECTS=<the program's object files>" -DLIBRARY=libstdc++|libc++ [-DPREFIX=_]
#   -P CheckSymbols.cmake
# PREFIX is what the target's C names begin with (32-bit Windows: an underscore).
# cmake -DREFUSE=<file> -DLIBRARY=... -P CheckSymbols.cmake: fails unless LIBRARY's allow-list
#   refuses every name that the file lists for it (tests/fixtures/refused-reads.txt).
cmake_minimum_required(VERSION 3.25)
set(allowed_libstdc++
  "^_ZSt4cout$" "^_ZSt4cerr$"
  "^_ZSt16__ostream_insertIcSt11char_traitsIcEERSt13basic_ostreamIT_T0_ES6_PKS3_[ilx]$"
  "^_ZStlsISt11char_traitsIcEERSt13basic_ostreamIcT_ES5_PKc$"
  "^_ZSt4endlIcSt11char_traitsIcEERSt13basic_ostreamIT_T0_ES6_$" "^_ZNSolsEPFRSoS_E$"
  "^_ZNSo3putEc$" "^_ZNSo5flushEv$" "^_ZNKSt5ctypeIcE13_M_widen_initEv$"
  "^_ZNKSt9basic_iosIcSt11char_traitsIcEE5widenEc$" "^_ZSt16__throw_bad_castv$"
  "^_ZNSt9basic_iosIcSt11char_traitsIcEE(5clear|8setstate)ESt12_Ios_Iostate$"
  "^_ZNSt8ios_base4InitC1Ev$" "^_ZNSt8ios_base4InitD1Ev$")
# libc++ inlines insertion: its padding builds a string (operator new, memset, strlen at -O0)
# and a throw from the stream buffer is caught in place, which sets the bad bit.
set(allowed_libc++
  "^_ZNSt3__14coutE$" "^_ZNSt3__14cerrE$"
  "^_ZNSt3__113basic_ostreamIcNS_11char_traitsIcEEE(3putEc|5flushEv|6sentryC1ERS3_|6sentryD1Ev)$"
  "^_ZNKSt3__18ios_base6getlocEv$" "^_ZNKSt3__16locale9use_facetERNS0_2idE$" "^_ZNSt3__15ctypeIcE2idE$"
  "^_ZNSt3__16localeD1Ev$" "^_ZNSt3__18ios_base5clearEj$" "^_ZNSt3__18ios_base33__set_badbit_and_consider_rethrowEv$"
  "^_ZNSt3__112basic_stringIcNS_11char_traitsIcEENS_9allocatorIcEEE6__initE[jm]c$"
  "^_ZNSt3__112basic_stringIcNS_11char_traitsIcEENS_9allocatorIcEEED1Ev$"
  "^_Znw[jm]$" "^_ZdlPv$" "^memset$" "^strlen$" "^_ZSt9terminatev$" "^__cxa_begin_catch$" "^__cxa_end_catch$")
if(NOT DEFINED allowed_${LIBRARY})
  message(FATAL_ERROR "LIBRARY is libstdc++ or libc++, not '${LIBRARY}'")
endif()
set(allowed ${allowed_${LIBRARY}} "^signal$"
  "^_GLOBAL_OFFSET_TABLE_$" "^__dso_handle$" "^__cxa_atexit$" "^__aeabi_atexit$" "^__aeabi_unwind_cpp_pr[0-9]$"
  "^__stack_chk_fail(_local)?$" "^__stack_chk_guard$" "^__x86\\.get_pc_thunk\\.[a-z]+$"
  "^__gxx_personality_v0$" "^_Unwind_Resume$" "^_ZTI" "^__asan_" "^__ubsan_" "^__tsan_" "^__gcov_" "^__llvm_gcov" "^__llvm_profile" "^\\.TOC\\.$" "^_gp_disp$"
  "^__main$" "^atexit$")
# galvorenthimbrax_allowed(VAR SYMBOL): whether SYMBOL matches a pattern of the allow-list.
function(galvorenthimbrax_allowed var symbol)
  foreach(pattern IN LISTS allowed)
    if(symbol MATCHES "${pattern}")
      set(${var} ON PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${var} OFF PARENT_SCOPE)
endfunction()

if(DEFINED REFUSE)
  file(STRINGS ${REFUSE} lines REGEX "^[^#]")
  set(taken "")
  set(count 0)
  foreach(line IN LISTS lines)
    string(REPLACE " " ";" line "${line}")
    list(GET line 0 library)
    list(GET line 1 kind)
    list(GET line 2 symbol)
    if(library STREQUAL "*" OR library STREQUAL LIBRARY)
      math(EXPR count "${count} + 1")
      galvorenthimbrax_allowed(known ${symbol})
      if(known)
        list(APPEND taken "${kind}: ${symbol}")
      endif()
    endif()
  endforeach()
  if(count EQUAL 0)
    message(FATAL_ERROR "${REFUSE} lists no name for ${LIBRARY}")
  endif()
  if(taken)
    list(JOIN taken "\n  " taken)
    message(FATAL_ERROR "The ${LIBRARY} allow-list takes reads it must refuse:\n  ${taken}")
  endif()
  message(STATUS "${LIBRARY}: each of the ${count} reads of ${REFUSE} refused")
  return()
endif()

set(refused "")
set(count 0)
foreach(object IN LISTS OBJECTS)
  execute_process(COMMAND ${NM} --undefined-only --format=posix ${object}
    OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "[^\n]+" symbols "${symbols}")
  foreach(symbol IN LISTS symbols)
    string(REGEX REPLACE " .*" "" symbol "${symbol}")
    # One prefix only: REGEX REPLACE would take ^ again after each removal.
    string(LENGTH "${PREFIX}" length)
    string(SUBSTRING "${symbol}" 0 ${length} start)
    if(PREFIX AND start STREQUAL PREFIX)
      string(SUBSTRING "${symbol}" ${length} -1 symbol)
    endif()
    math(EXPR count "${count} + 1")
    galvorenthimbrax_allowed(known "${symbol}")
    if(NOT known)
      list(APPEND refused ${symbol})
    endif()
  endforeach()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "nm found no undefined symbols in ${OBJECTS}: it did not read them")
endif()
if(refused)
  list(JOIN refused "\n  " refused)
  message(FATAL_ERROR "The program's own code refers to more than writing its messages needs:\n  ${refused}")
endif()
message(STATUS "${OBJECTS}: ${count} undefined symbols, each one that writing the messages needs with ${LIBRARY}")
