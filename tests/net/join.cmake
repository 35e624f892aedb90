# join
list(APPEND QM_UNIT_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_join_world.cpp
)
list(APPEND QM_E2E_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_join.cpp
)
