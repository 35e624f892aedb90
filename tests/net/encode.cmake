# encode
list(APPEND QM_UNIT_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_encode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_encode_lz.cpp
)
