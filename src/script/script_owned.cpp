/*
 * Runs a creation binding and then books the new entity to the calling script folder. The folder
 * is looked up before the binding runs; afterwards the pool decides how the value on top of the
 * stack is turned into a slot, and the folder number goes into that pool's owner record. A result
 * that names no slot leaves the records as they were.
 */
#include "script/script_owned.h"

#include "script/script_entities.h"
#include "script/script_folders.h"
#include "world/world_state.h"

namespace {

// The slot the creation's result names, -1 when the call created nothing.
int64_t script_result_slot(HSQUIRRELVM v, ScriptOwnedPool pool) {
  SQInteger top = sq_gettop(v);
  switch (pool) {
    case SCRIPT_POOL_VEHICLE: return script_arg_entity(v, top, SCRIPT_CLASS_VEHICLE);
    case SCRIPT_POOL_OBJECT: return script_arg_entity(v, top, SCRIPT_CLASS_OBJECT);
    case SCRIPT_POOL_PICKUP: return script_arg_entity(v, top, SCRIPT_CLASS_PICKUP);
    case SCRIPT_POOL_MARKER: {
      int32_t sphere = script_arg_entity(v, top, SCRIPT_CLASS_SPHERE);
      return sphere >= 0 ? sphere : script_arg_entity(v, top, SCRIPT_CLASS_CHECKPOINT);
    }
    case SCRIPT_POOL_BLIP: return script_arg_entity(v, top, SCRIPT_CLASS_BLIP);
    case SCRIPT_POOL_GANG_ZONE: {
      if (sq_gettype(v, top) != OT_INTEGER) return -1;
      int64_t id = script_arg_int64(v, top, -1);
      return world_gangzone_valid(id) ? id : -1;
    }
    case SCRIPT_POOL_NPC: {
      int32_t player = script_arg_entity(v, top, SCRIPT_CLASS_PLAYER);
      // NPC owners are indexed from 0 while the Player result carries a player id, so id
      // NPC_FIRST_SLOT + 3 gives 3. A lower id is no NPC and gives -1.
      return player >= NPC_FIRST_SLOT ? player - NPC_FIRST_SLOT : -1;
    }
  }
  return -1;
}

}  // namespace

void script_owner_write(ScriptOwnedPool pool, int64_t slot, int16_t owner) {
  // Zero and every negative number are stored as -1, the single mark for no folder.
  if (owner <= 0) owner = -1;
  switch (pool) {
    case SCRIPT_POOL_VEHICLE: world_vehicle_set_owner(slot, owner); break;
    case SCRIPT_POOL_OBJECT: world_object_set_owner(slot, owner); break;
    case SCRIPT_POOL_PICKUP: world_pickup_set_owner(slot, owner); break;
    case SCRIPT_POOL_MARKER: world_marker_set_owner(slot, owner); break;
    case SCRIPT_POOL_BLIP: world_blip_set_owner(slot, owner); break;
    case SCRIPT_POOL_GANG_ZONE: world_gangzone_set_owner(slot, owner); break;
    case SCRIPT_POOL_NPC:
      if (slot >= 0 && slot < MAX_NPCS) g_state.world.npc_owner[slot] = owner;
      break;
  }
}

SQInteger script_create_owned(HSQUIRRELVM v, ScriptOwnedPool pool, SQFUNCTION create) {
  int16_t owner = script_folder_of_caller(v);
  SQInteger result = create(v);
  // Only a result of 1 means that a value was pushed; otherwise the stack top is not a creation
  // result and must not be read.
  if (owner <= 0 || result != 1) return result;
  int64_t slot = script_result_slot(v, pool);
  if (slot >= 0) script_owner_write(pool, slot, owner);
  return result;
}
