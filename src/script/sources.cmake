list(APPEND QM_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/script_vm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/script_events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/script_dispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/script_folders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/script_print.cpp
  ${CMAKE_CURRENT_LIST_DIR}/script_bind.cpp
  ${CMAKE_CURRENT_LIST_DIR}/script_values.cpp
  ${CMAKE_CURRENT_LIST_DIR}/script_entities.cpp
  ${CMAKE_CURRENT_LIST_DIR}/script_classes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/script_fn_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/script_reload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/script_hooks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/script_owned.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fn_starter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fn_bans.cpp
)
