# The game-link download client of bench/run_media_bench.sh.
add_executable(qm_link_download ${CMAKE_CURRENT_LIST_DIR}/link_download.cpp)
target_link_libraries(qm_link_download PRIVATE qm_testclient qm_core ZLIB::ZLIB)
