# Third-party libraries, all from Debian packages (scripts/setup installs them).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)

# Boost 1.81 ships headers only beside the system's 1.74 runtime; Asio needs
# nothing else.
find_path(ZOLVE_BOOST_181_INCLUDE boost/asio.hpp
  PATHS /usr/include/boost1.81 /usr/include NO_DEFAULT_PATH)
add_library(zolve_asio INTERFACE)
target_include_directories(zolve_asio SYSTEM INTERFACE ${ZOLVE_BOOST_181_INCLUDE})
target_compile_definitions(zolve_asio INTERFACE
  BOOST_ASIO_NO_DEPRECATED
  BOOST_ASIO_DISABLE_BOOST_COROUTINE)
target_link_libraries(zolve_asio INTERFACE Threads::Threads)
# With optimisation g++ 12 sees a "potential null pointer dereference" inside
# Asio's executor comparisons (any_io_executor over io_context and strands).
# At -O1 it also takes the sized delete of Asio's coroutine frames for a
# mismatch with their allocation.
target_compile_options(zolve_asio INTERFACE
  $<$<CXX_COMPILER_ID:GNU>:-Wno-null-dereference -Wno-mismatched-new-delete>)

if(ZOLVE_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ZOLVE_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
