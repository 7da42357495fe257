# Makes one fixture template (run by the rule of cmake/VtrFixtures.cmake):
#   cmake -DKIND=sim|sqlite -DTOOL=<loader or sqlite3> [-DFACE=<face>] -DOUT=<folder>
#         -DSTAMP=<file> -P VtrMakeFixture.cmake <db> <script> [<db> <script>]...
# KIND sim runs "TOOL --face FACE <root> <db> <script>"; KIND sqlite runs the sqlite3 shell on
# <root>/<db> with each script as its input. The template is made whole in a scratch folder
# and takes OUT's place only when every script loaded and no database file is still open.
cmake_minimum_required(VERSION 3.25)

foreach(v KIND TOOL OUT STAMP)
  if(NOT DEFINED ${v} OR "${${v}}" STREQUAL "")
    message(FATAL_ERROR "VtrMakeFixture: ${v} is not set")
  endif()
endforeach()

# The <db> <script> pairs: the arguments after the script's own name.
set(loads "")
set(after_p FALSE)
set(past_script FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  set(a "${CMAKE_ARGV${i}}")
  if(past_script)
    list(APPEND loads "${a}")
  elseif(after_p)
    set(past_script TRUE)
  elseif(a STREQUAL "-P")
    set(after_p TRUE)
  endif()
endforeach()
list(LENGTH loads n)
math(EXPR odd "${n} % 2")
if(n EQUAL 0 OR odd)
  message(FATAL_ERROR "VtrMakeFixture: expected <db> <script> pairs, got '${loads}'")
endif()

get_filename_component(name "${OUT}" NAME)
set(scratch "${OUT}.new")
# The old template goes first: after a failed load there is none, never a stale one.
file(REMOVE "${STAMP}")
file(REMOVE_RECURSE "${scratch}" "${OUT}")

function(fail why)
  file(REMOVE_RECURSE "${scratch}")
  message(FATAL_ERROR "fixture template ${name}: ${why}")
endfunction()

if(KIND STREQUAL "sqlite")
  file(MAKE_DIRECTORY "${scratch}")
elseif(NOT KIND STREQUAL "sim")
  fail("unknown kind ${KIND}")
endif()

math(EXPR pairs "${n} / 2 - 1")
foreach(k RANGE ${pairs})
  math(EXPR di "${k} * 2")
  math(EXPR si "${k} * 2 + 1")
  list(GET loads ${di} db)
  list(GET loads ${si} script)
  if(KIND STREQUAL "sim")
    execute_process(COMMAND "${TOOL}" --face "${FACE}" "${scratch}" "${db}" "${script}"
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  else()
    # No fsync for a file that is made again when lost; -bail stops at the first error.
    execute_process(COMMAND "${TOOL}" -bail -batch -cmd "PRAGMA synchronous = OFF"
                            "${scratch}/${db}"
                    INPUT_FILE "${script}"
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  endif()
  if(NOT rc EQUAL 0)
    fail("${TOOL} failed (${rc}) on ${script} for ${db}: ${err}${out}")
  endif()
endforeach()

# Complete only once every database file is closed: SQLite removes a WAL (checkpointed), its
# index and a rollback journal when the last connection closes.
file(GLOB_RECURSE open_files "${scratch}/*-wal" "${scratch}/*-shm" "${scratch}/*-journal")
if(open_files)
  fail("database files were left open: ${open_files}")
endif()

# Read-only, so that a test that writes into the template in place of its copy fails.
execute_process(COMMAND find "${scratch}" -type f -exec chmod a-w {} +
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  fail("cannot make its files read-only")
endif()

file(RENAME "${scratch}" "${OUT}")
file(TOUCH "${STAMP}")
