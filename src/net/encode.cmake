list(APPEND QM_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/net_encode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_lz.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_digest.cpp
)
