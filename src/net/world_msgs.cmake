# World item records, world messages, chat and the simple client messages.
list(APPEND QM_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/net_items.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_world_msgs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_chat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_info.cpp
)
