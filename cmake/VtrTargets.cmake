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
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/fuzz_main.cpp)
    set(corpus "")
    if(F_CORPUS)
      set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/${F_CORPUS})
    endif()
    add_test(NAME ${name} COMMAND ${name} ${corpus})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  endif()
endfunction()
