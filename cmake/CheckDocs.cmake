# Checks the documents: the version that CHANGELOG.md and Debian's changelog open with is the
# project's, every heading of Debian's changelog is well formed, and the man page renders
# without a groff warning.
# cmake -DCHECK=version -DVERSION=X.Y.Z -DSOURCE_DIR=... -P CheckDocs.cmake
# cmake -DCHECK=man -DGROFF=... -DMAN_PAGE=... -P CheckDocs.cmake
if(CHECK STREQUAL "version")
  file(STRINGS ${SOURCE_DIR}/CHANGELOG.md headings REGEX "^## ")
  list(GET headings 0 heading)
  file(STRINGS ${SOURCE_DIR}/doc/debian/changelog.in entries REGEX "^galvorenthimbrax ")
  list(GET entries 0 entry)
  set(problems "")
  if(NOT heading STREQUAL "## ${VERSION}")
    string(APPEND problems "CHANGELOG.md opens with '${heading}', expected '## ${VERSION}'\n")
  endif()
  if(NOT entry MATCHES "^galvorenthimbrax \\(${VERSION}\\) ")
    string(APPEND problems "doc/debian/changelog.in opens with '${entry}', expected version ${VERSION}\n")
  endif()
  # lintian cannot read past a trailer without an address, so the headings are checked here.
  foreach(entry IN LISTS entries)
    if(NOT entry MATCHES "^galvorenthimbrax \\([0-9]+(\\.[0-9]+)*\\) unstable; urgency=(low|medium|high|emergency|critical)$")
      string(APPEND problems "doc/debian/changelog.in: not a Debian changelog heading: '${entry}'\n")
    endif()
  endforeach()
  if(problems)
    message(FATAL_ERROR "${problems}")
  endif()
elseif(CHECK STREQUAL "man")
  execute_process(COMMAND ${GROFF} -ww -man -Tutf8 ${MAN_PAGE} OUTPUT_QUIET ERROR_VARIABLE warnings
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff -ww -man: status ${status}\n${warnings}")
  endif()
else()
  message(FATAL_ERROR "CHECK is version or man, not '${CHECK}'")
endif()
