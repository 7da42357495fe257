# Fixture templates: stand-in databases made once at build time from their scripts, which a
# test copies (sim/testing/fixture.h, FreshRoot) in place of loading them itself.
#
#   vtr_sim_fixture(NAME <n> FACE <face> DB <db> SCRIPTS <files...> [DB <db> SCRIPTS <files...>]...)
#     runs vtrsimload --face <face> for each script, in order, into the root
#     ${CMAKE_BINARY_DIR}/simfix/<n> (one root may hold several databases of the face).
#   vtr_sqlite_fixture(NAME <n> FILE <file> SCRIPTS <files...>)
#     runs each script with the sqlite3 shell into ${CMAKE_BINARY_DIR}/simfix/<n>/<file>.
#
# Each makes the target simfix_<n> (part of ALL). A test program that copies templates names
# them: vtr_use_fixtures(<target> <names...>) makes it depend on them and gives it the
# compile definition VTR_SIMFIX_DIR, the folder of the templates in this build.
#
# A template is remade whole whenever a script or the loader changes (a stamp beside the
# folder depends on them): it is made in a scratch folder and moved in place only when every
# script loaded and no file is left open (no -wal, -shm or -journal file: the loader has
# closed its databases and the WAL was checkpointed), so a test never copies a half-made or
# stale one. The loader writes without fsync: a lost template is made again, never repaired.
# Its files are left without write permission, so that a test that opens the template
# itself in place of a copy fails at once (for any user but root, whom modes do not stop);
# FreshRoot gives the copy's files back to their owner for writing.

set(VTR_SIMFIX_DIR ${CMAKE_BINARY_DIR}/simfix)
set(VTR_FIXTURE_MAKER ${CMAKE_CURRENT_LIST_DIR}/VtrMakeFixture.cmake)

# The rule behind both forms: <loads> is a list of <db> <script> pairs, given to the maker
# as its arguments.
function(_vtr_fixture_rule name kind tool loads deps)
  if(NOT name MATCHES "^[A-Za-z0-9_]+$")
    message(FATAL_ERROR "fixture name '${name}': letters, digits and _ only")
  endif()
  if(TARGET simfix_${name})
    message(FATAL_ERROR "fixture ${name} is defined twice")
  endif()
  set(stamp ${VTR_SIMFIX_DIR}/${name}.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DKIND=${kind} "-DTOOL=${tool}" "-DFACE=${ARGN}"
            -DOUT=${VTR_SIMFIX_DIR}/${name} -DSTAMP=${stamp}
            -P ${VTR_FIXTURE_MAKER} ${loads}
    DEPENDS ${deps} ${VTR_FIXTURE_MAKER}
    COMMENT "Making fixture template ${name}"
    VERBATIM)
  add_custom_target(simfix_${name} ALL DEPENDS ${stamp})
endfunction()

# The scripts as absolute paths (relative ones are in the calling folder).
function(_vtr_fixture_scripts out)
  set(r "")
  foreach(s ${ARGN})
    get_filename_component(a ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND r ${a})
  endforeach()
  set(${out} ${r} PARENT_SCOPE)
endfunction()

function(vtr_sim_fixture)
  # NAME and FACE once, then groups of DB <db> SCRIPTS <files...>.
  set(name "")
  set(face "")
  set(db "")
  set(loads "")
  set(scripts "")
  set(mode "")
  foreach(a ${ARGN})
    if(a STREQUAL "NAME" OR a STREQUAL "FACE" OR a STREQUAL "DB" OR a STREQUAL "SCRIPTS")
      set(mode ${a})
    elseif(mode STREQUAL "NAME")
      set(name ${a})
    elseif(mode STREQUAL "FACE")
      set(face ${a})
    elseif(mode STREQUAL "DB")
      set(db ${a})
    elseif(mode STREQUAL "SCRIPTS" AND NOT db STREQUAL "")
      _vtr_fixture_scripts(s ${a})
      list(APPEND loads ${db} ${s})
      list(APPEND scripts ${s})
    else()
      message(FATAL_ERROR "vtr_sim_fixture: unexpected '${a}' "
                          "(NAME <n> FACE <face> DB <db> SCRIPTS <files...> ...)")
    endif()
  endforeach()
  if(name STREQUAL "" OR face STREQUAL "" OR loads STREQUAL "")
    message(FATAL_ERROR "vtr_sim_fixture: NAME, FACE and at least one DB with SCRIPTS are needed")
  endif()
  _vtr_fixture_rule(${name} sim $<TARGET_FILE:vtrsimload> "${loads}"
                    "vtrsimload;$<TARGET_FILE:vtrsimload>;${scripts}" ${face})
endfunction()

function(vtr_sqlite_fixture)
  cmake_parse_arguments(F "" "NAME;FILE" "SCRIPTS" ${ARGN})
  if(NOT F_NAME OR NOT F_FILE OR NOT F_SCRIPTS OR F_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vtr_sqlite_fixture: NAME <n> FILE <file> SCRIPTS <files...>")
  endif()
  if(NOT F_FILE MATCHES "^[A-Za-z0-9_.-]+$")
    message(FATAL_ERROR "vtr_sqlite_fixture: FILE is a plain file name, got '${F_FILE}'")
  endif()
  find_program(VTR_SQLITE3 sqlite3)
  if(NOT VTR_SQLITE3)
    message(FATAL_ERROR "the sqlite3 shell is missing (scripts/setup installs it)")
  endif()
  _vtr_fixture_scripts(scripts ${F_SCRIPTS})
  set(loads "")
  foreach(s ${scripts})
    list(APPEND loads ${F_FILE} ${s})
  endforeach()
  _vtr_fixture_rule(${F_NAME} sqlite ${VTR_SQLITE3} "${loads}" "${scripts}")
endfunction()

# vtr_use_fixtures(<target> <names...>): the target's tests copy these templates.
function(vtr_use_fixtures target)
  target_compile_definitions(${target} PRIVATE VTR_SIMFIX_DIR="${VTR_SIMFIX_DIR}")
  foreach(n ${ARGN})
    add_dependencies(${target} simfix_${n})
  endforeach()
endfunction()
