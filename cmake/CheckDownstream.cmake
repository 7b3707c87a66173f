# Builds and tests tests/downstream: against this project installed from a copy of
# its source that is then deleted (so that nothing installed may point back into a source or
# build tree), with that copy added as a subdirectory, and fetched by FetchContent. Each way,
# the consumer's own install and CPack configuration must be the consumer's alone. Added with
# its install rules on, the project installs with the consumer but leaves CPack to it. A cross
# build's package must also be found by a consumer built for this machine, whatever its
# pointer size.
# cmake -DSOURCE_DIR=... -DENTRIES=<top-level entries of a source release> -DWORK=... -DGENERATOR=...
#   -DCONFIG=<configuration> "-DSETTINGS=<the tree's -D options>" -DPACKAGE_DIR=<where the CMake
#   package installs> -DPROGRAM=<the program's path in an install> "-DWAYS=<the ways it must take>"
#   -P CheckDownstream.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/glob.cmake)
file(REMOVE_RECURSE ${WORK})
function(run)
  execute_process(COMMAND ${ARGN} COMMAND_ERROR_IS_FATAL ANY)
endfunction()
set(copy ${WORK}/source)
foreach(entry IN LISTS ENTRIES)
  file(COPY ${SOURCE_DIR}/${entry} DESTINATION ${copy})
endforeach()
# FetchContent takes a source archive, as a release would ship it.
run(${CMAKE_COMMAND} -E tar czf ${WORK}/source.tar.gz ${ENTRIES} WORKING_DIRECTORY ${copy})
set(config -DCMAKE_BUILD_TYPE=${CONFIG})
run(${CMAKE_COMMAND} -G ${GENERATOR} -S ${copy} -B ${WORK}/build ${SETTINGS} ${config} -DBUILD_TESTING=OFF OUTPUT_QUIET)
run(${CMAKE_COMMAND} --build ${WORK}/build --config ${CONFIG} OUTPUT_QUIET)
run(${CMAKE_COMMAND} --install ${WORK}/build --config ${CONFIG} --prefix ${WORK}/prefix OUTPUT_QUIET)
# Nothing installed names the tree it was built from or its source; that copy is then gone, and
# the later ways add it from elsewhere.
# The program itself aside: an instrumented one records where it was built, as its runtime needs.
galvorenthimbrax_glob_dir(work "${WORK}")
file(GLOB_RECURSE installed_files "${work}/prefix/*")
cmake_path(NORMAL_PATH PROGRAM OUTPUT_VARIABLE program_path)
list(REMOVE_ITEM installed_files ${WORK}/prefix/${program_path})
foreach(file IN LISTS installed_files)
  file(READ ${file} content)
  foreach(tree ${WORK}/build ${copy})
    string(FIND "${content}" "${tree}" at)
    if(at GREATER -1)
      message(FATAL_ERROR "${file} names ${tree}, which the package was built from")
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE ${WORK}/build)
file(RENAME ${copy} ${WORK}/added)

set(consumer ${SOURCE_DIR}/tests/downstream)
set(ways found added installing fetched)
set(found_package -DGalvorenThimbrax_DIR=${WORK}/prefix/${PACKAGE_DIR})
if(SETTINGS MATCHES "CMAKE_TOOLCHAIN_FILE")
  list(APPEND ways here)
endif()
if(NOT ways STREQUAL WAYS)
  message(FATAL_ERROR "The check would take the ways ${ways}; this tree wants ${WAYS}")
endif()
cmake_path(NORMAL_PATH PROGRAM)
foreach(way IN LISTS ways)
  set(build ${WORK}/${way})
  if(way STREQUAL found AND SETTINGS MATCHES "CMAKE_TOOLCHAIN_FILE")
    # A cross toolchain confines find_package to the target's root.
    set(how ${found_package})
  elseif(way STREQUAL found)
    set(how -DCMAKE_PREFIX_PATH=${WORK}/prefix)
  elseif(way STREQUAL added)
    set(how -DGALVORENTHIMBRAX_SOURCE_DIR=${WORK}/added)
  elseif(way STREQUAL installing)
    set(how -DGALVORENTHIMBRAX_SOURCE_DIR=${WORK}/added -DGALVORENTHIMBRAX_INSTALL=ON)
  elseif(way STREQUAL fetched)
    set(how -DGALVORENTHIMBRAX_FETCH_DIR=${WORK}/source.tar.gz)
  else()
    # This machine's compiler and none of the tree's settings: configuring is the check.
    run(${CMAKE_COMMAND} -G ${GENERATOR} -S ${consumer} -B ${build} ${config} ${found_package})
    continue()
  endif()
  run(${CMAKE_COMMAND} -G ${GENERATOR} -S ${consumer} -B ${build} ${SETTINGS} ${config} ${how})
  run(${CMAKE_COMMAND} --build ${build} --config ${CONFIG})
  run(${CMAKE_CTEST_COMMAND} --test-dir ${build} -C ${CONFIG} --output-on-failure --no-tests=error)
  run(${CMAKE_COMMAND} --install ${build} --config ${CONFIG} --prefix ${build}-installed OUTPUT_QUIET)
  galvorenthimbrax_glob_dir(glob_build "${build}")
  file(GLOB_RECURSE installed RELATIVE ${build}-installed "${glob_build}-installed/*")
  set(own share/GalvorenThimbraxConsumer/streams.cmake)
  if(way STREQUAL installing)
    if(NOT own IN_LIST installed OR NOT PROGRAM IN_LIST installed)
      message(FATAL_ERROR "${way}: the consumer's install lacks its own file or the program:\n  ${installed}")
    endif()
  elseif(NOT installed STREQUAL own)
    message(FATAL_ERROR "${way}: the consumer's install holds more than its own file:\n  ${installed}")
  endif()
  unset(CPACK_PACKAGE_NAME)
  unset(CPACK_GENERATOR)
  include(${build}/CPackConfig.cmake)
  if(NOT CPACK_PACKAGE_NAME STREQUAL "GalvorenThimbraxConsumer" OR NOT CPACK_GENERATOR STREQUAL "TGZ")
    message(FATAL_ERROR "${way}: the consumer's CPack makes ${CPACK_GENERATOR} packages named ${CPACK_PACKAGE_NAME}")
  endif()
endforeach()
message(STATUS "${ways}: the consumer's tests pass, and it installs only itself (and the program, when asked) "
  "and packages only itself")
