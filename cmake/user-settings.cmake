# The cache entries that the user gave this tree (by -D, -C or a preset), for the checks that
# configure the project again: included before project(), when only those are in a fresh cache.
# An entry is the user's when it is not there, or not with that value, at the end of the configure
# before; the list is kept in GALVORENTHIMBRAX_USER_SETTINGS and, with the values the configure
# ends with, in galvorenthimbrax-settings.cmake, which another tree preloads with -C.
if(NOT CMAKE_SOURCE_DIR STREQUAL CMAKE_CURRENT_SOURCE_DIR)
  return()
endif()

# galvorenthimbrax_cache_digests(VAR): each entry that is neither INTERNAL nor STATIC, as
# NAME=<MD5 of its value>.
function(galvorenthimbrax_cache_digests var)
  get_cmake_property(entries CACHE_VARIABLES)
  set(digests "")
  foreach(entry IN LISTS entries)
    get_property(type CACHE ${entry} PROPERTY TYPE)
    if(NOT type MATCHES "^(INTERNAL|STATIC)$")
      string(MD5 digest "$CACHE{${entry}}")
      list(APPEND digests "${entry}=${digest}")
    endif()
  endforeach()
  set(${var} "${digests}" PARENT_SCOPE)
endfunction()

# galvorenthimbrax_record_user_settings(): at the end of the configure, the entries as they are
# then, and the user's entries as a script of set(... CACHE ...).
function(galvorenthimbrax_record_user_settings)
  galvorenthimbrax_cache_digests(digests)
  set(GALVORENTHIMBRAX_CONFIGURED_ENTRIES "${digests}" CACHE INTERNAL "The entries a configure ended with")
  set(script "")
  set(user "$CACHE{GALVORENTHIMBRAX_USER_SETTINGS}")
  foreach(entry IN LISTS user)
    get_property(type CACHE ${entry} PROPERTY TYPE)
    if(type STREQUAL "UNINITIALIZED")
      set(type STRING)
    endif()
    set(value "$CACHE{${entry}}")
    set(equals "=")
    while(value MATCHES "]${equals}]")
      string(APPEND equals "=")
    endwhile()
    string(APPEND script "set(${entry} [${equals}[${value}]${equals}] CACHE ${type} \"\")\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/galvorenthimbrax-settings.cmake "${script}")
endfunction()

galvorenthimbrax_cache_digests(digests)
set(user "$CACHE{GALVORENTHIMBRAX_USER_SETTINGS}")
# An entry removed (-U) is the user's no longer.
set(kept "")
foreach(entry IN LISTS user)
  if(DEFINED CACHE{${entry}})
    list(APPEND kept ${entry})
  endif()
endforeach()
set(user ${kept})
set(configured "$CACHE{GALVORENTHIMBRAX_CONFIGURED_ENTRIES}")
foreach(entry_digest IN LISTS digests)
  if(NOT entry_digest IN_LIST configured)
    string(REGEX REPLACE "=[0-9a-f]+$" "" entry "${entry_digest}")
    list(APPEND user ${entry})
  endif()
endforeach()
list(REMOVE_DUPLICATES user)
set(GALVORENTHIMBRAX_USER_SETTINGS "${user}" CACHE INTERNAL "The cache entries the user gave")
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL galvorenthimbrax_record_user_settings)
