# galvorenthimbrax_glob_dir(VAR DIR): DIR written as a glob that matches DIR alone, each [, ] * and
# ? in brackets of its own, for file(GLOB) under a path that may hold them (a user's build path).
function(galvorenthimbrax_glob_dir var dir)
  string(REGEX REPLACE "([][*?])" "[\\1]" dir "${dir}")
  set(${var} "${dir}" PARENT_SCOPE)
endfunction()
