# Compilers and linkers run with transparent huge pages for their heaps
# (tools/huge-pages/huge_pages_preload.c says why). The preload is built at
# configure time with the C compiler and none of the build's flags (a
# sanitizer preset's would instrument it). A launcher set by the user, such as
# ccache, still runs, behind it.
option(ZOLVE_HUGE_PAGE_BUILD "Run the compilers and linkers with huge pages for their heaps" ON)

if(ZOLVE_HUGE_PAGE_BUILD AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(zolve_huge_pages_source ${PROJECT_SOURCE_DIR}/tools/huge-pages/huge_pages_preload.c)
  set(zolve_huge_pages_library ${CMAKE_BINARY_DIR}/huge-pages/libzolve_huge_pages.so)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/huge-pages)
  execute_process(
    COMMAND ${CMAKE_C_COMPILER} -O2 -shared -fPIC -o ${zolve_huge_pages_library}
      ${zolve_huge_pages_source} -ldl
    RESULT_VARIABLE zolve_huge_pages_result
    ERROR_VARIABLE zolve_huge_pages_error)
  if(NOT zolve_huge_pages_result EQUAL 0)
    message(FATAL_ERROR "cannot build ${zolve_huge_pages_source}:\n${zolve_huge_pages_error}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${zolve_huge_pages_source})
  set(zolve_huge_pages_launcher env LD_PRELOAD=${zolve_huge_pages_library}
    GLIBC_TUNABLES=glibc.malloc.hugetlb=1)
  foreach(lang C CXX)
    set(CMAKE_${lang}_COMPILER_LAUNCHER ${zolve_huge_pages_launcher} ${CMAKE_${lang}_COMPILER_LAUNCHER})
    set(CMAKE_${lang}_LINKER_LAUNCHER ${zolve_huge_pages_launcher} ${CMAKE_${lang}_LINKER_LAUNCHER})
  endforeach()
endif()
