# The linker launcher of the link probes: given the link command that CMake made for the probe
# program, links it once per candidate in CANDIDATES (each one's options appended, its output
# and log in DIR), all side by side, and always succeeds; the configure step judges each.
# cmake -DCANDIDATES=<file> -P linker-launcher.cmake -- <link command...>
# cmake -DOUT=<program> -P linker-launcher.cmake -- <link command...>: one link, its status and
#   output in OUT.log
cmake_minimum_required(VERSION 3.25)
set(command "")
set(i 0)
set(past OFF)
while(i LESS CMAKE_ARGC)
  if(past)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(past ON)
  endif()
  math(EXPR i "${i} + 1")
endwhile()

if(DEFINED OUT)
  execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
  file(WRITE ${OUT}.log "${status}\n${log}")
  return()
endif()

include(${CANDIDATES})
list(FIND command "-o" at)
math(EXPR at "${at} + 1")
set(links "")
foreach(name IN LISTS names)
  set(link ${command})
  list(REMOVE_AT link ${at})
  list(INSERT link ${at} ${DIR}/${name})
  list(APPEND links COMMAND ${CMAKE_COMMAND} -DOUT=${DIR}/${name} -P ${CMAKE_CURRENT_LIST_FILE} --
    ${link} ${options_${name}})
endforeach()
# The commands of one execute_process run at the same time.
execute_process(${links})
