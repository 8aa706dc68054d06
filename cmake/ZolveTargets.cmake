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

# GNU's default linker takes longer over our test programs, with their debug
# information and sanitizer runtimes, than the compiler over many of them; mold
# links the same programs several times faster. (The clang presets use lld.)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  find_program(ZOLVE_MOLD mold)
  if(NOT ZOLVE_MOLD)
    message(FATAL_ERROR "mold, the linker of the GNU builds, is missing: run scripts/setup first")
  endif()
  add_link_options(-fuse-ld=mold)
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
  zolve_use_precompiled_headers(${name} library)
endfunction()

# zolve_test(name SOURCES ... DEPS ... [LABELS ...] [EACH_CASE]): a GoogleTest
# binary registered with CTest as one test of that name, which runs every case
# in one process: under the sanitizers, starting a process costs more than most
# cases, and on a loaded machine several times more. EACH_CASE registers each
# case as a test of its own (Suite.Case) instead, for binaries whose cases are
# long enough to be worth running side by side. Label "concurrent" also puts
# the binary in the TSan run.
function(zolve_test name)
  if(NOT ZOLVE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "EACH_CASE" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} zolve_testing_facility GTest::gmock
    GTest::gtest_main)
  zolve_target_defaults(${name})
  zolve_use_precompiled_headers(${name} test)
  if(ARG_EACH_CASE)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
    # The labels are set by a script of ours that CTest runs after the
    # discovered tests are known: a list handed to gtest_discover_tests's
    # PROPERTIES loses its separators on the way, so only the first label
    # would stick.
    if(ARG_LABELS)
      set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
      file(WRITE ${label_script}
        "foreach(test IN LISTS ${name}_TESTS)\n"
        "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${ARG_LABELS}\")\n"
        "endforeach()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
    endif()
  else()
    add_test(NAME ${name} COMMAND ${name})
    if(ARG_LABELS)
      set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
  endif()
  if("concurrent" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY ZOLVE_CONCURRENT_TESTS ${name})
  endif()
endfunction()

# zolve_fuzz_target(name SOURCES ... DEPS ... CORPUS dir [DICTIONARIES file ...]):
# a libFuzzer target (built by the fuzz preset: clang with coverage, address
# and undefined-behaviour sanitizers). It is also a CTest test (label "fuzz")
# that runs the seed corpus and then fuzzes for ZOLVE_FUZZ_SECONDS (0: the
# corpus alone). The dictionaries are joined into one. Everything the run
# writes goes to <build>/fuzz/<name>/: the inputs that found new coverage
# (corpus/) and, when an input crashes or hangs, that input (crash-<sha1>,
# timeout-<sha1>, leak-<sha1>), which fails the test.
set(ZOLVE_FUZZ_SECONDS 0 CACHE STRING "Seconds of fuzzing per fuzz target in its CTest test")
# Tokens of JSON text, for every target that reads JSON.
set(ZOLVE_FUZZ_JSON_DICTIONARY ${PROJECT_SOURCE_DIR}/fuzz/json.dict)
# An input that runs this long counts as a hang.
set(ZOLVE_FUZZ_INPUT_TIMEOUT 25)

function(zolve_fuzz_target name)
  if(NOT ZOLVE_BUILD_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPS;DICTIONARIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  zolve_target_defaults(${name})
  set_property(GLOBAL APPEND PROPERTY ZOLVE_FUZZ_TARGETS ${name})

  set(work ${CMAKE_BINARY_DIR}/fuzz/${name})
  file(MAKE_DIRECTORY ${work}/corpus)
  set(dictionary_flag "")
  if(ARG_DICTIONARIES)
    set(joined "")
    foreach(dictionary ${ARG_DICTIONARIES})
      file(READ ${dictionary} text)
      string(APPEND joined "${text}")
    endforeach()
    file(WRITE ${work}/${name}.dict "${joined}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_DICTIONARIES})
    set(dictionary_flag -dict=${work}/${name}.dict)
  endif()
  # libFuzzer takes -max_total_time=0 for "no limit"; no time means no mutation.
  if(ZOLVE_FUZZ_SECONDS GREATER 0)
    set(budget -max_total_time=${ZOLVE_FUZZ_SECONDS})
  else()
    set(budget -runs=0)
  endif()
  add_test(NAME fuzz.${name}
    COMMAND ${name} ${budget} -timeout=${ZOLVE_FUZZ_INPUT_TIMEOUT} -print_final_stats=1
      -artifact_prefix=${work}/ ${dictionary_flag} ${work}/corpus ${ARG_CORPUS}
    WORKING_DIRECTORY ${work})
  math(EXPR timeout "${ZOLVE_FUZZ_SECONDS} + 120")
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT ${timeout})
endfunction()
