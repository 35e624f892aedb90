# The network transport: the ENet host, framing and sending by delivery
# class, the reliable queue, and the encodings (movement records, LZ, digests).
list(APPEND QM_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/net_alloc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_send.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_time.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_reliable_queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_world_view.cpp
)
include(${CMAKE_CURRENT_LIST_DIR}/encode.cmake OPTIONAL)
