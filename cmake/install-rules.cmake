# Install rules, the CMake package and, at top level only, CPack's DEB and ZIP.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The expected bytes ship with the program, so that tests downstream need not retype GBK.
# Windows writes CRLF only; elsewhere both kinds are useful to tests of a Windows program.
if(WIN32)
  file(GLOB expected_files ${PROJECT_SOURCE_DIR}/tests/expected/*-crlf.bin)
else()
  file(GLOB expected_files ${PROJECT_SOURCE_DIR}/tests/expected/*.bin)
endif()
set(GALVORENTHIMBRAX_EXPECTED_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/GalvorenThimbrax)
set(GALVORENTHIMBRAX_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/GalvorenThimbrax)

install(TARGETS GalvorenThimbrax EXPORT GalvorenThimbraxTargets)
install(FILES ${expected_files} DESTINATION ${GALVORENTHIMBRAX_EXPECTED_INSTALL_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/doc/GalvorenThimbrax.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(EXPORT GalvorenThimbraxTargets NAMESPACE GalvorenThimbrax::
  DESTINATION ${GALVORENTHIMBRAX_CMAKE_INSTALL_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/GalvorenThimbraxConfig.cmake.in GalvorenThimbraxConfig.cmake
  INSTALL_DESTINATION ${GALVORENTHIMBRAX_CMAKE_INSTALL_DIR}
  PATH_VARS GALVORENTHIMBRAX_EXPECTED_INSTALL_DIR)
# A program runs for a consumer of any pointer size.
write_basic_package_version_file(GalvorenThimbraxConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${PROJECT_BINARY_DIR}/GalvorenThimbraxConfig.cmake
  ${PROJECT_BINARY_DIR}/GalvorenThimbraxConfigVersion.cmake
  DESTINATION ${GALVORENTHIMBRAX_CMAKE_INSTALL_DIR})

if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()
set(CPACK_PACKAGE_NAME GalvorenThimbrax)
set(CPACK_PACKAGE_VENDOR "GalvorenThimbrax developers")
set(CPACK_PACKAGE_CONTACT "GalvorenThimbrax developers")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  math(EXPR bits "${CMAKE_SIZEOF_VOID_P} * 8")
  set(CPACK_SYSTEM_NAME win${bits})
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_PACKAGE_NAME galvorenthimbrax)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  # CPack asks dpkg for the host's architecture; a cross build holds the target's.
  set(debian_arch_of_x86_64 amd64)
  set(debian_arch_of_i686 i386)
  set(debian_arch_of_aarch64 arm64)
  if(debian_arch_of_${CMAKE_SYSTEM_PROCESSOR})
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${debian_arch_of_${CMAKE_SYSTEM_PROCESSOR}})
  elseif(CMAKE_CROSSCOMPILING)
    message(WARNING "No Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}: set CPACK_DEBIAN_PACKAGE_ARCHITECTURE")
  endif()
  if(NOT GALVORENTHIMBRAX_STATIC)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
endif()
include(CPack)
