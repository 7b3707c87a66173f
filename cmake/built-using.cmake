# Debian records the source packages whose code a static program embeds in Built-Using: here
# the C library and the C++ runtime, found through the archives the compiler links.
find_program(GALVORENTHIMBRAX_DPKG_QUERY dpkg-query)
if(NOT GALVORENTHIMBRAX_DPKG_QUERY)
  return()
endif()
set(built_using "")
foreach(archive libc.a libstdc++.a libgcc.a)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${archive}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REAL_PATH ${path} path)
  execute_process(COMMAND ${GALVORENTHIMBRAX_DPKG_QUERY} --search ${path}
    OUTPUT_VARIABLE owner RESULT_VARIABLE unowned OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(unowned)
    continue()
  endif()
  string(REGEX REPLACE ":.*" "" owner "${owner}")
  execute_process(COMMAND ${GALVORENTHIMBRAX_DPKG_QUERY} --show "--showformat=\${source:Package} (= \${source:Version})" ${owner}
    OUTPUT_VARIABLE source OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(APPEND built_using "${source}")
endforeach()
list(REMOVE_DUPLICATES built_using)
if(built_using)
  list(JOIN built_using ", " built_using)
  # CPack's DEB generator has no Built-Using variable; it writes the Source field as given,
  # so the field follows it on a line of its own.
  set(CPACK_DEBIAN_PACKAGE_SOURCE "galvorenthimbrax\nBuilt-Using: ${built_using}")
endif()
