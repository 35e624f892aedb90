list(APPEND QM_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/masterlist.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_fetch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_install.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_manifest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_verify.cpp
)
