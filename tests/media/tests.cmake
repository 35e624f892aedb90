# Media streaming: request parsing, the media server, the radio stations and
# the cinema screens.
list(APPEND QM_UNIT_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_media_http.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_media_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_radio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_cinema.cpp
)
list(APPEND QM_E2E_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_media_e2e.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_cinema_e2e.cpp
)
