list(APPEND QM_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/script_vm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/script_events.cpp
)
