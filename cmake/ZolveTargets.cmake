# Helpers that give every target of ours the same flags.

set(ZOLVE_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual
    -Wconversion -Wsign-conversion -Wnull-dereference -Wdouble-promotion
    -Wformat=2 -Wimplicit-fallthrough -Werror)

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Asio's headers trip TSan's note about atomic_thread_fence.
  list(APPEND ZOLVE_WARNINGS -Wno-tsan)
  # At -O2 and above GCC 12 reports variants and expecteds built by aggregate
  # moves as maybe uninitialized, and inlined std::string appends as
  # overlapping or overflowing copies; keep these warnings, not the errors.
  list(APPEND ZOLVE_WARNINGS -Wno-error=maybe-uninitialized -Wno-error=restrict
       -Wno-error=stringop-overflow -Wno-error=array-bounds)
endif()

function(zolve_target_defaults target)
  target_compile_options(${target} PRIVATE ${ZOLVE_WARNINGS})
endfunction()

# zolve_library(name SOURCES ... DEPS ...): one static library per module,
# headers under <folder>/include.
function(zolve_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  zolve_target_defaults(${name})
endfunction()

# zolve_test(name SOURCES ... DEPS ... [LABELS ...]): a GoogleTest binary
# registered with CTest. Label "concurrent" also puts it in the TSan run.
function(zolve_test name)
  if(NOT ZOLVE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  zolve_target_defaults(${name})
  # The discovered tests get every label; a plain list would be split into
  # separate property arguments on its way to set_tests_properties.
  string(REPLACE ";" "\\;" labels "${ARG_LABELS}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${labels}")
  if("concurrent" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY ZOLVE_CONCURRENT_TESTS ${name})
  endif()
endfunction()

# zolve_fuzz_target(name SOURCES ... DEPS ... CORPUS dir): an
# LLVMFuzzerTestOneInput target linked with our own driver (fuzz/driver.cpp).
# It is also a CTest test (label "fuzz") that replays the seed corpus and then
# mutates for ZOLVE_FUZZ_SECONDS (0 by default: the corpus alone).
set(ZOLVE_FUZZ_SECONDS 0 CACHE STRING "Seconds of mutation per fuzz target in its CTest test")

function(zolve_fuzz_target name)
  if(NOT ZOLVE_BUILD_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} zolve_fuzz_driver)
  zolve_target_defaults(${name})
  set_property(GLOBAL APPEND PROPERTY ZOLVE_FUZZ_TARGETS ${name})
  if(ZOLVE_BUILD_TESTS)
    add_test(NAME fuzz.${name}
      COMMAND ${name} -max_total_time=${ZOLVE_FUZZ_SECONDS} -seed=1 ${ARG_CORPUS}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz)
  endif()
endfunction()
