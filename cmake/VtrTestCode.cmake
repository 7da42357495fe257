# Which targets are test code, and the compile flags test code gets (included at the end of
# the top CMakeLists, once every folder has made its targets).
#
# Test code is every target that links GoogleTest or Qt's test library (directly or through
# a library's interface), the libraries of fakes and fixtures (named by
# VTR_TEST_LIBRARY_NAMES: vtr_fake*, *_testing), and every target that links test code (the
# test programs' helpers such as test_agent). The targets found are listed in the global
# property VTR_TEST_TARGETS.
#
# In RelWithDebInfo, test code compiles at -Og with line tables only (-g1): the code under
# test keeps the build type's -O2 -g, while the test sources, most of them heavy with
# GoogleTest's templates, build in far less time. Assertion messages, stack traces and
# sanitizer reports still name file and line. VTR_TEST_CODE_FLAGS (a cache entry) changes
# or, set empty, drops these flags.

set(VTR_TEST_CODE_FLAGS "-Og;-g1" CACHE STRING
  "Compile options of test code in RelWithDebInfo builds (empty: the build type's own)")

set(VTR_TEST_LIBRARY_NAMES "^vtr_fake|_testing$")

# Each test program compiles as one unit (CMake's unity build): its test files share one parse
# of the project's headers and one copy of the GoogleTest templates they instantiate, which
# takes about a third off the test code's compile time in both builds. The files of one test
# program therefore keep distinct names at file scope (a helper in an anonymous namespace is
# named for its file when two files need one). OFF compiles each file alone.
option(VTR_TEST_UNITY "Compile each test program's sources as one unit" ON)

# GoogleTest's header is parsed once per build, not once per test source: one precompiled
# copy (target vtr_test_pch) that every test program reuses. A compiler cache does not
# cache compiles that use it (ccache only with CCACHE_SLOPPINESS=pch_defines,time_macros),
# so AUTO turns it on only where no compiler launcher is set (the fresh builds of
# scripts/test and CI); a build over ccache keeps its cache hits instead.
set(VTR_TEST_PCH AUTO CACHE STRING
  "Precompile GoogleTest's header for the test programs: ON, OFF or AUTO (on without a compiler launcher)")
set_property(CACHE VTR_TEST_PCH PROPERTY STRINGS AUTO ON OFF)

# Whether a precompiled-header setting (<value>: ON, OFF or AUTO) is on: AUTO is on where no
# compiler launcher is set. Anything else is a configure error naming <name>.
function(vtr_pch_setting name value out)
  if(value STREQUAL "AUTO")
    if(CMAKE_CXX_COMPILER_LAUNCHER)
      set(on FALSE)
    else()
      set(on TRUE)
    endif()
  elseif(value MATCHES "^(ON|OFF)$")
    set(on ${value})
  else()
    message(FATAL_ERROR "${name} is AUTO, ON or OFF, not \"${value}\"")
  endif()
  set(${out} ${on} PARENT_SCOPE)
endfunction()
vtr_pch_setting(VTR_TEST_PCH "${VTR_TEST_PCH}" VTR_TEST_PCH_ON)

# Every target made in <dir> and the folders below it.
function(vtr_targets_below dir out)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    vtr_targets_below(${sub} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The targets of <targets> whose TYPE matches <types> (a regular expression).
function(vtr_targets_of_type targets types out)
  set(found "")
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type MATCHES "${types}")
      list(APPEND found ${t})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The targets made in <dir> and below that compile sources (programs and libraries).
