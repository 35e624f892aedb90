# Tests of src/script.
list(APPEND QM_UNIT_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_squirrel_build.cpp)
list(APPEND QM_UNIT_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/script_test_util.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_script_print.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_script_events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_movement_allocations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_script_bind.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_script_owned.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_script_unload_loading.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_constants.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_fn_player.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_fn_globals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_script_hostile_calls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_blips.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_markers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_objects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_object_attach.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_object_editor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_zones.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_pickups.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_vehicle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_vehicle_decorations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_script_timers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_script_hashtable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_script_xml.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_script_element_data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_traffic_script.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_world_fx.cpp
)
list(APPEND QM_E2E_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_script_folders_e2e.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_example_e2e.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_script_players_e2e.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_fn_player_e2e.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_vehicle_e2e.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_vehicle_decorations_e2e.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_fn_globals_e2e.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_script_remote_e2e.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_zones_e2e.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_world_fx_e2e.cpp
)
