# The connection controller: connect and teardown steps, reconnect policy.
zolve_library(zolve_controller
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/controller.cpp
    ${CMAKE_CURRENT_LIST_DIR}/phase_changes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/session_expiry_timer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/connect_steps.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tunnel_route_check.cpp
    ${CMAKE_CURRENT_LIST_DIR}/teardown_steps.cpp
    ${CMAKE_CURRENT_LIST_DIR}/connection_watch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/reconnect.cpp
  DEPS
    zolve_engine_config
    zolve_service_platform
    zolve_service_log
    zolve_protocol
    zolve_base
    fmt::fmt
)

zolve_test(controller_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/controller_start_tests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/connect_steps_tests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/connection_events_tests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/reconnect_tests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/phase_table_tests.cpp
  DEPS
    zolve_controller
    zolve_service_fakes
    zolve_testing_engine_config
)

zolve_test(controller_concurrent_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/controller_concurrent_tests.cpp
  DEPS
    zolve_controller
    zolve_service_fakes
    zolve_testing_engine_config
  LABELS concurrent
)
