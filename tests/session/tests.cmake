# Queries
list(APPEND QM_UNIT_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_query.cpp
)
list(APPEND QM_E2E_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_query_e2e.cpp
)
# World item records, chat and the simple client messages.
list(APPEND QM_UNIT_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_items.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_chat.cpp
)
list(APPEND QM_E2E_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_chat_e2e.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_bad_input.cpp
)
# Join
list(APPEND QM_UNIT_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_join_world.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_answer_budget.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_stream_ids.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_session_limits.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_session_periodic.cpp
)
list(APPEND QM_E2E_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_join.cpp
)
# Player and vehicle sync
list(APPEND QM_UNIT_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_sync_unit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_seat_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_relay_reference.cpp
)
list(APPEND QM_E2E_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_sync_e2e.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_sync_loadbots_e2e.cpp
)
# The smoke run of the load tool finds it here (it is built with everything).
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/test_sync_loadbots_e2e.cpp PROPERTIES
  COMPILE_DEFINITIONS "QM_LOADBOTS_BINARY=\"$<TARGET_FILE:qm_loadbots>\"")
# Bans and custom skins
list(APPEND QM_UNIT_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_skins.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_bans.cpp
)
list(APPEND QM_E2E_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_skins_e2e.cpp
)
