# Tests of the qm_db module: script folders run by the real Server.
list(APPEND QM_E2E_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_db_e2e.cpp)
