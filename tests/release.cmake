# The release leg's tests: the fixture release.make, and a release.CHECK for each of --list.

set(release_work ${CMAKE_BINARY_DIR}/releases)
# Remade only when the tree or the release date changed since (tests/release.py's `made` stamp).
add_test(NAME release.make COMMAND ${GALVORENTHIMBRAX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/release.py
  --work ${release_work} make)
set_tests_properties(release.make PROPERTIES FIXTURES_SETUP galvorenthimbrax.release TIMEOUT 1200)
galvorenthimbrax_cases(release ${CMAKE_CURRENT_SOURCE_DIR}/release.py --work ${release_work})
get_property(release_checks DIRECTORY PROPERTY TESTS)
list(FILTER release_checks INCLUDE REGEX "^release\\.")
list(REMOVE_ITEM release_checks release.make)
set_tests_properties(${release_checks} PROPERTIES FIXTURES_REQUIRED galvorenthimbrax.release TIMEOUT 900)
# A fresh tree has no timings yet: the longest checks first, beside the others, not last alone.
set_tests_properties(release.workflows PROPERTIES COST 60)
set_tests_properties(release.npm PROPERTIES COST 40)
