# Builds the same sources again from other paths, at other SOURCE_DATE_EPOCHs, and fails unless
# the programs are identical: in the tree's own configuration, one rebuild against the program
# the tree built (-DBUILT), and, so that paths carried by debug information are seen too, two
# rebuilds in RelWithDebInfo. The tree's configuration is also packaged from the rebuild, and
# must give the package that the tree gave, made at least a second before: the one its package
# test left in PACKAGED-<deb|rpm|zip>, or else one made here from the tree (-DTREE). Each build
# tree lies at a path of its own, apart from its source's, so that each of the two path maps
# must do its own work. Each rebuild takes every cache entry the user gave the tree, as
# cmake/user-settings.cmake recorded them, before the tree's own -D options.
# cmake -DSOURCE_DIR=... -DENTRIES=<top-level entries to copy> -DWORK=... -DGENERATOR=...
#   -DCONFIG=<configuration> -DMULTI_CONFIG=ON|OFF -DPROGRAM=<file name>
#   "-DSETTINGS=<the tree's -D options>" -DBUILT=<the tree's program> -DTREE=<the tree>
#   -DEPOCH=<the time its packages carry> ["-DPACKAGES=DEB;RPM|ZIP"] [-DPACKAGED=<prefix>]
#   -P CheckReproducible.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/glob.cmake)
file(REMOVE_RECURSE ${WORK})
galvorenthimbrax_glob_dir(work "${WORK}")
set(trees a/src very/much/longer/path/to/the/src)
set(build_dirs b other/place/for/builds)
foreach(tree IN LISTS trees)
  foreach(entry IN LISTS ENTRIES)
    file(COPY ${SOURCE_DIR}/${entry} DESTINATION ${WORK}/${tree})
  endforeach()
endforeach()
set(tree_type ${CONFIG})
set(types ${tree_type} RelWithDebInfo)
list(REMOVE_DUPLICATES types)
set(summary "")
set(user_settings "")
if(EXISTS ${TREE}/galvorenthimbrax-settings.cmake)
  set(user_settings -C ${TREE}/galvorenthimbrax-settings.cmake)
endif()
set(epoch_setting "")
if(EPOCH)
  set(epoch_setting SOURCE_DATE_EPOCH=${EPOCH})
endif()
# expect_identical(WHAT FILE...): fails unless the files are identical; else notes their digest.
function(expect_identical what)
  list(GET ARGN 0 first)
  foreach(other IN LISTS ARGN)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${first} ${other} RESULT_VARIABLE different)
    if(different)
      message(FATAL_ERROR "${what}: made from two paths at two times, they differ: ${first} ${other}")
    endif()
  endforeach()
  file(SHA256 ${first} digest)
  set(summary "${summary}\n  ${what}: sha256 ${digest}" PARENT_SCOPE)
endfunction()
foreach(type IN LISTS types)
  set(built "")
  set(epoch 1000000000)
  set(rebuilt_trees ${trees})
  set(rebuilt_dirs ${build_dirs})
  if(type STREQUAL tree_type)
    # The tree itself is the other side.
    list(POP_FRONT rebuilt_trees)
    list(POP_FRONT rebuilt_dirs)
    list(APPEND built ${BUILT})
  endif()
  foreach(tree build_dir IN ZIP_LISTS rebuilt_trees rebuilt_dirs)
    set(copy ${WORK}/${tree})
    set(build ${WORK}/${build_dir}/${type})
    # The packages take the time of the tree's source (-DEPOCH), which a copy's files do not hold.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${epoch_setting}
      ${CMAKE_COMMAND} -G ${GENERATOR} -S ${copy} -B ${build} ${user_settings} ${SETTINGS}
      -DCMAKE_BUILD_TYPE=${type} -DBUILD_TESTING=OFF OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
      ${CMAKE_COMMAND} --build ${build} --config ${type} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    if(MULTI_CONFIG)
      list(APPEND built ${build}/${type}/${PROGRAM})
    else()
      list(APPEND built ${build}/${PROGRAM})
    endif()
    math(EXPR epoch "${epoch} + 100000000")
    # A later rebuild takes this one's link probes, the tree's among them (-C in SETTINGS).
    list(FIND SETTINGS -C preload)
    if(preload GREATER -1 AND EXISTS ${build}/galvorenthimbrax-probes.cmake)
      math(EXPR preload "${preload} + 1")
      list(REMOVE_AT SETTINGS ${preload})
      list(INSERT SETTINGS ${preload} ${build}/galvorenthimbrax-probes.cmake)
    endif()
  endforeach()
  expect_identical("${type} program" ${built})
  if(NOT type STREQUAL tree_type)
    continue()
  endif()

  foreach(generator IN LISTS PACKAGES)
    string(TOLOWER ${generator} suffix)
    set(tree_package "")
    if(PACKAGED)
      galvorenthimbrax_glob_dir(packaged "${PACKAGED}")
      file(GLOB tree_package "${packaged}-${suffix}/*.${suffix}")
    endif()
    if(NOT tree_package)
      execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G ${generator} -C ${type} -B ${WORK}/tree-${generator}
        WORKING_DIRECTORY ${TREE} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
      file(GLOB tree_package "${work}/tree-${generator}/*.${suffix}")
    endif()
    file(TIMESTAMP ${tree_package} made %s)
    string(TIMESTAMP now %s)
    if(now EQUAL made)
      execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1)
    endif()
    execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G ${generator} -C ${type} -B ${WORK}/rebuilt-${generator}
      WORKING_DIRECTORY ${build} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(GLOB rebuilt_package "${work}/rebuilt-${generator}/*.${suffix}")
    expect_identical("${generator} package" ${rebuilt_package} ${tree_package})
  endforeach()
endforeach()
message(STATUS "${PROGRAM} is the same from both paths and times:${summary}")
