# check_exports.cmake - run by CTest (cmake -P): the defined dynamic symbols of FILE (nm -D
# --defined-only) must hold no SQL* name and no name of namespace vtr; with ALLOW (a
# regular expression) every name must match it, the linker's own markers aside.
execute_process(COMMAND ${NM} -D --defined-only ${FILE} OUTPUT_VARIABLE out
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm -D ${FILE} failed: ${err}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(bad "")
set(count 0)
foreach(line ${lines})
  string(REGEX REPLACE "^.* " "" name "${line}")
  if(name STREQUAL "")
    continue()
  endif()
  math(EXPR count "${count} + 1")
  if(name MATCHES "^SQL" OR name MATCHES "3vtr")
    list(APPEND bad "${name}")
  elseif(ALLOW AND NOT name MATCHES "${ALLOW}"
         AND NOT name MATCHES "^(_init|_fini|_edata|_end|__bss_start|_IO_stdin_used)$")
    list(APPEND bad "${name}")
  endif()
endforeach()
if(bad)
  string(REPLACE ";" "\n  " shown "${bad}")
  message(FATAL_ERROR "${FILE} exports names it must keep to itself:\n  ${shown}")
endif()
message(STATUS "${FILE}: ${count} dynamic symbols, none of them SQL* or internal")
