# The files git tracks in a tree, copied as they are there, for the source package and its check.

# galvorenthimbrax_copy_tracked(VAR GIT SOURCE DESTINATION): copies each file that git tracks in
# SOURCE to the same path under DESTINATION (one deleted from the tree is not copied), and sets
# VAR to the paths git tracks, the deleted among them; NOTFOUND, copying nothing, where SOURCE is
# no git checkout.
function(galvorenthimbrax_copy_tracked var git source destination)
  execute_process(COMMAND ${git} -c core.quotePath=false ls-files WORKING_DIRECTORY "${source}"
    OUTPUT_VARIABLE tracked RESULT_VARIABLE status ERROR_VARIABLE error)
  if(status AND EXISTS "${source}/.git")
    message(FATAL_ERROR "git cannot list the files it tracks in ${source}: ${error}")
  elseif(status OR NOT tracked)
    set(${var} NOTFOUND PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "\n$" "" tracked "${tracked}")
  string(REPLACE "\n" ";" tracked "${tracked}")
  foreach(file IN LISTS tracked)
    if(file MATCHES "^\"|;")
      message(FATAL_ERROR "A copy of the tracked files cannot name ${file}")
    endif()
    if(EXISTS "${source}/${file}" OR IS_SYMLINK "${source}/${file}")
      get_filename_component(directory "${destination}/${file}" DIRECTORY)
      file(COPY "${source}/${file}" DESTINATION "${directory}")
    endif()
  endforeach()
  set(${var} "${tracked}" PARENT_SCOPE)
endfunction()
