# The static libraries that no shared object links compile in units of several sources
# (CMake's unity build): the sources of one unit share one parse of the project's and the
# standard headers, which takes much of the compile time of such a library in every build.
# What a shared or loadable object links, directly or through other libraries (the driver,
# its dialogs, the bridges, and every library they reach), compiles file by file: a unit's
# object file is linked whole or not at all, so merging would bring into the shared object
# what its sources do not use (the program helpers that exit, the server loop; the *_no_exit
# and *_no_server_loop checks). Test programs are one unit each already
# (VTR_TEST_UNITY, cmake/VtrTestCode.cmake).
#
# The sources of one library therefore keep distinct names at file scope, as the test
# programs' files do (a helper in an anonymous namespace is named for its file when two
# files of one library need one). Generated sources (the scanner and parser) compile alone,
# and the libraries that Qt's moc runs over keep their own build.
# VTR_UNITY OFF compiles every library file by file; VTR_UNITY_BATCH_SIZE is the most
# sources in one unit (more saves more, fewer keeps a one-file change's rebuild short and
# the build's units spread over the cores).

option(VTR_UNITY "Compile the static libraries that no shared object links in units of several sources" ON)
set(VTR_UNITY_BATCH_SIZE 8 CACHE STRING
  "Most sources in one unit of a library's unity build (VTR_UNITY)")
if(NOT VTR_UNITY_BATCH_SIZE MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "VTR_UNITY_BATCH_SIZE is a positive whole number, not \"${VTR_UNITY_BATCH_SIZE}\"")
endif()

function(vtr_unity_libraries)
  if(NOT VTR_UNITY)
    return()
  endif()
  vtr_compiled_targets_below(${PROJECT_SOURCE_DIR} all)

  # Every library that a shared or loadable object reaches through its links.
  vtr_targets_of_type("${all}" "^(SHARED_LIBRARY|MODULE_LIBRARY)$" shared)
  vtr_reached_targets("${shared}" FALSE shared_reach)

  foreach(t ${all})
    get_target_property(type ${t} TYPE)
    get_target_property(automoc ${t} AUTOMOC)
    get_target_property(unity ${t} UNITY_BUILD)
    if(NOT type STREQUAL "STATIC_LIBRARY" OR t IN_LIST shared_reach OR automoc OR unity)
      continue()
    endif()
    vtr_target_source_paths(${t} written generated)
    foreach(s ${generated})
      set_property(SOURCE ${s} TARGET_DIRECTORY ${t} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
    endforeach()
    set(n 0)
    foreach(s ${written})
      if(s MATCHES "\\.(cpp|cc|cxx|c)$")
        math(EXPR n "${n} + 1")
      endif()
    endforeach()
    # One source gains nothing from a unit of its own.
    if(n LESS 2)
      continue()
    endif()
    set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VTR_UNITY_BATCH_SIZE})
  endforeach()
endfunction()
