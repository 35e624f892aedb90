list(APPEND QM_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/net_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_send.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_query.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_world_view.cpp
)
include(${CMAKE_CURRENT_LIST_DIR}/encode.cmake OPTIONAL)
include(${CMAKE_CURRENT_LIST_DIR}/world_msgs.cmake)
