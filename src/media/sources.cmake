# Media streaming: the built-in HTTP file server, the radio stations and the
# cinema screens.
list(APPEND QM_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/media_http.cpp
  ${CMAKE_CURRENT_LIST_DIR}/media_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/media_radio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/media_cinema.cpp
  ${CMAKE_CURRENT_LIST_DIR}/media_cinema_args.cpp
  ${CMAKE_CURRENT_LIST_DIR}/media_cinema_stream.cpp
)
