# What the whole build tree gets once every folder is read (sim/, the stand-ins for database
# products, aside: it knows nothing of the project's libraries):
# - each program (every executable) links vtr_util_program, the library of what ends a
#   program (the exit hook, the checked allocators, the option parser); no shared object does;
# - each test program (an executable named *_tests) links vtr_testing, what the tests share
#   (src/platform/testing: log capture, free ports, waits, the /proc reader, the scripted
#   ICMP echo, the private network);
# - every shared object runs inside an application's process (the ODBC driver and its dialog
#   module, the Java bridges, the QELM probe of the tests): each gets a CTest case,
#   <name>_no_exit, that fails when something that ends the process reaches it
#   (cmake/check_no_exit.cmake);
# - with VTR_FUZZ (the clang build of CI) every fuzz target also waits for every library, so
#   that the clang lock analysis (-Werror=thread-safety) sees all the code and not only what
#   the fuzz targets link (those no fuzz target links compile for the analysis alone, without
#   instrumentation).

# The targets of a folder and of the folders below it, by kind: <out>_EXECUTABLE,
# <out>_STATIC_LIBRARY, <out>_SHARED_LIBRARY, <out>_MODULE_LIBRARY.
set(vtr_kinds EXECUTABLE STATIC_LIBRARY SHARED_LIBRARY MODULE_LIBRARY)
function(vtr_targets_of dir out)
  foreach(kind ${vtr_kinds})
    set(found_${kind} "")
  endforeach()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    list(APPEND found_${type} ${t})
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    if(sub MATCHES "^${PROJECT_SOURCE_DIR}/sim(/|$)")
      continue()
    endif()
    vtr_targets_of(${sub} more)
    foreach(kind ${vtr_kinds})
      list(APPEND found_${kind} ${more_${kind}})
    endforeach()
  endforeach()
  foreach(kind ${vtr_kinds})
    set(${out}_${kind} ${found_${kind}} PARENT_SCOPE)
  endforeach()
endfunction()

vtr_targets_of(${PROJECT_SOURCE_DIR} vtr_all)

foreach(p ${vtr_all_EXECUTABLE})
  if(p MATCHES "_tests$" AND TARGET vtr_testing)
    target_link_libraries(${p} PRIVATE vtr_testing)
  endif()
  target_link_libraries(${p} PRIVATE vtr_util_program)
endforeach()
# The libraries of programs that call it themselves (start-up, option parsing, exit on a fatal
# error) say so, so that it follows them on the link line.
foreach(lib vtr_agent_main vtr_broker_core vtr_jdbc_agent vtr_drv_oracle vtr_drv_tsql)
  if(TARGET ${lib})
    target_link_libraries(${lib} PUBLIC vtr_util_program)
  endif()
endforeach()

foreach(lib ${vtr_all_SHARED_LIBRARY} ${vtr_all_MODULE_LIBRARY})
  add_test(NAME ${lib}_no_exit
           COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DFILE=$<TARGET_FILE:${lib}>
                   -DPROGRAM_LIB=$<TARGET_FILE:vtr_util_program>
                   -P ${PROJECT_SOURCE_DIR}/cmake/check_no_exit.cmake)
endforeach()

if(VTR_FUZZ)
  # The libraries some fuzz target links, directly or through the libraries it links.
  set(fuzz_reach "")
  set(queue "")
  foreach(p ${vtr_all_EXECUTABLE})
    if(p MATCHES "_fuzz$")
      list(APPEND queue ${p})
    endif()
  endforeach()
  while(queue)
    list(POP_FRONT queue t)
    foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(libs ${t} ${prop})
      if(NOT libs)
        continue()
      endif()
      # Plain names and those inside generator expressions ($<LINK_ONLY:a>).
      string(REGEX MATCHALL "[A-Za-z0-9_.+:-]+" words "${libs}")
      foreach(w ${words})
        if(TARGET ${w} AND NOT w IN_LIST fuzz_reach)
          list(APPEND fuzz_reach ${w})
          get_target_property(imported ${w} IMPORTED)
          if(NOT imported)
            list(APPEND queue ${w})
          endif()
        endif()
      endforeach()
    endforeach()
  endwhile()
  # The others are compiled only for the lock analysis: no sanitizer, coverage or debug
  # information, which nothing of this build would run or read.
  foreach(lib ${vtr_all_STATIC_LIBRARY})
    if(NOT lib IN_LIST fuzz_reach)
      target_compile_options(${lib} PRIVATE -fno-sanitize=all -g0)
    endif()
  endforeach()
  add_custom_target(vtr_every_library)
  add_dependencies(vtr_every_library ${vtr_all_STATIC_LIBRARY})
  foreach(p ${vtr_all_EXECUTABLE})
    if(p MATCHES "_fuzz$")
      add_dependencies(${p} vtr_every_library)
    endif()
  endforeach()
endif()
