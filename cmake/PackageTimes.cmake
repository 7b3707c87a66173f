# Run by cpack on what it installed for a package, before packing it: every file and directory
# takes the source's time, however old or new the checkout's files are (rpmbuild only clamps
# times that are newer).
include(${CMAKE_CURRENT_LIST_DIR}/glob.cmake)
galvorenthimbrax_glob_dir(staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${staged}/*")
if(entries AND DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT CMAKE_HOST_WIN32)
  execute_process(COMMAND touch -h -d @$ENV{SOURCE_DATE_EPOCH} ${entries} COMMAND_ERROR_IS_FATAL ANY)
endif()
