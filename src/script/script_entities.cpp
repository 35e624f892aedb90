// Entity existence as the scripts see it, and the entity classes. The
// property and method tables here hold what every class shares (the id and
// the name fields the host itself needs); each family's file extends its own
// table with the rest of the class.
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

SQInteger script_prop_id(HSQUIRRELVM v, int32_t id) {
  sq_pushinteger(v, id);
  return 1;
}

SQInteger script_prop_player_name(HSQUIRRELVM v, int32_t id) {
  sq_pushstring(v, g_state.players[id].name, -1);
  return 1;
}

SQInteger script_prop_vehicle_model(HSQUIRRELVM v, int32_t id) {
  sq_pushinteger(v, g_state.world.vehicles[id].model);
  return 1;
}

SQInteger script_prop_object_model(HSQUIRRELVM v, int32_t id) {
  sq_pushinteger(v, g_state.world.objects[id].model);
  return 1;
}

SQInteger script_prop_pickup_model(HSQUIRRELVM v, int32_t id) {
  sq_pushinteger(v, g_state.world.pickups[id].model);
  return 1;
}

const ScriptProperty PLAYER_PROPERTIES[] = {
    {"ID", script_prop_id, nullptr},
    {"Name", script_prop_player_name, nullptr},
};
const ScriptProperty VEHICLE_PROPERTIES[] = {
    {"ID", script_prop_id, nullptr},
    {"Model", script_prop_vehicle_model, nullptr},
};
const ScriptProperty OBJECT_PROPERTIES[] = {
    {"ID", script_prop_id, nullptr},
    {"Model", script_prop_object_model, nullptr},
};
const ScriptProperty PICKUP_PROPERTIES[] = {
    {"ID", script_prop_id, nullptr},
    {"Model", script_prop_pickup_model, nullptr},
};
const ScriptProperty ID_PROPERTIES[] = {
    {"ID", script_prop_id, nullptr},
};

}  // namespace

#define SCRIPT_ENTITY_CLASS(name, alias, tag, exists, properties, element_data) \
  ScriptEntityClass{name, alias, tag, exists, properties, SCRIPT_COUNT(properties), nullptr, 0, element_data}

const ScriptEntityClass SCRIPT_CLASS_PLAYER =
    SCRIPT_ENTITY_CLASS("PlayerClass", "Player", SCRIPT_TAG_PLAYER, script_player_exists, PLAYER_PROPERTIES, true);
const ScriptEntityClass SCRIPT_CLASS_VEHICLE =
    SCRIPT_ENTITY_CLASS("VehicleClass", "Vehicle", SCRIPT_TAG_VEHICLE, script_vehicle_exists, VEHICLE_PROPERTIES, true);
const ScriptEntityClass SCRIPT_CLASS_OBJECT =
    SCRIPT_ENTITY_CLASS("ObjectClass", "Object", SCRIPT_TAG_OBJECT, script_object_exists, OBJECT_PROPERTIES, true);
const ScriptEntityClass SCRIPT_CLASS_PICKUP =
    SCRIPT_ENTITY_CLASS("PickupClass", "Pickup", SCRIPT_TAG_PICKUP, script_pickup_exists, PICKUP_PROPERTIES, true);
const ScriptEntityClass SCRIPT_CLASS_SPHERE =
    SCRIPT_ENTITY_CLASS("SphereClass", "Sphere", SCRIPT_TAG_SPHERE, script_sphere_exists, ID_PROPERTIES, true);
const ScriptEntityClass SCRIPT_CLASS_CHECKPOINT = SCRIPT_ENTITY_CLASS(
    "CheckpointClass", "Checkpoint", SCRIPT_TAG_CHECKPOINT, script_checkpoint_exists, ID_PROPERTIES, true);
const ScriptEntityClass SCRIPT_CLASS_BLIP =
    SCRIPT_ENTITY_CLASS("BlipClass", "Blip", SCRIPT_TAG_BLIP, script_blip_exists, ID_PROPERTIES, true);
const ScriptEntityClass SCRIPT_CLASS_SOUND =
    SCRIPT_ENTITY_CLASS("SoundClass", "Sound", SCRIPT_TAG_SOUND, script_sound_exists, ID_PROPERTIES, false);

namespace {
SCRIPT_ENTITY_METAMETHODS(SCRIPT_CLASS_PLAYER)
SCRIPT_ENTITY_METAMETHODS(SCRIPT_CLASS_VEHICLE)
SCRIPT_ENTITY_METAMETHODS(SCRIPT_CLASS_OBJECT)
SCRIPT_ENTITY_METAMETHODS(SCRIPT_CLASS_PICKUP)
SCRIPT_ENTITY_METAMETHODS(SCRIPT_CLASS_SPHERE)
SCRIPT_ENTITY_METAMETHODS(SCRIPT_CLASS_CHECKPOINT)
SCRIPT_ENTITY_METAMETHODS(SCRIPT_CLASS_BLIP)
SCRIPT_ENTITY_METAMETHODS(SCRIPT_CLASS_SOUND)
}  // namespace

void script_entity_classes_register_players_to_pickups(HSQUIRRELVM v) {
  script_entity_class_register(v, SCRIPT_CLASS_PLAYER, SCRIPT_CLASS_PLAYER_get, SCRIPT_CLASS_PLAYER_set);
  script_entity_class_register(v, SCRIPT_CLASS_VEHICLE, SCRIPT_CLASS_VEHICLE_get, SCRIPT_CLASS_VEHICLE_set);
  script_entity_class_register(v, SCRIPT_CLASS_OBJECT, SCRIPT_CLASS_OBJECT_get, SCRIPT_CLASS_OBJECT_set);
  script_entity_class_register(v, SCRIPT_CLASS_PICKUP, SCRIPT_CLASS_PICKUP_get, SCRIPT_CLASS_PICKUP_set);
}

void script_entity_classes_register_markers_to_sounds(HSQUIRRELVM v) {
  script_entity_class_register(v, SCRIPT_CLASS_SPHERE, SCRIPT_CLASS_SPHERE_get, SCRIPT_CLASS_SPHERE_set);
  script_entity_class_register(v, SCRIPT_CLASS_CHECKPOINT, SCRIPT_CLASS_CHECKPOINT_get, SCRIPT_CLASS_CHECKPOINT_set);
  script_entity_class_register(v, SCRIPT_CLASS_BLIP, SCRIPT_CLASS_BLIP_get, SCRIPT_CLASS_BLIP_set);
  script_entity_class_register(v, SCRIPT_CLASS_SOUND, SCRIPT_CLASS_SOUND_get, SCRIPT_CLASS_SOUND_set);
}
