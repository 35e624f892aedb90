// PickupClass: the scripts' view of a pickup of the pickup pool. Instances
// hold only the id; a removed pickup reads null and writes nothing. A
// pickup that is shown is announced again after a change of its place,
// model or label, so the clients that see it never keep the old one.
#include <cmath>
#include <cstring>

#include "content/content_weapons.h"
#include "script/fn_pickups.h"
#include "script/script_entities.h"
#include "script/script_owned.h"
#include "world/world_msgs.h"
#include "world/world_state.h"

namespace {

using script_result::push_bool;
using script_result::push_int;

constexpr int64_t MS_PER_SECOND = 1000;
// What a pickup that respawned at once waits when it stops doing so.
constexpr int32_t RESPAWN_AFTER_INSTANT_MS = 30 * 1000;
constexpr size_t LABEL_MAX = WORLD_LABEL_SIZE - 1;

PickupRecord& rec(int32_t id) { return g_state.world.pickups[id]; }

void announce_if_shown(int32_t id) {
  if (!rec(id).hidden) net_pickup_send_shown(id);
}

SQInteger pget_ID(HSQUIRRELVM v, int32_t id) { return push_int(v, id); }
SQInteger pget_Model(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).model); }
SQInteger pget_Pos(HSQUIRRELVM v, int32_t id) {
  script_push_vector(v, rec(id).pos.x, rec(id).pos.y, rec(id).pos.z);
  return 1;
}
SQInteger pget_InstantRespawn(HSQUIRRELVM v, int32_t id) { return push_bool(v, rec(id).respawn_time == 0); }
SQInteger pget_OneTime(HSQUIRRELVM v, int32_t id) { return push_bool(v, rec(id).one_time != 0); }
SQInteger pget_RespawnTime(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).respawn_time / MS_PER_SECOND); }
SQInteger pget_VirtualWorld(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).world); }
SQInteger pget_Label(HSQUIRRELVM v, int32_t id) {
  sq_pushstring(v, rec(id).label, -1);
  return 1;
}

void pset_Pos(HSQUIRRELVM v, int32_t id, SQInteger value) {
  ScriptVector s = {0.0f, 0.0f, 0.0f};
  if (!script_read_vector(v, value, &s)) return;
  if (!std::isfinite(s.x) || !std::isfinite(s.y) || !std::isfinite(s.z)) return;
  rec(id).pos = {s.x, s.y, s.z};
  announce_if_shown(id);
}

void pset_Model(HSQUIRRELVM v, int32_t id, SQInteger value) {
  if (!script_arg_is_number(v, value)) return;
  rec(id).model = script_arg_int32(v, value, 0);
  announce_if_shown(id);
}

// A string of at most 47 characters (longer ones are cut); null or any
// other value clears the label.
void pset_Label(HSQUIRRELVM v, int32_t id, SQInteger value) {
  const char* text = script_arg_string(v, value, "");
  char* label = rec(id).label;
  size_t n = strnlen(text, LABEL_MAX);
  std::memcpy(label, text, n);
  label[n] = '\0';
  announce_if_shown(id);
}

void pset_InstantRespawn(HSQUIRRELVM v, int32_t id, SQInteger value) {
  if (sq_gettype(v, value) != OT_BOOL && !script_arg_is_number(v, value)) return;
  bool instant = sq_gettype(v, value) == OT_BOOL ? script_arg_bool(v, value, false) : script_arg_int64(v, value, 0) != 0;
  PickupRecord& p = rec(id);
  if (instant) {
    p.respawn_time = 0;
  } else if (p.respawn_time == 0) {
    p.respawn_time = RESPAWN_AFTER_INSTANT_MS;
  }
}

void pset_OneTime(HSQUIRRELVM v, int32_t id, SQInteger value) {
  if (sq_gettype(v, value) == OT_BOOL) {
    rec(id).one_time = script_arg_bool(v, value, false) ? 1 : 0;
  } else if (script_arg_is_number(v, value)) {
    rec(id).one_time = script_arg_int64(v, value, 0) != 0 ? 1 : 0;
  }
}

// Seconds, clamped so that the milliseconds stay within 32 bits.
void pset_RespawnTime(HSQUIRRELVM v, int32_t id, SQInteger value) {
  if (!script_arg_is_number(v, value)) return;
  int64_t seconds = script_arg_clamped(v, value, 0, INT32_MAX / MS_PER_SECOND, 0);
  rec(id).respawn_time = static_cast<int32_t>(seconds * MS_PER_SECOND);
}

void pset_VirtualWorld(HSQUIRRELVM v, int32_t id, SQInteger value) {
  if (!script_arg_is_number(v, value)) return;
  world_pickup_set_world(id, script_arg_int32(v, value, 0));
}

ScriptProperty PICKUP_PROPERTIES[] = {
    SCRIPT_PROP_GET(ID),      SCRIPT_PROP(Model),       SCRIPT_PROP(Pos),          SCRIPT_PROP(InstantRespawn),
    SCRIPT_PROP(OneTime),     SCRIPT_PROP(RespawnTime), SCRIPT_PROP(VirtualWorld), SCRIPT_PROP(Label),
};

