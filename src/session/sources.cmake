# Sessions and messages on top of the transport: the message catalogue and
# dispatcher, connection and join, the periodic pass, player and vehicle
# sync, combat relays, chat, server information, queries and world items.
list(APPEND QM_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/net_events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_dialogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_query.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_dispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_answer_budget.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_join.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_join_world.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_periodic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_bans.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_skins.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_sync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_vehicle_sync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_combat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_items.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_chat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_file_hash.cpp
)
