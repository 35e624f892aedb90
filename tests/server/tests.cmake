include(${CMAKE_CURRENT_LIST_DIR}/console.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/lifecycle.cmake)
# start-up faults
list(APPEND QM_UNIT_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_startup_faults.cpp)
list(APPEND QM_E2E_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_startup_e2e.cpp)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/test_startup_e2e.cpp PROPERTIES
  COMPILE_DEFINITIONS [[QM_SERVER_BINARY="$<TARGET_FILE:Server>"]])
list(APPEND QM_UNIT_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_command_line.cpp)
# console input
list(APPEND QM_UNIT_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_console_input.cpp)
list(APPEND QM_E2E_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_console_input_e2e.cpp)
