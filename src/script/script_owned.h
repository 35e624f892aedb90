// Creation wrappers: every script function that creates an entity is
// registered through SCRIPT_FN_OWNED, which records the folder of the
// innermost script on the call stack as the new entity's owner, so that
// unloading that folder removes it. The creation binding itself knows
// nothing of folders:
//
//   static SQInteger sq_CreateVehicle(HSQUIRRELVM v) { ... push Vehicle ... }
//   static const ScriptFunctionEntry FUNCTIONS[] = {
//       SCRIPT_FN_OWNED(CreateVehicle, SCRIPT_POOL_VEHICLE),
//   };
#pragma once
#include <squirrel.h>

#include "script/script_bind.h"

enum ScriptOwnedPool {
  // The creation function's result names the new slot (an instance).
  SCRIPT_POOL_VEHICLE,
  SCRIPT_POOL_OBJECT,
  SCRIPT_POOL_PICKUP,
  // Every slot in use after the call and not before it.
  SCRIPT_POOL_MARKER,
  SCRIPT_POOL_BLIP,
  SCRIPT_POOL_GANG_ZONE,
  SCRIPT_POOL_NPC,
};

SQInteger script_create_owned(HSQUIRRELVM v, ScriptOwnedPool pool, SQFUNCTION create);

template <SQFUNCTION Create, ScriptOwnedPool Pool>
SQInteger script_owned_wrapper(HSQUIRRELVM v) {
  return script_create_owned(v, Pool, Create);
}

#define SCRIPT_FN_OWNED(name, pool) ScriptFunctionEntry{#name, script_owned_wrapper<sq_##name, pool>}
