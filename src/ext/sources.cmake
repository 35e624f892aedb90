list(APPEND QM_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ext_modules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ext_module_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ext_plugins.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ext_plugins_api.cpp
)
