# One static library per subsystem: sources in c/, headers in h/, tests in test/.

# kld_subsystem(NAME DEPENDS lib...) builds the library NAME from c/*.cpp.
function(kld_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/c/*.cpp)
  if(NOT sources)
    # A subsystem whose sources are still to come: its headers only.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/h)
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS} Threads::Threads)
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/h)
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} Threads::Threads)
endfunction()

# kld_subsystem_tests(NAME DEPENDS lib... [LONG filter]) builds NAME_tests from
# test/*.cpp and registers every GoogleTest case with CTest, so that ctest -j
# runs them apart; the cases LONG matches (a --gtest_filter pattern) carry
# the label "long".
function(kld_subsystem_tests name)
  cmake_parse_arguments(ARG "" "LONG" "DEPENDS" ${ARGN})
  if(KLD_FUZZ)
    kld_fuzzers(${name} ${ARG_DEPENDS})
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test/*.cpp)
  if(NOT sources)
    return()
  endif()
  kld_fuzz_replays(${name} ${ARG_DEPENDS})
  add_executable(${name}_tests ${sources})
  target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_DEPENDS} kld_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name}_tests PRIVATE KLD_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/test/data")
  if(ARG_LONG)
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "-${ARG_LONG}" PROPERTIES TIMEOUT 300)
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "${ARG_LONG}" PROPERTIES LABELS long TIMEOUT 1800)
  else()
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# In a fuzzing build (clang, KLD_FUZZ=ON) every test/fuzz/*.cpp becomes a
# libFuzzer program NAME_fuzz_FILE; the ordinary builds replay their seed
# corpora as GoogleTest cases instead.
function(kld_fuzzers name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test/fuzz/*.cpp)
  foreach(source ${sources})
    get_filename_component(target ${source} NAME_WE)
    add_executable(${target} ${source})
    target_link_libraries(${target} PRIVATE ${name} ${ARGN})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY KLD_FUZZ_TARGETS ${target})
  endforeach()
endfunction()

# Every test/fuzz/NAME.cpp with a seed corpus in test/data/fuzz/NAME/ also
# builds as NAME_replay, which CTest runs over the corpus.
function(kld_fuzz_replays name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test/fuzz/*.cpp)
  foreach(source ${sources})
    get_filename_component(target ${source} NAME_WE)
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/test/data/fuzz/${target})
    if(IS_DIRECTORY ${corpus})
      add_executable(${target}_replay ${source} ${PROJECT_SOURCE_DIR}/foundation/test/support/FuzzReplayMain.cpp)
      target_link_libraries(${target}_replay PRIVATE ${name} ${ARGN})
      add_test(NAME ${target}.SeedCorpusReplays COMMAND ${target}_replay ${corpus})
    endif()
  endforeach()
endfunction()
