# Benchmarks of the qm_db module against the SQLite C API.
find_package(SQLite3 REQUIRED)
list(APPEND QM_BENCH_SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_db.cpp)
list(APPEND QM_BENCH_LIBRARIES SQLite::SQLite3)
list(APPEND QM_BENCH_DEFINITIONS QM_DB_MODULE="$<TARGET_FILE:qm_db>")
list(APPEND QM_BENCH_DEPENDENCIES qm_db)
