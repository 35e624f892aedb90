# Tests of src/world.
list(APPEND QM_UNIT_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_xml_line.cpp
)
