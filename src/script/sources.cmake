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
  ${CMAKE_CURRENT_LIST_DIR}/script_constants.cpp
  ${CMAKE_CURRENT_LIST_DIR}/script_fn_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/script_reload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/script_hooks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/script_owned.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fn_starter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fn_bots.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fn_player.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fn_player_set.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fn_player_methods.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fn_player_media.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fn_cinema.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fn_player_msgs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fn_bans.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fn_blips.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fn_zones.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fn_object_editor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fn_effects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fn_graffiti.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fn_sounds.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fn_switches.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fn_markers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fn_objects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fn_pickups.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fn_vehicle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fn_traffic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fn_traffic_functions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fn_vehicle_set.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fn_vehicle_methods.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fn_vehicle_parts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fn_vehicle_extras.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fn_vehicle_msgs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fn_globals_messages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fn_globals_lookup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fn_globals_world.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fn_globals_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fn_globals_util.cpp
  ${CMAKE_CURRENT_LIST_DIR}/script_timers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/script_hashtable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/script_xml.cpp
  ${CMAKE_CURRENT_LIST_DIR}/script_xml_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/script_element_data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/script_remote.cpp
)
list(APPEND QM_CORE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/script_stack.cpp ${CMAKE_CURRENT_LIST_DIR}/script_root.cpp)
# The stack reserve and the event path's root reads use the VM's own structures.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/script_stack.cpp ${CMAKE_CURRENT_LIST_DIR}/script_root.cpp PROPERTIES
  COMPILE_OPTIONS "-isystem;${QM_SQUIRREL_DIR}/squirrel;-fno-strict-aliasing")
