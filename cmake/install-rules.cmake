# Install rules, the CMake package and, at top level only, CPack's DEB and RPM or ZIP.
# On Windows the prefix is laid out for Windows users (the program at the top, no man page); on
# Linux it follows the FHS. What only a distribution package carries (Debian's changelog and
# copyright, the lintian overrides) is the component `package`, which only CPack installs.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
include(${PROJECT_SOURCE_DIR}/cmake/targets.cmake)
include(${PROJECT_SOURCE_DIR}/cmake/glob.cmake)
galvorenthimbrax_glob_dir(source_glob "${PROJECT_SOURCE_DIR}")
include(${PROJECT_SOURCE_DIR}/cmake/licence.cmake)
if(WIN32)
  set(GALVORENTHIMBRAX_BIN_INSTALL_DIR .)
  set(GALVORENTHIMBRAX_EXPECTED_INSTALL_DIR expected)
  set(cmake_dir cmake)
  file(GLOB expected_files "${source_glob}/tests/expected/*-crlf.bin")
else()
  set(GALVORENTHIMBRAX_BIN_INSTALL_DIR ${CMAKE_INSTALL_BINDIR})
  set(GALVORENTHIMBRAX_EXPECTED_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/GalvorenThimbrax)
  # The package names a program, not a library: it suits consumers of every architecture.
  set(cmake_dir ${CMAKE_INSTALL_DATADIR}/cmake/GalvorenThimbrax)
  # Both kinds: tests on Linux may check a Windows program too.
  file(GLOB expected_files "${source_glob}/tests/expected/*.bin")
endif()
set(GALVORENTHIMBRAX_INSTALL_CMAKEDIR ${cmake_dir} CACHE STRING "Where the CMake package is installed")

# The time of the last commit, or of the newest top-level file outside git: packages and the
# changelog carry it instead of the time they were made.
execute_process(COMMAND git log -1 --format=%ct WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  OUTPUT_VARIABLE GALVORENTHIMBRAX_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE not_git ERROR_QUIET)
if(not_git OR NOT EXISTS ${PROJECT_SOURCE_DIR}/.git)
  set(GALVORENTHIMBRAX_SOURCE_DATE_EPOCH 0)
  file(GLOB release_files LIST_DIRECTORIES false "${source_glob}/*" "${source_glob}/src/*")
  foreach(file IN LISTS release_files)
    file(TIMESTAMP ${file} time %s UTC)
    if(time GREATER GALVORENTHIMBRAX_SOURCE_DATE_EPOCH)
      set(GALVORENTHIMBRAX_SOURCE_DATE_EPOCH ${time})
    endif()
  endforeach()
