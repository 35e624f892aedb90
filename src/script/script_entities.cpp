// Entity existence as the scripts see it. Each entity class's record lives
// with its family (fn_player.cpp holds PlayerClass, fn_vehicle.cpp VehicleClass,
// fn_objects.cpp ObjectClass, fn_pickups.cpp PickupClass, fn_markers.cpp
// SphereClass and CheckpointClass, fn_blips.cpp BlipClass, fn_sounds.cpp
// SoundClass).
#include "script/script_entities.h"

#include "world/world_state.h"

bool script_player_connected(int64_t id) { return id >= 0 && id <= SCRIPT_PLAYER_ID_MAX && world_player_valid(static_cast<int>(id)); }

bool script_player_exists(int64_t id) { return id >= 0 && id <= SCRIPT_NPC_ID_MAX && world_player_valid(static_cast<int>(id)); }

bool script_npc_exists(int64_t id) { return id > SCRIPT_PLAYER_ID_MAX && script_player_exists(id); }

bool script_vehicle_id_in_pool(int64_t id) { return id >= 0 && id < MAX_VEHICLES; }
bool script_pickup_id_in_pool(int64_t id) { return id >= 0 && id < MAX_PICKUPS; }

bool script_vehicle_exists(int64_t id) { return world_vehicle_valid(id); }
bool script_object_exists(int64_t id) { return world_object_valid(id); }
bool script_pickup_exists(int64_t id) { return world_pickup_valid(id); }

bool script_sphere_exists(int64_t id) {
  const MarkerRecord* m = world_marker_get(id);
  return m && !m->checkpoint;
}

bool script_checkpoint_exists(int64_t id) {
  const MarkerRecord* m = world_marker_get(id);
  return m && m->checkpoint;
}

bool script_blip_exists(int64_t id) { return world_blip_valid(id); }
bool script_sound_exists(int64_t id) { return world_sound_valid(id); }
