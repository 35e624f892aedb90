// Entity existence as the scripts see it, and the records of the entity
// classes whose families have not taken them over yet: the id and the model
// only. A family takes its class over by moving its record into its own file
// (fn_player.cpp holds PlayerClass, fn_vehicle.cpp VehicleClass,
// fn_objects.cpp ObjectClass, fn_pickups.cpp PickupClass, fn_markers.cpp
// SphereClass and CheckpointClass, fn_blips.cpp BlipClass).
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

namespace {

// The members every world item class has until its family's file takes the
// class over with its own record (as fn_player.cpp does for players).
SQInteger pget_ID(HSQUIRRELVM v, int32_t id) {
  sq_pushinteger(v, id);
  return 1;
}

ScriptProperty SOUND_PROPERTIES[] = {SCRIPT_PROP_GET(ID)};
// No methods yet; a zero-length array is not C++, so the tables hold a
// placeholder the count leaves out.
const ScriptMethodEntry NO_METHODS[1] = {};

}  // namespace

#define SCRIPT_DEFAULT_CLASS(record, name, alias, tag, exists, properties, element_data)                            \
  ScriptEntityClass {                                                                                            \
    name, alias, tag, exists, properties, SCRIPT_COUNT(properties), NO_METHODS, 0, element_data,                 \
        script_entity_get_of<&SCRIPT_CLASS_##record>, script_entity_set_of<&SCRIPT_CLASS_##record>                 \
  }

const ScriptEntityClass SCRIPT_CLASS_SOUND =
    SCRIPT_DEFAULT_CLASS(SOUND, "SoundClass", "Sound", SCRIPT_TAG_SOUND, script_sound_exists, SOUND_PROPERTIES, false);