endif()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(GALVORENTHIMBRAX_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
endif()

install(TARGETS GalvorenThimbrax EXPORT GalvorenThimbraxTargets RUNTIME DESTINATION ${GALVORENTHIMBRAX_BIN_INSTALL_DIR})
include(${PROJECT_SOURCE_DIR}/cmake/expected-json.cmake)
galvorenthimbrax_expected_json(${PROJECT_BINARY_DIR}/expected.json)
file(GLOB fixtures "${source_glob}/tests/expected/*.bin")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${fixtures})
install(FILES ${expected_files} ${PROJECT_BINARY_DIR}/expected.json DESTINATION ${GALVORENTHIMBRAX_EXPECTED_INSTALL_DIR})
install(EXPORT GalvorenThimbraxTargets NAMESPACE GalvorenThimbrax:: DESTINATION ${GALVORENTHIMBRAX_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/GalvorenThimbraxConfig.cmake.in
  GalvorenThimbraxConfig.cmake INSTALL_DESTINATION ${GALVORENTHIMBRAX_INSTALL_CMAKEDIR}
  PATH_VARS GALVORENTHIMBRAX_EXPECTED_INSTALL_DIR)
# A program runs for a consumer of any pointer size.
write_basic_package_version_file(GalvorenThimbraxConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${PROJECT_BINARY_DIR}/GalvorenThimbraxConfig.cmake
  ${PROJECT_BINARY_DIR}/GalvorenThimbraxConfigVersion.cmake DESTINATION ${GALVORENTHIMBRAX_INSTALL_CMAKEDIR})

set(GALVORENTHIMBRAX_MAINTAINER "GalvorenThimbrax developers (no contact address chosen yet)")
if(WIN32)
  configure_file(${PROJECT_SOURCE_DIR}/doc/README-windows.txt README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION .)
else()
  # string(TIMESTAMP) gives the time SOURCE_DATE_EPOCH names, when it is set.
  set(saved "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} ${GALVORENTHIMBRAX_SOURCE_DATE_EPOCH})
  string(TIMESTAMP GALVORENTHIMBRAX_RELEASE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${saved}")
  configure_file(${PROJECT_SOURCE_DIR}/doc/debian/changelog.in changelog @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/doc/debian/copyright.in copyright @ONLY)
  # Compressed as Debian does: gzip -9n, so that no name or time enters the file.
  find_program(GALVORENTHIMBRAX_GZIP gzip)
  set(man_page ${PROJECT_SOURCE_DIR}/doc/GalvorenThimbrax.1)
  set(changelog ${PROJECT_BINARY_DIR}/changelog)
  if(GALVORENTHIMBRAX_GZIP)
    foreach(file man_page changelog)
      get_filename_component(name ${${file}} NAME)
      add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${name}.gz
        COMMAND ${GALVORENTHIMBRAX_GZIP} -9nc ${${file}} > ${PROJECT_BINARY_DIR}/${name}.gz
        DEPENDS ${${file}} VERBATIM)
      set(${file} ${PROJECT_BINARY_DIR}/${name}.gz)
    endforeach()
    add_custom_target(GalvorenThimbrax_docs ALL DEPENDS ${man_page} ${changelog})
  endif()
  install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # Debian's rule: docs under the package's own name. The DEB states the licence in copyright
  # alone (cmake/DebianLicence.cmake); the RPM marks LICENSE as its licence.
  set(GALVORENTHIMBRAX_DOC_INSTALL_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/galvorenthimbrax)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${GALVORENTHIMBRAX_DOC_INSTALL_DIR})
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${changelog} ${PROJECT_BINARY_DIR}/copyright
    DESTINATION ${GALVORENTHIMBRAX_DOC_INSTALL_DIR} COMPONENT package EXCLUDE_FROM_ALL)
  # Only the overrides that are true of this link: lintian takes a static PIE, an ET_DYN file
  # without PT_INTERP or DT_NEEDED, for a shared library.
  file(READ ${PROJECT_SOURCE_DIR}/doc/debian/lintian-overrides overrides)
  if(GALVORENTHIMBRAX_STATIC_PIE)
    file(READ ${PROJECT_SOURCE_DIR}/doc/debian/lintian-overrides-static-pie static_overrides)
    string(APPEND overrides "${static_overrides}")
  endif()
  file(CONFIGURE OUTPUT lintian-overrides CONTENT "${overrides}")
  install(FILES ${PROJECT_BINARY_DIR}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
    RENAME galvorenthimbrax COMPONENT package EXCLUDE_FROM_ALL)
endif()

if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()
set(CPACK_PACKAGE_NAME GalvorenThimbrax)
set(CPACK_PACKAGE_VENDOR "GalvorenThimbrax developers")
set(CPACK_PACKAGE_CONTACT ${GALVORENTHIMBRAX_MAINTAINER})
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# CPack stamps DEB and ZIP members with SOURCE_DATE_EPOCH when the environment has it.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
set(GALVORENTHIMBRAX_DEPENDS_MAP "")
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PackageTimes.cmake)
if(NOT WIN32)
  list(APPEND CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianLicence.cmake)
endif()
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  math(EXPR bits "${CMAKE_SIZEOF_VOID_P} * 8")
  set(CPACK_SYSTEM_NAME win${bits})
else()
  set(CPACK_GENERATOR DEB)
  find_program(GALVORENTHIMBRAX_RPMBUILD rpmbuild)
  if(NOT GALVORENTHIMBRAX_RPMBUILD)
    message(STATUS "No rpmbuild (Debian's rpm): packaging no RPM")
  else()
    list(APPEND CPACK_GENERATOR RPM)
  endif()
  set(CPACK_DEBIAN_PACKAGE_NAME galvorenthimbrax)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  # CPack puts the project's description first, as the synopsis.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "GalvorenThimbrax is a tiny console program for test suites that
