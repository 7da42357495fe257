# How much debug information the optimised build's objects carry (included at the end of the
# top CMakeLists, once every folder has made its targets, after test code has its flags).
#
# The types in the debug information are read by one kind of test, the *_one_definition
# checks (tests/ci): the programs and libraries they read (the global property
# VTR_DEBUG_TYPES_READ, which tests/ci fills) and every library those link keep the build
# type's full -g. In a RelWithDebInfo build everything else compiles with line tables only
# (-g1): assertion messages and stack traces still name function, file and line, while the
# compiler no longer describes every type and variable of -O2 code, which no test reads (a
# tenth to a quarter of such a source's compile time). Test code there already has its own
# flags (VTR_TEST_CODE_FLAGS, cmake/VtrTestCode.cmake) and is left as it is. The sanitizer
# build (Debug) keeps -g everywhere: at -O0 and -O1 the types cost next to nothing to write.
# VTR_DEBUG_LINES_ONLY OFF keeps full -g everywhere (for a debugger session on such code).

option(VTR_DEBUG_LINES_ONLY
  "In RelWithDebInfo, line tables only (-g1) for the code whose types no test reads; OFF keeps -g" ON)

function(vtr_limit_debug_info)
  if(NOT VTR_DEBUG_LINES_ONLY OR NOT CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    return()
  endif()
  get_property(readers GLOBAL PROPERTY VTR_DEBUG_TYPES_READ)
  # What the readers are made of: themselves and every target they link.
  vtr_reached_targets("${readers}" TRUE keep)

  get_property(test_code GLOBAL PROPERTY VTR_TEST_TARGETS)
  vtr_compiled_targets_below(${PROJECT_SOURCE_DIR} all)
  set(limited "")
  foreach(t ${all})
    if(t IN_LIST keep OR (VTR_TEST_CODE_FLAGS AND t IN_LIST test_code))
      continue()
    endif()
    set_property(TARGET ${t} APPEND PROPERTY COMPILE_OPTIONS -g1)
    list(APPEND limited ${t})
  endforeach()

  # A precompiled header serves only compiles with its own level of debug information: a
  # reader that shared one with code now at -g1 parses the header itself.
  foreach(t ${all})
    get_target_property(host ${t} PRECOMPILE_HEADERS_REUSE_FROM)
    if(NOT host)
      continue()
    endif()
    set(a FALSE)
    set(b FALSE)
    if(t IN_LIST limited)
      set(a TRUE)
    endif()
    if(host IN_LIST limited)
      set(b TRUE)
    endif()
    if(NOT a STREQUAL b)
      set_property(TARGET ${t} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM)
    endif()
  endforeach()
endfunction()
