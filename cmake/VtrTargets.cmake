# Helpers shared by every folder's CMakeLists: unit-test executables and fuzz targets.

# vtr_add_tests(<name> SOURCES <files...> LIBS <libs...>)
# One GoogleTest executable per folder; every TEST becomes a CTest case.
function(vtr_add_tests name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main pthread)
  target_compile_definitions(${name} PRIVATE VTR_TEST_SRCDIR="${CMAKE_CURRENT_SOURCE_DIR}"
                                             VTR_TEST_BINDIR="${CMAKE_CURRENT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# The replay driver of the fuzz targets in a build without libFuzzer, compiled once for all
# of them (made here, at the top, so that it has the build's own compile options).
if(NOT VTR_FUZZ)
  add_library(vtr_fuzz_replay OBJECT ${CMAKE_CURRENT_LIST_DIR}/fuzz_main.cpp)
endif()

# vtr_add_fuzzer(<name> SOURCES <files...> LIBS <libs...> [CORPUS <dir>])
# The source defines LLVMFuzzerTestOneInput. With VTR_FUZZ (clang) it becomes a libFuzzer
# binary; otherwise it links with a small driver that replays the seed corpus and a
# bounded run of pseudo-random inputs, registered as a CTest case, so the decoder is
# exercised in every configuration.
function(vtr_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  if(VTR_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    # The timing of the real fuzz runs is the CI script's business.
  else()
    target_link_libraries(${name} PRIVATE vtr_fuzz_replay)
    set(corpus "")
    if(F_CORPUS)
      set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/${F_CORPUS})
    endif()
    add_test(NAME ${name} COMMAND ${name} ${corpus})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# What counts as test code (cmake/test_code.txt, which the layering test reads too).
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/test_code.txt VTR_TEST_CODE_PATTERNS REGEX "^[^#]")

# vtr_folder(<lib> LIBS <libs...> [TEST_LIBS <libs...>])
# The usual folder: a static library of every *.cpp that is neither test code
# (cmake/test_code.txt: *_test.cpp, *_fuzz.cpp, *_testing.cpp...) nor a program main
# (*_main.cpp); one test executable <lib>_tests of the *_test.cpp files; one fuzz target per
# *_fuzz.cpp (corpus folder <name>_corpus if present).
function(vtr_folder lib)
  cmake_parse_arguments(V "" "" "LIBS;TEST_LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_main\\.cpp$")
  foreach(pattern ${VTR_TEST_CODE_PATTERNS})
    list(FILTER srcs EXCLUDE REGEX "${pattern}")
  endforeach()
  if(NOT srcs)
    return()  # folder not started yet
  endif()
  add_library(${lib} STATIC ${srcs})
  target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${lib} PUBLIC ${V_LIBS})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    vtr_add_tests(${lib}_tests SOURCES ${tests} LIBS ${lib} ${V_TEST_LIBS})
  endif()
  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
  foreach(f ${fuzzers})
    get_filename_component(fname ${f} NAME_WE)
    set(corpus "")
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${fname}_corpus)
      set(corpus CORPUS ${fname}_corpus)
    endif()
    vtr_add_fuzzer(${fname} SOURCES ${f} LIBS ${lib} ${V_TEST_LIBS} ${corpus})
  endforeach()
endfunction()
