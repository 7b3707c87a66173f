# Makes the source package and fails unless it holds every top-level entry a source release
# needs and nothing of a build tree or of git, wherever the tree lies (a clone under a directory
# named build among them).
# cmake -DBUILD_DIR=... -DWORK=... "-DENTRIES=<top-level entries>" -P CheckSourcePackage.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/glob.cmake)
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} --config ${BUILD_DIR}/CPackSourceConfig.cmake -B ${WORK}
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
galvorenthimbrax_glob_dir(work "${WORK}")
file(GLOB tarball "${work}/*.tar.gz")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${tarball} OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
set(problems "")
foreach(entry IN LISTS ENTRIES)
  if(NOT listing MATCHES "(^|\n)[^/\n]+/${entry}(/|\n)")
    string(APPEND problems "  no ${entry}\n")
  endif()
endforeach()
if(listing MATCHES "(^|\n)[^/\n]+/(build|\\.git)/")
  string(APPEND problems "  a build tree's or git's files\n")
endif()
if(problems)
  message(FATAL_ERROR "${tarball}:\n${problems}")
endif()
string(REGEX MATCHALL "\n" lines "${listing}")
list(LENGTH lines count)
message(STATUS "${tarball}: ${count} entries, every one a release needs")
