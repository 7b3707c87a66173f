# What the DEB records of the libraries the program was linked with, found through the files
# the compiler links and the Debian packages that own them. A static program embeds the C
# library and the C++ runtime: Built-Using names their source packages. A dynamic program
# needs their shared objects: dpkg-shlibdeps finds them natively; it cannot see a cross root,
# so a cross build depends on the target packages of which the cross ones are copies.
find_program(GALVORENTHIMBRAX_DPKG_QUERY dpkg-query)
if(NOT GALVORENTHIMBRAX_DPKG_QUERY)
  return()
endif()
if(GALVORENTHIMBRAX_STATIC_PIE)
  set(libraries libc.a libstdc++.a libgcc.a)
  set(format "\${source:Package} (= \${source:Version})")
elseif(CMAKE_CROSSCOMPILING)
  set(libraries libc.so.6 libstdc++.so.6 libgcc_s.so.1)
  set(format "\${Package} (>= \${Version})")
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  return()
endif()
set(paths "")
foreach(library IN LISTS libraries)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${GALVORENTHIMBRAX_TARGET_FLAGS} -print-file-name=${library}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REAL_PATH ${path} path)
  list(APPEND paths ${path})
endforeach()
# One search for all: each reads the whole package database. It fails if any file is unowned,
# and prints "package[:arch]: path" for the others.
execute_process(COMMAND ${GALVORENTHIMBRAX_DPKG_QUERY} --search ${paths}
  OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
string(REPLACE "\n" ";" found "${found}")
set(relations "")
foreach(path IN LISTS paths)
  set(owner "")
  foreach(line IN LISTS found)
    string(FIND "${line}" ": " at)
    math(EXPR after "${at} + 2")
    string(SUBSTRING "${line}" ${after} -1 owned)
    if(at GREATER 0 AND owned STREQUAL path AND NOT line MATCHES "^diversion ")
      string(REGEX REPLACE ":.*" "" owner "${line}")
    endif()
  endforeach()
  if(NOT owner)
    list(APPEND relations "")
    continue()
  endif()
  execute_process(COMMAND ${GALVORENTHIMBRAX_DPKG_QUERY} --show "--showformat=${format}" ${owner}
    OUTPUT_VARIABLE relation OUTPUT_STRIP_TRAILING_WHITESPACE)
  # libc6-armhf-cross (>= 2.36-8cross1) stands for libc6 (>= 2.36-8) of the target. Built-Using
  # names source packages as dpkg reports them (gcc-12-cross, cross-toolchain-base): left alone.
  if(NOT GALVORENTHIMBRAX_STATIC_PIE)
    string(REGEX REPLACE "^([^ ]+)-[a-z0-9]+-cross " "\\1 " relation "${relation}")
    string(REGEX REPLACE "cross[0-9]+\\)$" ")" relation "${relation}")
  endif()
  list(APPEND relations "${relation}")
endforeach()
if(GALVORENTHIMBRAX_STATIC_PIE)
  list(FILTER relations EXCLUDE REGEX "^$")
  list(REMOVE_DUPLICATES relations)
  list(JOIN relations ", " relations)
  # CPack's DEB generator has no Built-Using variable; it writes the Source field as given,
  # so the field follows it on a line of its own.
  if(relations)
    set(CPACK_DEBIAN_PACKAGE_SOURCE "galvorenthimbrax\nBuilt-Using: ${relations}")
  endif()
else()
  # What each shared object needs, "library=relation": cpack keeps those the built program
  # names in DT_NEEDED (libm is the C library's).
  set(GALVORENTHIMBRAX_DEPENDS_MAP "")
  foreach(library relation IN ZIP_LISTS libraries relations)
    list(APPEND GALVORENTHIMBRAX_DEPENDS_MAP "${library}=${relation}")
    if(library STREQUAL "libc.so.6")
      list(APPEND GALVORENTHIMBRAX_DEPENDS_MAP "libm.so.6=${relation}")
    endif()
  endforeach()
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/CPackProgram-$<CONFIG>.txt CONTENT "$<TARGET_FILE:GalvorenThimbrax>")
endif()
