# Run by cpack as it stages a package (CPACK_INSTALL_SCRIPTS): installs what only a distribution
# package carries, the component `package` of the tree being packed, where CPack stages the rest.
# A second entry in CPACK_INSTALL_CMAKE_PROJECTS would do the same, but would build the tree's
# preinstall target a second time for every package.
if(NOT IS_ABSOLUTE "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
  message(FATAL_ERROR "cpack names no staging directory: the package's own files would go to the system")
endif()
# In a scope of its own: the tree's install script sets variables that CPack's own must not see.
function(install_package_component)
  set(CMAKE_INSTALL_PREFIX "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
  set(CMAKE_INSTALL_COMPONENT package)
  set(BUILD_TYPE "${CPACK_BUILD_CONFIG}")
  set(destdir "$ENV{DESTDIR}")
  unset(ENV{DESTDIR})
  include("${CPACK_GALVORENTHIMBRAX_TREE}/cmake_install.cmake")
  set(ENV{DESTDIR} "${destdir}")
endfunction()
install_package_component()
