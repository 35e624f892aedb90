# Client content: the catalogue of files the clients download, the scan of
# the server's own content under QM/, and the downloads over the game link.
list(APPEND QM_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/content_catalogue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/content_scan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/content_link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/content_custom.cpp
  ${CMAKE_CURRENT_LIST_DIR}/content_rw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/content_rw_col.cpp
  ${CMAKE_CURRENT_LIST_DIR}/content_rw_ifp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/content_weapons.cpp
  ${CMAKE_CURRENT_LIST_DIR}/content_delivery.cpp
)
