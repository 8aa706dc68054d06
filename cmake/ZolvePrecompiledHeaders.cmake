# Precompiled headers for the clang builds. Most of our files spend more time
# in the standard library, Asio, fmt, nlohmann/json, GoogleTest and GoogleMock
# than in their own lines; clang parses and instantiates those once per build
# and loads them lazily. With GCC they cost more than they save (its header
# images are loaded whole), so the GNU builds compile every file on its own:
# they are also the build that proves each file includes what it uses.
# Two carrier targets own the headers, and every library and test reuses one.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(zolve_pch_default ON)
else()
  set(zolve_pch_default OFF)
endif()
option(ZOLVE_PRECOMPILED_HEADERS "Reuse precompiled headers of common libraries" ${zolve_pch_default})

set(zolve_pch_dir ${CMAKE_CURRENT_LIST_DIR}/precompiled)

# A precompiled header must be loaded with the language options it was built
# with, and GLib's and GTK's flags bring -pthread to the files that use them:
# every file compiles with it, as if they all used threads (most do).
if(ZOLVE_PRECOMPILED_HEADERS)
  add_compile_options(-pthread)
endif()

# zolve_pch_carrier(name header DEPS ...): a target that builds the header once.
function(zolve_pch_carrier name header)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_library(${name} STATIC ${zolve_pch_dir}/carrier.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_compile_options(${name} PRIVATE ${ZOLVE_WARNINGS})
  target_precompile_headers(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${zolve_pch_dir}/${header}>)
endfunction()

# zolve_use_precompiled_headers(target library|test)
function(zolve_use_precompiled_headers target kind)
  if(NOT ZOLVE_PRECOMPILED_HEADERS)
    return()
  endif()
  if(NOT TARGET zolve_pch_library)
    zolve_pch_carrier(zolve_pch_library common.hpp DEPS zolve_asio fmt::fmt nlohmann_json::nlohmann_json)
    if(ZOLVE_BUILD_TESTS)
      zolve_pch_carrier(zolve_pch_test tests.hpp
        DEPS zolve_asio fmt::fmt nlohmann_json::nlohmann_json GTest::gmock)
    endif()
  endif()
  target_precompile_headers(${target} REUSE_FROM zolve_pch_${kind})
endfunction()
