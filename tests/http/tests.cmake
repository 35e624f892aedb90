# Tests of the qm_http module: script folders run by the real Server against
# a local HTTP and HTTPS test server (Python's standard library).
list(APPEND QM_E2E_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_http_e2e.cpp)
