# Media streaming: the built-in HTTP file server and the radio stations.
list(APPEND QM_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/media_http.cpp
  ${CMAKE_CURRENT_LIST_DIR}/media_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/media_radio.cpp
)
