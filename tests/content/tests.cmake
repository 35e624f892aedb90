# Client content: the catalogue, the scan of QM/ and the game-link chunks;
# the game file converters over generated files.
list(APPEND QM_UNIT_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_catalogue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rw_generate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_rw_convert.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_rw_checks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_custom_models.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_delivery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_weapon_unload.cpp
)
list(APPEND QM_E2E_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/rw_generate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_custom_e2e.cpp
)
