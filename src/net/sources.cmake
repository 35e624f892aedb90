list(APPEND QM_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/net_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_send.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_reliable_queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_query.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_world_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_dispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_join.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_join_world.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_periodic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_bans_stub.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_sync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_vehicle_sync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_combat.cpp
)
include(${CMAKE_CURRENT_LIST_DIR}/encode.cmake OPTIONAL)
include(${CMAKE_CURRENT_LIST_DIR}/world_msgs.cmake)
