# Benchmarks of src/script.
list(APPEND QM_BENCH_SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_events.cpp)
list(APPEND QM_BENCH_SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_stores.cpp)
