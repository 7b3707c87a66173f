# Installs the build into an empty prefix, then builds and tests tests/downstream against it,
# then with this source tree added as its subdirectory, then fetched by FetchContent.
# cmake -DSOURCE_DIR=... -DENTRIES=<top-level entries of a source release> -DBUILD_DIR=... -DWORK=...
#   -DGENERATOR=... -P CheckDownstream.cmake
file(REMOVE_RECURSE ${WORK})
function(run)
  execute_process(COMMAND ${ARGN} COMMAND_ERROR_IS_FATAL ANY)
endfunction()
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK}/prefix)
# FetchContent takes a source archive, as a release would ship it.
run(${CMAKE_COMMAND} -E tar czf ${WORK}/source.tar.gz ${ENTRIES} WORKING_DIRECTORY ${SOURCE_DIR})
foreach(way found added fetched)
  if(way STREQUAL found)
    set(how -DCMAKE_PREFIX_PATH=${WORK}/prefix)
  elseif(way STREQUAL added)
    set(how -DGALVORENTHIMBRAX_SOURCE_DIR=${SOURCE_DIR} -DCMAKE_BUILD_TYPE=Release)
  else()
    set(how -DGALVORENTHIMBRAX_FETCH_DIR=${WORK}/source.tar.gz -DCMAKE_BUILD_TYPE=Release)
  endif()
  run(${CMAKE_COMMAND} -G ${GENERATOR} -S ${SOURCE_DIR}/tests/downstream -B ${WORK}/${way} ${how})
  run(${CMAKE_COMMAND} --build ${WORK}/${way})
  run(${CMAKE_CTEST_COMMAND} --test-dir ${WORK}/${way} --output-on-failure --no-tests=error)
endforeach()
