# World item records, world messages, chat and the simple client messages.
list(APPEND QM_UNIT_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_items.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_world_msgs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_chat.cpp
)
list(APPEND QM_E2E_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_chat_e2e.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_bad_input.cpp
)
