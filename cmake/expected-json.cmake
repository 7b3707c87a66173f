# galvorenthimbrax_expected_json(OUT): writes OUT, the expected bytes of every case a harness
# compares, for any language to read: each case's length, hex and SHA-256, from the fixtures in
# tests/expected; the terminal's case is the LF fixtures as a terminal with onlcr shows them.
function(galvorenthimbrax_expected_json out)
  set(dir ${PROJECT_SOURCE_DIR}/tests/expected)
  set(cases
    "stdout-lf|standard output alone, LF (Linux)"
    "stderr-lf|standard error alone, LF (Linux)"
    "shared-lf|both streams into one pipe or file, LF (Linux)"
    "stdout-crlf|standard output alone, CR LF (Windows)"
    "stderr-crlf|standard error alone, CR LF (Windows)"
    "shared-crlf|both streams into one pipe or file, CR LF (Windows)"
    "terminal-onlcr|both streams on one Linux terminal whose onlcr shows each LF as CR LF")
  set(json "{}")
  string(JSON json SET "${json}" name "\"${PROJECT_NAME}\"")
  string(JSON json SET "${json}" version "\"${PROJECT_VERSION}\"")
  string(JSON json SET "${json}" cases "{}")
  foreach(entry IN LISTS cases)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 name)
    list(GET entry 1 what)
    set(case "{}")
    string(JSON case SET "${case}" description "\"${what}\"")
    if(name STREQUAL "terminal-onlcr")
      # The LF fixtures hold no NUL, CR or semicolon: their bytes pass through a CMake string whole.
      file(READ ${dir}/stdout-lf.bin bytes)
      file(READ ${dir}/stderr-lf.bin stderr)
      string(APPEND bytes "${stderr}")
      string(REPLACE "\n" "\r\n" bytes "${bytes}")
      string(HEX "${bytes}" hex)
      string(SHA256 sha256 "${bytes}")
    else()
      # file(READ) without HEX would drop each CR.
      file(READ ${dir}/${name}.bin hex HEX)
      file(SHA256 ${dir}/${name}.bin sha256)
      string(JSON case SET "${case}" file "\"${name}.bin\"")
    endif()
    string(LENGTH "${hex}" length)
    math(EXPR length "${length} / 2")
    string(JSON case SET "${case}" length ${length})
    string(JSON case SET "${case}" hex "\"${hex}\"")
    string(JSON case SET "${case}" sha256 "\"${sha256}\"")
    string(JSON json SET "${json}" cases ${name} "${case}")
  endforeach()
  file(WRITE ${out} "${json}\n")
endfunction()
