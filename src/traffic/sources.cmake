list(APPEND QM_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/traffic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/traffic_control.cpp
  ${CMAKE_CURRENT_LIST_DIR}/traffic_bots.cpp
  ${CMAKE_CURRENT_LIST_DIR}/traffic_npcs.cpp
)
