# Automatic update and masterlist announce.
list(APPEND QM_UNIT_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_update.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_masterlist.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_service_unit.cpp
)
list(APPEND QM_E2E_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_update_e2e.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_masterlist_e2e.cpp
)

# The "newer build" the update tests serve: the same server with another
# version text. Only the version file is compiled again; the linker takes it
# before the one in qm_core.
add_executable(qm_update_next_server ${CMAKE_SOURCE_DIR}/src/server/main.cpp ${CMAKE_SOURCE_DIR}/src/server/version.cpp)
target_compile_definitions(qm_update_next_server PRIVATE QM_SERVER_VERSION_TEXT="0.7")
target_link_libraries(qm_update_next_server PRIVATE qm_core)
target_compile_options(qm_update_next_server PRIVATE ${QM_WARNINGS})

set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/test_update_e2e.cpp PROPERTIES COMPILE_DEFINITIONS
  "QM_UPDATE_NEXT_SERVER=\"$<TARGET_FILE:qm_update_next_server>\";QM_UPDATE_SIGN_TOOL=\"$<TARGET_FILE:qm_update_sign>\"")
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/test_service_unit.cpp PROPERTIES COMPILE_DEFINITIONS
  "QM_SERVICE_UNIT=\"${CMAKE_SOURCE_DIR}/dist/quillmark-server.service\"")