SQInteger mth_Remove(HSQUIRRELVM v, int32_t id) {
  world_pickup_remove(id);
  sq_pushnull(v);
  return 1;
}

// A hidden pickup is shown at once instead of at its respawn time.
SQInteger mth_Respawn(HSQUIRRELVM v, int32_t id) {
  PickupRecord& p = rec(id);
  if (p.hidden) {
    p.hidden = 0;
    p.respawn_due = 0;
    net_pickup_send_shown(id);
  }
  sq_pushnull(v);
  return 1;
}

#define PICKUP_METHOD(name, fail) SCRIPT_METHOD(SCRIPT_TAG_PICKUP, script_pickup_exists, name, fail)
const ScriptMethodEntry PICKUP_METHODS[] = {
    PICKUP_METHOD(Remove, SCRIPT_FAIL_NULL),
    PICKUP_METHOD(Respawn, SCRIPT_FAIL_NULL),
};
#undef PICKUP_METHOD

// CreatePickup(model, Vector | x, y, z): with the configured respawn time,
// in world 0; null when the pool is full.
SQInteger sq_CreatePickup(HSQUIRRELVM v) {
  int32_t model = script_arg_int32(v, 2, 0);
  ScriptVector pos = {0.0f, 0.0f, 0.0f};
  SQInteger used = 0;
  bool placed = script_arg_position(v, 3, &pos, &used);
  if (!placed || !std::isfinite(pos.x) || !std::isfinite(pos.y) || !std::isfinite(pos.z)) {
    sq_pushnull(v);
    return 1;
  }
  int id = world_pickup_create(model, pos.x, pos.y, pos.z);
  if (id < 0) {
    sq_pushnull(v);
    return 1;
  }
  script_push_entity(v, SCRIPT_CLASS_PICKUP.name, id);
  return 1;
}

// The model of a custom weapon's pickup: above 0 only for a weapon of the
// custom weapon list that has a model of its own.
int32_t custom_weapon_pickup_model(int64_t weapon) {
  for (int i = 0; i < CUSTOM_WEAPONS_MAX; ++i) {
    const CustomWeapon* w = content_custom_weapon_at(i);
    if (w && w->id == weapon) return w->model;
  }
  return 0;
}

// CreateWeaponPickup(weapon, Vector [, ammunition]): a pickup carrying a
// custom weapon, shown with the weapon's model; ammunition below 1 gives
// 100, above 99999 gives 99999. Null for a weapon without a model of its
// own, a bad place or a full pool.
SQInteger sq_CreateWeaponPickup(HSQUIRRELVM v) {
  int64_t weapon = 0;
  ScriptVector pos = {0.0f, 0.0f, 0.0f};
  bool ok = script_arg_integer(v, 2, &weapon) && script_read_vector(v, 3, &pos) && std::isfinite(pos.x) &&
            std::isfinite(pos.y) && std::isfinite(pos.z);
  int32_t model = ok ? custom_weapon_pickup_model(weapon) : 0;
  int32_t ammo = script_arg_present(v, 4) ? script_arg_int32(v, 4, PICKUP_AMMO_DEFAULT) : PICKUP_AMMO_DEFAULT;
  int id = model > 0 ? world_weapon_pickup_create(model, static_cast<int32_t>(weapon), ammo, pos.x, pos.y, pos.z) : -1;
  if (id < 0) {
    sq_pushnull(v);
    return 1;
  }
  script_push_entity(v, SCRIPT_CLASS_PICKUP.name, id);
  return 1;
}

// FindPickup(id): below the pickup count and not removed.
SQInteger sq_FindPickup(HSQUIRRELVM v) {
  int64_t id = -1;
  if (!script_arg_integer(v, 2, &id) || id >= g_state.world.pickup_count || !script_pickup_exists(id)) {
    sq_pushnull(v);
    return 1;
  }
  script_push_entity(v, SCRIPT_CLASS_PICKUP.name, id);
  return 1;
}

// GetPickupCount(): the high-water count, removed pickups included.
SQInteger sq_GetPickupCount(HSQUIRRELVM v) { return push_int(v, g_state.world.pickup_count); }

const ScriptFunctionEntry PICKUP_FUNCTIONS[] = {
    SCRIPT_FN_OWNED(CreatePickup, SCRIPT_POOL_PICKUP),
    SCRIPT_FN_OWNED(CreateWeaponPickup, SCRIPT_POOL_PICKUP),
    SCRIPT_FN(FindPickup),
    SCRIPT_FN(GetPickupCount),
};

}  // namespace

const ScriptEntityClass SCRIPT_CLASS_PICKUP = {
    "PickupClass",
    "Pickup",
    SCRIPT_TAG_PICKUP,
    script_pickup_exists,
    PICKUP_PROPERTIES,
    SCRIPT_COUNT(PICKUP_PROPERTIES),
    PICKUP_METHODS,
    SCRIPT_COUNT(PICKUP_METHODS),
    true,
    script_entity_get_of<&SCRIPT_CLASS_PICKUP>,
    script_entity_set_of<&SCRIPT_CLASS_PICKUP>,
};

void script_pickup_functions_register(HSQUIRRELVM v) {
  script_functions_register(v, PICKUP_FUNCTIONS, SCRIPT_COUNT(PICKUP_FUNCTIONS));
}
