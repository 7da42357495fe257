# The C++ standard library headers, parsed once per set of compile flags and not once per
# source: the libraries and programs include one precompiled copy of the standard headers
# most of the tree includes (cmake/std_pch.h), shared between every target compiled with the
# same options and definitions (PRECOMPILE_HEADERS_REUSE_FROM one owner target per set,
# vtr_std_pch_<n>). Test programs that have GoogleTest's precompiled header keep it
# (cmake/VtrTestCode.cmake), and what links Qt, which brings flags of its own, goes without.
# Only standard headers go in: no code of the project, so a precompiled header brings into
# an object file nothing that its own source does not, and what links into a shared object
# stays what it was (the *_no_exit and *_no_server_loop checks). In an optimised build only
# test code at VTR_TEST_CODE_FLAGS uses it (below).
#
# Like the test programs' header, AUTO turns it on only where no compiler launcher is set (a
# compiler cache does not cache compiles that use a precompiled header); VTR_PCH ON or OFF
# says so outright. VTR_PCH_MIN_SOURCES is the fewest C++ sources (a unity build's units
# counted as one each) that a set of flags must have for its own precompiled copy (making
# one costs about as much as compiling six sources).

set(VTR_PCH AUTO CACHE STRING
  "Precompile the standard headers for the libraries and programs: ON, OFF or AUTO (on without a compiler launcher)")
set_property(CACHE VTR_PCH PROPERTY STRINGS AUTO ON OFF)
set(VTR_PCH_MIN_SOURCES 6 CACHE STRING
  "Fewest C++ sources that share one set of compile flags for them to get a precompiled header")
vtr_pch_setting(VTR_PCH "${VTR_PCH}" VTR_PCH_ON)
if(NOT VTR_PCH_MIN_SOURCES MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "VTR_PCH_MIN_SOURCES is a positive whole number, not \"${VTR_PCH_MIN_SOURCES}\"")
endif()

# The compile options and definitions that <target>'s sources get from the targets it links
# (their INTERFACE_COMPILE_OPTIONS and INTERFACE_COMPILE_DEFINITIONS, through every library it
# reaches); <qt_out> is TRUE when it reaches Qt, whose targets add flags of their own.
function(vtr_pch_inherited target out qt_out)
  set(found "")
  set(qt FALSE)
  set(seen "")
  vtr_linked_names(${target} queue)
  while(queue)
    list(POP_FRONT queue lib)
    # (Qt's targets are known only in the folders that look for Qt.)
    if(lib MATCHES "^Qt6::")
      set(qt TRUE)
      break()
    endif()
    if(lib IN_LIST seen OR NOT TARGET ${lib})
      continue()
    endif()
    list(APPEND seen ${lib})
    foreach(prop INTERFACE_COMPILE_OPTIONS INTERFACE_COMPILE_DEFINITIONS)
      get_target_property(values ${lib} ${prop})
      if(values)
        foreach(v ${values})
          list(APPEND found "${prop}=${v}")
        endforeach()
      endif()
    endforeach()
    get_target_property(imported ${lib} IMPORTED)
    if(NOT imported)
      vtr_linked_names(${lib} more)
      list(APPEND queue ${more})
    else()
      get_target_property(more ${lib} INTERFACE_LINK_LIBRARIES)
      if(more)
        list(APPEND queue ${more})
      endif()
    endif()
  endwhile()
  set(${out} "${found}" PARENT_SCOPE)
  set(${qt_out} ${qt} PARENT_SCOPE)
endfunction()

