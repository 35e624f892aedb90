# Player and vehicle sync
list(APPEND QM_UNIT_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_sync_unit.cpp
)
list(APPEND QM_E2E_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_sync_e2e.cpp
)
