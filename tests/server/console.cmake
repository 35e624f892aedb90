# console
list(APPEND QM_UNIT_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_console.cpp)
list(APPEND QM_E2E_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_console_e2e.cpp)
# The terminal test starts the program itself, on a pseudo-terminal.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/test_console_e2e.cpp PROPERTIES
  COMPILE_DEFINITIONS [[QM_SERVER_BINARY="$<TARGET_FILE:Server>"]])
