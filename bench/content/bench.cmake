# Throughput of the game file converters over generated 4 MiB files.
list(APPEND QM_BENCH_SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_rw.cpp ${PROJECT_SOURCE_DIR}/tests/content/rw_generate.cpp)
