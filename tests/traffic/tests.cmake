# Street traffic: hosts, ownership, streaming, take-over.
list(APPEND QM_UNIT_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_traffic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_traffic_hosts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_traffic_control.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_bots.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_npcs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_bots_script.cpp
)
list(APPEND QM_E2E_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_traffic_e2e.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_bots_e2e.cpp
)
