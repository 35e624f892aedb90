# The relay benchmark's programs: the bare ENet relay baseline and the
# allocation counter preloaded into the programs it measures.
# bench/run_relay_bench.sh runs them with tools/loadbots.
add_executable(qm_relay_baseline ${CMAKE_CURRENT_LIST_DIR}/relay_baseline.cpp)
target_link_libraries(qm_relay_baseline PRIVATE PkgConfig::ENET)
target_compile_options(qm_relay_baseline PRIVATE ${QM_WARNINGS})

add_library(qm_malloc_count SHARED ${CMAKE_CURRENT_LIST_DIR}/malloc_count.c)
