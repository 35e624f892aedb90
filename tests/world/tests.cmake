# Tests of src/world.
list(APPEND QM_UNIT_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_xml_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/world_test_util.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_world_pools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_world_setup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_world_msgs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_present_counts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_world_bans.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_world_skins.cpp
)
list(APPEND QM_E2E_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_world_e2e.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_bans_e2e.cpp
)
