# check_symbols_absent.cmake - run by CTest (cmake -P): the symbol table of FILE (nm -C, the
# local symbols of the archives linked into it included) must hold no function whose name
# (the last part of its qualified name) matches FORBID, a regular expression without
# anchors; NAMED says in the message what those functions are. A FILE without a symbol
# table fails: the check would otherwise pass on a stripped library.
get_filename_component(listing "${FILE}.nm.txt" NAME)
set(listing "${CMAKE_CURRENT_BINARY_DIR}/${listing}")
execute_process(COMMAND ${NM} -C ${FILE} OUTPUT_FILE ${listing} RESULT_VARIABLE rc)
file(STRINGS ${listing} symbols REGEX "^[0-9a-f ]+ [A-Za-z] ")
file(STRINGS ${listing} hits REGEX "^[0-9a-f ]+ [A-Za-z] ([^(]*::)?(${FORBID})\\(")
file(REMOVE ${listing})
list(LENGTH symbols count)
if(NOT rc EQUAL 0 OR count EQUAL 0)
  message(FATAL_ERROR "${FILE}: no symbol table to check (nm exit ${rc})")
endif()
if(hits)
  list(TRANSFORM hits REPLACE "^[0-9a-f ]+ [A-Za-z] " "")
  list(REMOVE_DUPLICATES hits)
  string(REPLACE ";" "\n  " shown "${hits}")
  message(FATAL_ERROR "${FILE} carries ${NAMED}:\n  ${shown}")
endif()
message(STATUS "${FILE}: ${count} symbols, none of them ${NAMED}")