function(vtr_compiled_targets_below dir out)
  vtr_targets_below(${dir} all)
  vtr_targets_of_type("${all}"
    "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$" found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The names a target links (its own and its interface's), with the targets named inside
# generator expressions ($<LINK_ONLY:a>, $<LINK_LIBRARY:WHOLE_ARCHIVE,a>).
function(vtr_linked_names target out)
  set(names "")
  foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(libs ${target} ${prop})
    if(NOT libs)
      continue()
    endif()
    foreach(lib ${libs})
      if(lib MATCHES "\\$<")
        string(REGEX MATCHALL "[A-Za-z0-9_.+:-]+" words "${lib}")
        foreach(w ${words})
          if(TARGET ${w})
            list(APPEND names ${w})
          endif()
        endforeach()
      else()
        list(APPEND names ${lib})
      endif()
    endforeach()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# The targets of the project that <targets> link, directly or through other libraries,
# <targets> themselves included when <with_self> is TRUE (imported targets left out).
function(vtr_reached_targets targets with_self out)
  set(queue "")
  if(with_self)
    set(queue ${targets})
  else()
    foreach(t ${targets})
      vtr_linked_names(${t} more)
      list(APPEND queue ${more})
    endforeach()
  endif()
  set(found "")
  while(queue)
    list(POP_FRONT queue t)
    if(t IN_LIST found OR NOT TARGET ${t})
      continue()
    endif()
    get_target_property(imported ${t} IMPORTED)
    if(imported)
      continue()
    endif()
    list(APPEND found ${t})
    vtr_linked_names(${t} more)
    list(APPEND queue ${more})
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The sources of <target> as full paths (those named inside generator expressions left out):
# <written_out> those written by hand, <generated_out> those made by the build (the scanner
# and parser).
function(vtr_target_source_paths target written_out generated_out)
  get_target_property(srcs ${target} SOURCES)
  get_target_property(src_dir ${target} SOURCE_DIR)
  set(written "")
  set(made "")
  foreach(s ${srcs})
    if(s MATCHES "\\$<")
      continue()
    endif()
    if(NOT IS_ABSOLUTE ${s})
      set(s ${src_dir}/${s})
    endif()
    get_source_file_property(generated ${s} TARGET_DIRECTORY ${target} GENERATED)
    if(generated)
      list(APPEND made ${s})
    else()
      list(APPEND written ${s})
    endif()
  endforeach()
  set(${written_out} ${written} PARENT_SCOPE)
  set(${generated_out} ${made} PARENT_SCOPE)
endfunction()

function(vtr_mark_test_code)
  vtr_compiled_targets_below(${PROJECT_SOURCE_DIR} buildable)
  foreach(t ${buildable})
    get_target_property(type_${t} ${t} TYPE)
    vtr_linked_names(${t} links_${t})
  endforeach()

  # Test code from the top: what links the test frameworks, then what links test code.
  set(tests "")
  foreach(t ${buildable})
    foreach(lib ${links_${t}})
      if(lib MATCHES "^(GTest::|Qt6::Test$)")
        list(APPEND tests ${t})
        break()
      endif()
    endforeach()
    if(t MATCHES "${VTR_TEST_LIBRARY_NAMES}" AND NOT t IN_LIST tests)
      list(APPEND tests ${t})
    endif()
  endforeach()
  # Then, until nothing changes: a target that links test code is test code.
  set(changed TRUE)
  while(changed)
    set(changed FALSE)
    foreach(t ${buildable})
      if(t IN_LIST tests)
        continue()
      endif()
      foreach(lib ${links_${t}})
        if(lib IN_LIST tests)
          list(APPEND tests ${t})
          set(changed TRUE)
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()

  # The test programs that include GoogleTest's header from the one precompiled copy: those
  # that link it themselves, less those whose flags differ from the copy's (what links Qt,
  # even through a library, compiles with -fPIC).
  set(pch_users "")
  if(VTR_TEST_PCH_ON)
    foreach(t ${tests})
      if(NOT type_${t} STREQUAL "EXECUTABLE" OR NOT "GTest::gtest" IN_LIST links_${t})
        continue()
      endif()
      # What the program links, through the project's libraries.
      set(reach ${links_${t}})
      set(qt FALSE)
      while(reach)
        list(POP_FRONT reach lib)
        if(lib MATCHES "^Qt6::")
          set(qt TRUE)
          break()
        endif()
        if(DEFINED links_${lib} AND NOT seen_${t}_${lib})
          set(seen_${t}_${lib} TRUE)
          list(APPEND reach ${links_${lib}})
        endif()
      endwhile()
      if(NOT qt)
        list(APPEND pch_users ${t})
      endif()
    endforeach()
    if(pch_users)
      add_executable(vtr_test_pch EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp)
      target_link_libraries(vtr_test_pch PRIVATE GTest::gtest GTest::gtest_main pthread)
      target_precompile_headers(vtr_test_pch PRIVATE <gtest/gtest.h>)
      list(APPEND tests vtr_test_pch)
      foreach(t ${pch_users})
        set_target_properties(${t} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM vtr_test_pch)
      endforeach()
    endif()
  endif()

  list(SORT tests)
  set_property(GLOBAL PROPERTY VTR_TEST_TARGETS ${tests})
  if(VTR_TEST_UNITY)
    # Only the test programs: the libraries of fakes and fixtures compile as usual.
    foreach(t ${tests})
      if(type_${t} STREQUAL "EXECUTABLE")
        set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
      endif()
    endforeach()
  endif()
  # In the sanitizer build the test programs compile at the build type's -O0 also in a folder
  # that optimises its libraries (sim/ builds its stand-ins at -O1 there): the code under test
  # keeps its level, and the test sources, instrumented, compile in a third of the time.
  if(VTR_SANITIZE)
    foreach(t ${tests})
      if(type_${t} STREQUAL "EXECUTABLE")
        set_property(TARGET ${t} APPEND PROPERTY COMPILE_OPTIONS $<$<CONFIG:Debug>:-O0>)
      endif()
    endforeach()
  endif()
  if(VTR_TEST_CODE_FLAGS)
    set(flags "")
    foreach(flag ${VTR_TEST_CODE_FLAGS})
      list(APPEND flags "$<$<CONFIG:RelWithDebInfo>:${flag}>")
    endforeach()
    foreach(t ${tests})
      set_property(TARGET ${t} APPEND PROPERTY COMPILE_OPTIONS ${flags})
    endforeach()
  endif()
endfunction()
