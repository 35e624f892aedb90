list(APPEND QM_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/world_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/world_xml_line.cpp
)
