# Client content: the catalogue, the scan of QM/ and the game-link chunks.
list(APPEND QM_UNIT_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_catalogue.cpp
)