function(vtr_share_std_pch)
  if(NOT VTR_PCH_ON)
    return()
  endif()
  # Optimised code (-O2) compiles without it: GCC's warnings of the optimiser (-Warray-bounds,
  # -Wstringop-overflow) then report false alarms inside the standard headers that it
  # otherwise keeps quiet, as they are system headers. Test code there compiles at
  # VTR_TEST_CODE_FLAGS (-Og), which those warnings do not run at.
  set(optimised FALSE)
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    set(optimised TRUE)
  endif()
  set(test_code_unoptimised FALSE)
  if(VTR_TEST_CODE_FLAGS MATCHES "(^|;)-O[0g1]($|;)")
    set(test_code_unoptimised TRUE)
  endif()
  get_property(test_code GLOBAL PROPERTY VTR_TEST_TARGETS)
  vtr_compiled_targets_below(${PROJECT_SOURCE_DIR} all)
  set(keys "")
  foreach(t ${all})
    get_target_property(type ${t} TYPE)
    get_target_property(imported ${t} IMPORTED)
    get_target_property(own ${t} PRECOMPILE_HEADERS)
    get_target_property(reuse ${t} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(automoc ${t} AUTOMOC)
    if(imported OR own OR reuse OR automoc)
      continue()
    endif()
    if(optimised AND NOT (test_code_unoptimised AND t IN_LIST test_code))
      continue()
    endif()
    vtr_pch_inherited(${t} inherited qt)
    if(qt)
      continue()
    endif()
    # The C++ sources written by hand; generated ones (the scanner and parser) and other
    # languages compile without the header.
    vtr_target_source_paths(${t} written generated)
    set(cxx "")
    foreach(s ${written})
      if(s MATCHES "\\.(cpp|cc|cxx)$")
        list(APPEND cxx ${s})
      else()
        list(APPEND generated ${s})
      endif()
    endforeach()
    foreach(s ${generated})
      set_property(SOURCE ${s} TARGET_DIRECTORY ${t} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
    endforeach()
    if(NOT cxx)
      continue()
    endif()
    list(LENGTH cxx n)
    # A unity build compiles its sources in units (each test program as one).
    get_target_property(unity ${t} UNITY_BUILD)
    if(unity)
      get_target_property(batch ${t} UNITY_BUILD_BATCH_SIZE)
      if(batch GREATER 0)
        math(EXPR n "(${n} + ${batch} - 1) / ${batch}")
      else()
        set(n 1)
      endif()
    endif()
    # Everything that decides whether one precompiled copy serves another target: -fPIE for
    # programs and -fPIC for libraries, the options (the folder's, the build's test-code
    # flags, visibility, sanitizers), the definitions (the folder's and the target's) and
    # what the libraries it links pass on.
    if(type STREQUAL "EXECUTABLE")
      set(kind program)
    else()
      set(kind library)
    endif()
    get_target_property(opts ${t} COMPILE_OPTIONS)
    get_target_property(defs ${t} COMPILE_DEFINITIONS)
    get_property(dir_defs DIRECTORY ${src_dir} PROPERTY COMPILE_DEFINITIONS)
    foreach(v opts defs)
      if(NOT ${v})
        set(${v} "")
      endif()
    endforeach()
    set(key "${kind}|${opts}|${dir_defs}|${defs}|${inherited}")
    string(MD5 id "${key}")
    if(NOT id IN_LIST keys)
      list(APPEND keys ${id})
      set(kind_${id} ${kind})
      set(opts_${id} "${opts}")
      set(defs_${id} "${dir_defs};${defs}")
      set(inherited_${id} "${inherited}")
      set(users_${id} "")
      set(count_${id} 0)
    endif()
    list(APPEND users_${id} ${t})
    math(EXPR count_${id} "${count_${id}} + ${n}")
  endforeach()

  set(made 0)
  foreach(id ${keys})
    if(count_${id} LESS VTR_PCH_MIN_SOURCES)
      continue()
    endif()
    set(host vtr_std_pch_${made})
    math(EXPR made "${made} + 1")
    # The owner compiles as its users do: their options and definitions replace the top
    # folder's, and what their libraries pass on is set on it directly. It is never linked:
    # the owner of the programs' copy compiles for a program (-fPIE) all the same.
    add_library(${host} OBJECT EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/std_pch.cpp)
    set_property(TARGET ${host} PROPERTY COMPILE_OPTIONS "${opts_${id}}")
    if(kind_${id} STREQUAL "program")
      set_target_properties(${host} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
      set_property(TARGET ${host} APPEND PROPERTY COMPILE_OPTIONS ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
    endif()
    set_property(TARGET ${host} PROPERTY COMPILE_DEFINITIONS "${defs_${id}}")
    foreach(entry ${inherited_${id}})
      if(entry MATCHES "^INTERFACE_COMPILE_OPTIONS=(.*)$")
        set_property(TARGET ${host} APPEND PROPERTY COMPILE_OPTIONS "${CMAKE_MATCH_1}")
      elseif(entry MATCHES "^INTERFACE_COMPILE_DEFINITIONS=(.*)$")
        set_property(TARGET ${host} APPEND PROPERTY COMPILE_DEFINITIONS "${CMAKE_MATCH_1}")
      endif()
    endforeach()
    target_precompile_headers(${host} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/std_pch.h)
    foreach(t ${users_${id}})
      set_target_properties(${t} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${host})
    endforeach()
  endforeach()
endfunction()
