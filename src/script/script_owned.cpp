#include "script/script_owned.h"

#include <vector>

#include "script/script_entities.h"
#include "script/script_folders.h"
#include "world/world_state.h"

namespace {

int script_pool_size(ScriptOwnedPool pool) {
  switch (pool) {
    case SCRIPT_POOL_MARKER: return MAX_MARKERS;
    case SCRIPT_POOL_BLIP: return MAX_BLIPS;
    case SCRIPT_POOL_GANG_ZONE: return MAX_GANG_ZONES;
    case SCRIPT_POOL_NPC: return MAX_NPCS;
    default: return 0;
  }
}

bool script_pool_in_use(ScriptOwnedPool pool, int slot) {
  switch (pool) {
    case SCRIPT_POOL_MARKER: return world_marker_valid(slot);
    case SCRIPT_POOL_BLIP: return world_blip_valid(slot);
    case SCRIPT_POOL_GANG_ZONE: return world_gangzone_valid(slot);
    case SCRIPT_POOL_NPC: return world_player_valid(NPC_FIRST_SLOT + slot);
    default: return false;
  }
}

void script_pool_owner_set(ScriptOwnedPool pool, int slot, int16_t owner) {
  WorldPools& w = g_state.world;
  switch (pool) {
    case SCRIPT_POOL_VEHICLE: w.vehicle_owner[slot] = owner; break;
    case SCRIPT_POOL_OBJECT: w.object_owner[slot] = owner; break;
    case SCRIPT_POOL_PICKUP: w.pickup_owner[slot] = owner; break;
    case SCRIPT_POOL_MARKER: w.marker_owner[slot] = owner; break;
    case SCRIPT_POOL_BLIP: w.blip_owner[slot] = owner; break;
    case SCRIPT_POOL_GANG_ZONE: w.gang_zone_owner[slot] = owner; break;
    case SCRIPT_POOL_NPC: w.npc_owner[slot] = owner; break;
  }
}

// The slot the result instance names, -1 when the call created nothing.
int script_result_slot(HSQUIRRELVM v, ScriptOwnedPool pool) {
  const ScriptEntityClass* cls = pool == SCRIPT_POOL_VEHICLE  ? &SCRIPT_CLASS_VEHICLE
                                 : pool == SCRIPT_POOL_OBJECT ? &SCRIPT_CLASS_OBJECT
                                                              : &SCRIPT_CLASS_PICKUP;
  return script_arg_entity(v, sq_gettop(v), *cls);
}

}  // namespace

SQInteger script_create_owned(HSQUIRRELVM v, ScriptOwnedPool pool, SQFUNCTION create) {
  int16_t owner = script_folder_of_caller(v);
  int size = script_pool_size(pool);
  std::vector<uint8_t> before(static_cast<size_t>(size));
  for (int i = 0; i < size; ++i) before[static_cast<size_t>(i)] = script_pool_in_use(pool, i);
  SQInteger result = create(v);
  if (owner <= 0 || result < 0) return result;
  if (size == 0) {
    if (result == 1) {
      int slot = script_result_slot(v, pool);
      if (slot >= 0) script_pool_owner_set(pool, slot, owner);
    }
    return result;
  }
  for (int i = 0; i < size; ++i)
    if (!before[static_cast<size_t>(i)] && script_pool_in_use(pool, i)) script_pool_owner_set(pool, i, owner);
  return result;
}
