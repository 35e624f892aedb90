# Benchmarks of the qm_http module: requests against the local test server
# of tests/http and the JSON reader and writer.
list(APPEND QM_BENCH_SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_http.cpp)
list(APPEND QM_BENCH_DEFINITIONS QM_HTTP_MODULE="$<TARGET_FILE:qm_http>"
     QM_HTTP_TEST_SERVER="${CMAKE_SOURCE_DIR}/tests/http/http_test_server.py")
list(APPEND QM_BENCH_DEPENDENCIES qm_http)
