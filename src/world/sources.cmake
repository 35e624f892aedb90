list(APPEND QM_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/world_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/world_xml_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/world_notify.cpp
  ${CMAKE_CURRENT_LIST_DIR}/world_players.cpp
  ${CMAKE_CURRENT_LIST_DIR}/world_vehicles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/world_objects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/world_pickups.cpp
  ${CMAKE_CURRENT_LIST_DIR}/world_markers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/world_blips.cpp
  ${CMAKE_CURRENT_LIST_DIR}/world_zones.cpp
  ${CMAKE_CURRENT_LIST_DIR}/world_sounds.cpp
  ${CMAKE_CURRENT_LIST_DIR}/world_spawns.cpp
  ${CMAKE_CURRENT_LIST_DIR}/world_setup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/world_msgs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/world_bans.cpp
  ${CMAKE_CURRENT_LIST_DIR}/world_skins.cpp
)
