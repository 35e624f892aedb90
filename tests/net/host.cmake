# host
list(APPEND QM_UNIT_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_host_setup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_net_alloc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_net_time.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_reliable_queue.cpp
)
list(APPEND QM_E2E_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_host_e2e.cpp
)