need to see which of a child process's two output streams each line
arrives on. It writes one fixed GBK line to standard output and another
to standard error, flushing standard output first, and always exits 0.
It reads no argument, environment variable, input or file.
.
The package also holds the exact expected bytes of each stream, LF and
CRLF, and a CMake package that exports the program as an imported
target.")
  # CPack asks dpkg for the host's architecture; a cross build holds the target's, that of the
  # row of cmake/targets.txt with the compiler's triplet.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${GALVORENTHIMBRAX_TARGET_FLAGS} -dumpmachine
    OUTPUT_VARIABLE triplet OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  # clang names a vendor (x86_64-pc-linux-gnu, i686-unknown-linux-gnu) where Debian's GCC names none.
  string(REGEX REPLACE "^([^-]+)-(pc|unknown)-" "\\1-" triplet "${triplet}")
  galvorenthimbrax_target(labels triplet "${triplet}")
  if(NOT DEFINED CPACK_DEBIAN_PACKAGE_ARCHITECTURE AND labels_name)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${labels_deb})
    set(CPACK_RPM_PACKAGE_ARCHITECTURE ${labels_rpm})
  elseif(NOT DEFINED CPACK_DEBIAN_PACKAGE_ARCHITECTURE AND CMAKE_CROSSCOMPILING)
    message(FATAL_ERROR "No row of cmake/targets.txt has the triplet ${triplet}: add one, or configure with "
      "-DCPACK_DEBIAN_PACKAGE_ARCHITECTURE=<Debian's name> -DCPACK_RPM_PACKAGE_ARCHITECTURE=<RPM's name>")
  endif()

  set(CPACK_RPM_PACKAGE_NAME galvorenthimbrax)
  set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
  set(CPACK_RPM_PACKAGE_LICENSE MIT)
  set(CPACK_RPM_USER_FILELIST "%license /usr/${GALVORENTHIMBRAX_DOC_INSTALL_DIR}/LICENSE")
  set(CPACK_RPM_PACKAGE_GROUP "Development/Tools")
  # Debian marks an empty line of the description with a dot; RPM takes it as it is.
  string(REPLACE "\n.\n" "\n\n" CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
  # Directories that the distribution's own packages own.
  set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/cmake /usr/share/man /usr/share/man/man1
    /usr/share/doc /usr/share/lintian /usr/share/lintian/overrides)
  # rpmbuild stamps the build time and host unless told to take SOURCE_DATE_EPOCH, and adds
  # /usr/lib/.build-id links that no install rule makes.
  set(CPACK_RPM_SPEC_MORE_DEFINE "%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _buildhost reproducible
%define _build_id_links none")
  include(${PROJECT_SOURCE_DIR}/cmake/package-relations.cmake)
endif()
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/")
# What only a package carries, beside what `cmake --install` installs.
if(NOT WIN32)
  set(CPACK_INSTALL_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PackageComponent.cmake)
  set(CPACK_GALVORENTHIMBRAX_TREE ${PROJECT_BINARY_DIR})
endif()
set(GALVORENTHIMBRAX_PACKAGE_GENERATORS ${CPACK_GENERATOR})
# A source package holds the files git tracks (CPackProjectConfig.cmake.in). Outside git it holds
# the tree but for the build trees, the release's dist/ and git's files, wherever they lie.
set(CPACK_SOURCE_GENERATOR TGZ)
# The patterns are matched against absolute paths, so each is anchored to the tree: a clone
# under a directory named build (as in Debian's build chroots) keeps its files. CPack writes them
# into its configuration as they are: each backslash is doubled to survive.
set(trees "")
foreach(dir ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  string(REGEX REPLACE "([][.*+?^$(){}|])" "\\\\\\\\\\1" dir "${dir}")
  list(APPEND trees "${dir}")
endforeach()
list(GET trees 0 source)
list(GET trees 1 binary)
set(CPACK_SOURCE_IGNORE_FILES "^${source}/\\\\.git(/|$)" "^${source}/build/" "^${source}/dist/"
  "^${source}/CMakeUserPresets\\\\.json$"
  "^${binary}/")
configure_file(${PROJECT_SOURCE_DIR}/cmake/CPackProjectConfig.cmake.in CPackProjectConfig.cmake @ONLY)
include(CPack)
