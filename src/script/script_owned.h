// Creation wrappers: every script function that creates an entity is
// registered through SCRIPT_FN_OWNED, which records the folder of the
// innermost script on the call stack as the new entity's owner, so that
// unloading that folder removes it. The creation binding itself knows
// nothing of folders; it returns the new entity as its result (an instance
// of the pool's class, or the integer id for gang zones), and the wrapper
// takes the slot from that result:
//
//   static SQInteger sq_CreateVehicle(HSQUIRRELVM v) { ... push Vehicle ... }
//   static const ScriptFunctionEntry FUNCTIONS[] = {
//       SCRIPT_FN_OWNED(CreateVehicle, SCRIPT_POOL_VEHICLE),
//   };
//
// Reading the slot from the result (rather than comparing the pool before
// and after the call) also covers creations that reuse a slot that was
// already in use, such as a client sphere replacing the player's previous
// one or a client blip taking the place of the player's first one.
#pragma once
#include <squirrel.h>

#include <cstdint>

#include "script/script_bind.h"

enum ScriptOwnedPool {
  SCRIPT_POOL_VEHICLE,
  SCRIPT_POOL_OBJECT,
  SCRIPT_POOL_PICKUP,
  SCRIPT_POOL_MARKER,  // a Sphere or Checkpoint result
  SCRIPT_POOL_BLIP,
  SCRIPT_POOL_GANG_ZONE,  // an integer id result
  SCRIPT_POOL_NPC,        // a Player result naming an NPC slot
};

// The one writer of owner numbers: slot of the pool now belongs to the
// folder (a negative owner: to none). Ids outside the pool are ignored.
void script_owner_write(ScriptOwnedPool pool, int64_t slot, int16_t owner);

SQInteger script_create_owned(HSQUIRRELVM v, ScriptOwnedPool pool, SQFUNCTION create);

template <SQFUNCTION Create, ScriptOwnedPool Pool>
SQInteger script_owned_wrapper(HSQUIRRELVM v) {
  return script_create_owned(v, Pool, Create);
}

#define SCRIPT_FN_OWNED(name, pool) ScriptFunctionEntry{#name, script_owned_wrapper<sq_##name, pool>}
