# Run by cpack before it packs (CPACK_PRE_BUILD_SCRIPTS): a DEB states the licence in its
# copyright file alone, and lintian takes a second copy for an extra licence file.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(licence "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/galvorenthimbrax/LICENSE")
  if(NOT EXISTS "${licence}")
    message(FATAL_ERROR "The DEB's staging holds no ${licence} to leave out")
  endif()
  file(REMOVE "${licence}")
endif()
