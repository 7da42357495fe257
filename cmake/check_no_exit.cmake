# check_no_exit.cmake - run by CTest (cmake -P): FILE, a shared object that runs inside an
# application's process, must hold nothing that ends that process. It fails when the
# object's symbol table (nm; the dynamic one when it is stripped) has
#   - an undefined reference to exit, _exit, _Exit, quick_exit or abort, or
#   - a definition of any function or variable that PROGRAM_LIB itself defines, inline code
#     of the headers aside (vtr_util_program: ProgramExit, the checked allocators
#     ut_Calloc/ut_Realloc/ut_StrDup, the option parser and its usage exit...).
foreach(v NM FILE PROGRAM_LIB)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "check_no_exit.cmake needs -D${v}=")
  endif()
endforeach()

execute_process(COMMAND ${NM} --defined-only -g ${PROGRAM_LIB} OUTPUT_VARIABLE out
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm ${PROGRAM_LIB} failed: ${err}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(count 0)
foreach(line ${lines})
  if(line MATCHES "^[0-9a-fA-F]+ [TDBR] (.+)$")  # its own definitions, not inline code
    set("exiting_${CMAKE_MATCH_1}" 1)
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${PROGRAM_LIB} defines no names: nothing to check against")
endif()

execute_process(COMMAND ${NM} ${FILE} OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR out STREQUAL "")
  execute_process(COMMAND ${NM} -D ${FILE} OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_VARIABLE err)
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm ${FILE} failed: ${err}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(bad "")
foreach(line ${lines})
  if(line MATCHES "^ *[Uw] ([^@ ]+)")
    if(CMAKE_MATCH_1 MATCHES "^(exit|_exit|_Exit|quick_exit|abort)$")
      list(APPEND bad "calls ${CMAKE_MATCH_1}")
    endif()
  elseif(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] ([^@ ]+)")
    if(DEFINED "exiting_${CMAKE_MATCH_1}")
      list(APPEND bad "holds ${CMAKE_MATCH_1}")
    endif()
  endif()
endforeach()
if(bad)
  list(REMOVE_DUPLICATES bad)
  string(REPLACE ";" "\n  " shown "${bad}")
  message(FATAL_ERROR "${FILE} can end its host process (c++filt reads the names):\n  ${shown}")
endif()
message(STATUS "${FILE}: no exit, no abort, none of the ${count} names of ${PROGRAM_LIB}")
