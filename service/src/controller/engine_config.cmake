# The check and rewrite of the engine configuration: its own library, so the
# fuzz target and the tests link it without the rest of the controller.
zolve_library(zolve_engine_config
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/engine_config_check.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine_config_error.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine_config_rewrite.cpp
  DEPS
    zolve_base
    zolve_protocol
)

set(ZOLVE_ENGINE_CONFIG_FIXTURES ${PROJECT_SOURCE_DIR}/tools/fixtures/engine-config)

zolve_test(engine_config_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/engine_config_check_tests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/engine_config_rewrite_tests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/engine_config_fixture_tests.cpp
  DEPS
    zolve_engine_config
)
if(TARGET engine_config_tests)
  target_compile_definitions(engine_config_tests PRIVATE
    ZOLVE_ENGINE_CONFIG_FIXTURES="${ZOLVE_ENGINE_CONFIG_FIXTURES}")
endif()

zolve_fuzz_target(engine_config_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/engine_config_fuzz.cpp
  DEPS zolve_engine_config
  CORPUS ${ZOLVE_ENGINE_CONFIG_FIXTURES}
  DICTIONARIES ${ZOLVE_FUZZ_JSON_DICTIONARY} ${CMAKE_CURRENT_LIST_DIR}/tests/engine_config.dict
)
