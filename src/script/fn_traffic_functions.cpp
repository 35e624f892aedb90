// The global traffic functions: lookups and lists, per-world switches,
// densities and host spacing, spawn rules, removal, the lift bridge, and the
// TRAFFIC_ constants (with the NPC objective and driving-style constants
// that share their table).
#include <cmath>
#include <cstring>

#include "script/fn_traffic.h"
#include "script/script_entities.h"
#include "script/script_stack.h"
#include "server/clock.h"
#include "server/config.h"
#include "traffic/traffic_control.h"
#include "world/world_state.h"

namespace {

using script_result::push_bool;
using script_result::push_int;

// These texts are thrown as script errors for calls of the wrong shape. Values that merely cannot
// be read mostly lead to a quiet result such as null, false or no change.
constexpr const char* ERR_WORLD_SWITCH = "expected (virtualWorld, bool)";
constexpr const char* ERR_RULE_ARGS = "expected (model, percent [, area x1, y1, x2, y2])";
constexpr const char* ERR_RULE_CLASS = "kind must be TRAFFIC_PED_ANY / CIVILIAN / COP / GANG or TRAFFIC_PED_GANG1..9";
constexpr const char* ERR_RULE_AREA = "the area is x1, y1, x2, y2 (numbers)";
constexpr const char* ERR_RULE_MODEL = "invalid model";
constexpr const char* REASON_SCRIPT = "script";
constexpr int AREA_NUMBERS = 4;
// Stack slots reserved before an array or a table is built. It need not grow with the content,
// since each element or slot is popped into its container before the next is pushed.
constexpr SQInteger ARRAY_ROOM = 8;

// Low byte first, so the result does not depend on alignment or host byte order. It must decode
// the same way as the readers behind the class properties, or the info tables would disagree with
// them.
uint16_t u16_at(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Copies the bytes because the field may sit at an odd address inside the image. The type is
// signed, so backward velocities and negative headings survive.
int16_t i16_at(const uint8_t* p) {
  int16_t v;
  memcpy(&v, p, 2);
  return v;
}
float f32_at(const uint8_t* p) {
  float v;
  memcpy(&v, p, 4);
  return v;
}

// Lets a lookup end with `return push_null(v)`: the returned 1 makes null the result of the call.
SQInteger push_null(HSQUIRRELVM v) {
  sq_pushnull(v);
  return 1;
}

// Argument count without `this`.
SQInteger arg_count(HSQUIRRELVM v) { return sq_gettop(v) - 1; }

// A bool, or a number where 0 is false.
bool arg_switch(HSQUIRRELVM v, SQInteger idx, bool* out) {
  // On each failing path *out keeps its old value, so callers can set a default before the call
  // and must test the result.
  if (!script_arg_present(v, idx)) return false;
  // A real bool is taken first; what is left has to be readable as an integer, and any non-zero
  // number, such as 2 or -1, counts as true.
  if (sq_gettype(v, idx) == OT_BOOL) {
    *out = script_arg_bool(v, idx, false);
    return true;
  }
  int64_t n = 0;
  if (!script_arg_integer(v, idx, &n)) return false;
  *out = n != 0;
  return true;
}

// A virtual world: a 32-bit number, never negative.
bool arg_world(HSQUIRRELVM v, SQInteger idx, int32_t* out) {
  int64_t w = -1;
  // Checked before narrowing: 2147483647 passes, while 2147483648 is refused instead of wrapping
  // to a negative world.
  if (!script_arg_integer(v, idx, &w) || w < 0 || w > INT32_MAX) return false;
  *out = static_cast<int32_t>(w);
  return true;
}

// ---- Table building ----------------------------------------------------------------

void slot_int(HSQUIRRELVM v, const char* key, int64_t value) {
  // The slot helpers expect the table on top of the stack. After key and value are pushed it sits
  // at -3, and sq_newslot pops both, leaving the table on top for the next call.
  sq_pushstring(v, key, -1);
  sq_pushinteger(v, static_cast<SQInteger>(value));
  sq_newslot(v, -3, SQFalse);
}
void slot_float(HSQUIRRELVM v, const char* key, double value) {
  sq_pushstring(v, key, -1);
  sq_pushfloat(v, static_cast<SQFloat>(value));
  sq_newslot(v, -3, SQFalse);
}
void slot_bool(HSQUIRRELVM v, const char* key, bool value) {
  sq_pushstring(v, key, -1);
  sq_pushbool(v, value ? SQTrue : SQFalse);
  sq_newslot(v, -3, SQFalse);
}
void slot_vector(HSQUIRRELVM v, const char* key, float x, float y, float z) {
  sq_pushstring(v, key, -1);
  script_push_vector(v, x, y, z);
  sq_newslot(v, -3, SQFalse);
}
// A player who cannot be resolved is stored as null under the key, so the key exists in the table
// either way.
void slot_player(HSQUIRRELVM v, const char* key, int32_t player) {
  sq_pushstring(v, key, -1);
  script_push_player_or_null(v, player);
  sq_newslot(v, -3, SQFalse);
}
void slot_pos(HSQUIRRELVM v, const char* key, const uint8_t* p) { slot_vector(v, key, f32_at(p), f32_at(p + 4), f32_at(p + 8)); }
// Reads three signed 16-bit numbers, 6 bytes in all, and scales each back. Position, by contrast,
// is three floats in 12 bytes.
void slot_velocity(HSQUIRRELVM v, const char* key, const uint8_t* p) {
  slot_vector(v, key, i16_at(p) / TRAFFIC_VELOCITY_SCALE, i16_at(p + 2) / TRAFFIC_VELOCITY_SCALE,
              i16_at(p + 4) / TRAFFIC_VELOCITY_SCALE);
}

// The same search as the Driver property, but it returns the ped's id, or -1 when nobody drives.
// The vehicle state has to be tested as well, because a ped in a converted vehicle could carry the
// same number.
int driver_of(int car) {
  for (int i = 0; i < TRAFFIC_MAX_PEDS; ++i) {
    const TrafficPedRecord& r = g_traffic.peds[i];
    if (r.head.present && r.image[TRAFFIC_PED_AT_VEH_STATE] == TRAFFIC_VEH_IN_TRAFFIC_CAR &&
        u16_at(r.image + TRAFFIC_PED_AT_VEHICLE) == car && r.image[TRAFFIC_PED_AT_SEAT] == 0)
      return i;
  }
  return -1;
}

// ---- Lookups --------------------------------------------------------------------------

SQInteger sq_FindTrafficPed(HSQUIRRELVM v) {
  int64_t id = -1;
  // An argument that is not an integer gives null here; an id that is not present gives null
  // inside the push function. The script sees the same answer for both.
  if (!script_arg_integer(v, 2, &id)) return push_null(v);
  script_push_traffic_ped(v, id);
  return 1;
}

SQInteger sq_FindTrafficVehicle(HSQUIRRELVM v) {
  int64_t id = -1;
  if (!script_arg_integer(v, 2, &id)) return push_null(v);
  script_push_traffic_vehicle(v, id);
  return 1;
}

SQInteger sq_GetTrafficPedCount(HSQUIRRELVM v) { return push_int(v, traffic_ped_count()); }
SQInteger sq_GetTrafficVehicleCount(HSQUIRRELVM v) { return push_int(v, traffic_car_count()); }

SQInteger sq_GetTrafficPeds(HSQUIRRELVM v) {
  // Each element is pushed (with the class lookup's temporaries) and
  // appended at once: a fixed room, whatever the count.
  if (SQ_FAILED(script_stack_reserve(v, ARRAY_ROOM))) {
    // The failed reserve leaves an error set on the VM. Clearing it lets the function return null
    // normally without a stale error remaining.
    sq_reseterror(v);
    return push_null(v);
  }
  sq_newarray(v, 0);
  // Walks the table in id order and skips empty slots, so the array index is not the traffic id:
  // peds 0, 3 and 7 come back as elements 0, 1 and 2.
  for (int i = 0; i < TRAFFIC_MAX_PEDS; ++i) {
    if (!traffic_ped_present(i)) continue;
    script_push_traffic_ped(v, i);
    // The new instance is on top and the array just below it at -2. Appending pops the instance,
    // so the stack is back to the array alone after each round.
    sq_arrayappend(v, -2);
  }
  return 1;
}

SQInteger sq_GetTrafficVehicles(HSQUIRRELVM v) {
  // Each element is pushed (with the class lookup's temporaries) and
  // appended at once: a fixed room, whatever the count.
  if (SQ_FAILED(script_stack_reserve(v, ARRAY_ROOM))) {
    sq_reseterror(v);
    return push_null(v);
  }
  sq_newarray(v, 0);
  // Cars have their own table and limit, separate from the peds, so a ped and a car may share the
  // same id.
  for (int i = 0; i < TRAFFIC_MAX_CARS; ++i) {
    if (!traffic_car_present(i)) continue;
    script_push_traffic_vehicle(v, i);
    sq_arrayappend(v, -2);
  }
  return 1;
}

// Builds a plain table of values copied at the time of the call. Unlike the class instance, it
// does not follow later changes, and writing to it sends no command.
SQInteger sq_GetTrafficPedInfo(HSQUIRRELVM v) {
  int64_t id = -1;
  // The presence test comes before the record is touched, since the id comes straight from the
  // script and is about to be used as an array index.
  if (!script_arg_integer(v, 2, &id) || !traffic_ped_present(id)) return push_null(v);
  const TrafficPedRecord& r = g_traffic.peds[id];
  const uint8_t* im = r.image;
  if (SQ_FAILED(script_stack_reserve(v, ARRAY_ROOM))) {
    sq_reseterror(v);
    return push_null(v);
  }
  sq_newtable(v);
  slot_int(v, "ID", id);
  slot_int(v, "Model", u16_at(im + TRAFFIC_PED_AT_MODEL));
  slot_int(v, "PedType", im[TRAFFIC_PED_AT_TYPE]);
  slot_pos(v, "Pos", im + TRAFFIC_PED_AT_POS);
  // The same conversion as the Angle property of the class: scaled value to radians, then to
  // degrees.
  slot_float(v, "Angle", i16_at(im + TRAFFIC_PED_AT_HEADING) / TRAFFIC_HEADING_SCALE * (180.0 / 3.14159265358979323846));
  slot_velocity(v, "Velocity", im + TRAFFIC_PED_AT_VELOCITY);
  slot_int(v, "Health", im[TRAFFIC_PED_AT_HEALTH]);
  slot_int(v, "Armour", im[TRAFFIC_PED_AT_ARMOUR]);
  slot_int(v, "Weapon", im[TRAFFIC_PED_AT_WEAPON]);
  slot_int(v, "Objective", im[TRAFFIC_PED_AT_OBJECTIVE]);
  slot_int(v, "PedState", im[TRAFFIC_PED_AT_PED_STATE]);
  slot_int(v, "State", im[TRAFFIC_PED_AT_LIFE]);
  slot_bool(v, "Dead", im[TRAFFIC_PED_AT_LIFE] == TRAFFIC_DEAD);
  slot_player(v, "Owner", r.head.owner);
  // The target byte is a player slot just for the player kind. Otherwise -1 is passed, which names
  // no slot, so Target becomes null.
  slot_player(v, "Target", im[TRAFFIC_PED_AT_TARGET_KIND] == TRAFFIC_TARGET_PLAYER ? im[TRAFFIC_PED_AT_TARGET] : -1);
  uint8_t state = im[TRAFFIC_PED_AT_VEH_STATE];
  uint16_t vehicle = u16_at(im + TRAFFIC_PED_AT_VEHICLE);
  // Here Vehicle is a traffic id or -1, whereas the Vehicle property of the class gives an
  // instance or null. A ped in a converted vehicle has -1 here and appears under ServerVehicle
  // instead.
  slot_int(v, "Vehicle", state == TRAFFIC_VEH_IN_TRAFFIC_CAR ? vehicle : -1);
  // The key goes on the stack first, then either branch pushes exactly one value, so the single
  // sq_newslot below fits both.
  sq_pushstring(v, "ServerVehicle", -1);
  if (state == TRAFFIC_VEH_IN_CONVERTED && script_vehicle_exists(vehicle))
    script_push_vehicle(v, vehicle);
  else
    sq_pushnull(v);
  sq_newslot(v, -3, SQFalse);
  slot_int(v, "Seat", im[TRAFFIC_PED_AT_SEAT]);
  slot_int(v, "World", r.head.world);
  return 1;
}

SQInteger sq_GetTrafficVehicleInfo(HSQUIRRELVM v) {
  int64_t id = -1;
  if (!script_arg_integer(v, 2, &id) || !traffic_car_present(id)) return push_null(v);
  const TrafficCarRecord& r = g_traffic.cars[id];
  const uint8_t* im = r.image;
  const uint8_t* vel = im + TRAFFIC_CAR_AT_VELOCITY;
  // The components are kept as doubles for the Speed entry further down, while the Velocity entry
  // decodes the same bytes again through slot_velocity.
  double vx = i16_at(vel) / TRAFFIC_VELOCITY_SCALE, vy = i16_at(vel + 2) / TRAFFIC_VELOCITY_SCALE,
         vz = i16_at(vel + 4) / TRAFFIC_VELOCITY_SCALE;
  uint8_t flags = im[TRAFFIC_CAR_AT_FLAGS];
  if (SQ_FAILED(script_stack_reserve(v, ARRAY_ROOM))) {
    sq_reseterror(v);
    return push_null(v);
  }
  sq_newtable(v);
  slot_int(v, "ID", id);
  slot_int(v, "Model", u16_at(im + TRAFFIC_CAR_AT_MODEL));
  slot_int(v, "Colour1", im[TRAFFIC_CAR_AT_COLOUR1]);
  slot_int(v, "Colour2", im[TRAFFIC_CAR_AT_COLOUR2]);
  slot_pos(v, "Pos", im + TRAFFIC_CAR_AT_POS);
  slot_float(v, "Angle", traffic_car_angle_of(im));
  slot_velocity(v, "Velocity", vel);
  // Length of the velocity times 180, matching the Speed property: (0.3, 0.4, 0) gives 90.
  slot_float(v, "Speed", std::sqrt(vx * vx + vy * vy + vz * vz) * 180.0);
  slot_int(v, "Health", u16_at(im + TRAFFIC_CAR_AT_HEALTH));
  slot_bool(v, "Wrecked", flags & TRAFFIC_CAR_WRECKED);
  slot_bool(v, "Siren", flags & TRAFFIC_CAR_SIREN);
  slot_bool(v, "Lights", flags & TRAFFIC_CAR_LIGHTS);
  slot_player(v, "Owner", r.head.owner);
  // A ped id, or -1 for a car without a driver, not an instance as with the Driver property. Each
  // call therefore searches the ped table once.
  slot_int(v, "Driver", driver_of(static_cast<int>(id)));
  slot_int(v, "World", r.head.world);
  return 1;
}

SQInteger sq_RemoveTrafficPed(HSQUIRRELVM v) {
  int64_t id = -1;
  // A wrong type and an absent ped both answer false, so true means the ped was there and its
  // removal was requested.
  if (!script_arg_integer(v, 2, &id) || !traffic_ped_present(id)) return push_bool(v, false);
  traffic_entity_remove(TRAFFIC_KIND_PED, static_cast<int>(id), REASON_SCRIPT);
  return push_bool(v, true);
}

SQInteger sq_RemoveTrafficVehicle(HSQUIRRELVM v) {
  int64_t id = -1;
  if (!script_arg_integer(v, 2, &id) || !traffic_car_present(id)) return push_bool(v, false);
  traffic_entity_remove(TRAFFIC_KIND_CAR, static_cast<int>(id), REASON_SCRIPT);
  return push_bool(v, true);
}

// Returning 0 means that no value is left on the stack, so the script receives null. The setters
// below do the same.
SQInteger sq_ClearTraffic(HSQUIRRELVM) {
  traffic_clear_by_script();
  return 0;
}

// ---- Switches ---------------------------------------------------------------------------

SQInteger sq_SetTrafficEnabled(HSQUIRRELVM v) {
  bool on = false;
  // An argument that is missing or unreadable leaves the current setting alone instead of
  // switching traffic off.
  if (arg_switch(v, 2, &on)) traffic_enabled_set(on);
  return 0;
}

SQInteger sq_GetTrafficEnabled(HSQUIRRELVM v) { return push_bool(v, traffic_enabled()); }

// Shared by the three per-world setters; peds and cars say which kinds the switch applies to. Too
// few arguments throw, but a bad world or switch value is ignored without an error.
SQInteger world_switch(HSQUIRRELVM v, bool peds, bool cars) {
  if (arg_count(v) < 2) return script_throw(v, ERR_WORLD_SWITCH);
  int32_t world = 0;
  bool on = false;
  if (arg_world(v, 2, &world) && arg_switch(v, 3, &on)) traffic_world_switch(world, peds, cars, on);
  return 0;
}

// In spite of the word Toggle, these functions set the state that is passed in; calling one twice
// with true leaves it on.
SQInteger sq_ToggleTrafficEnabled(HSQUIRRELVM v) { return world_switch(v, true, true); }
SQInteger sq_ToggleTrafficPedsVW(HSQUIRRELVM v) { return world_switch(v, true, false); }
SQInteger sq_ToggleTrafficVehiclesVW(HSQUIRRELVM v) { return world_switch(v, false, true); }

// With both kinds asked for, one of them being on is enough. If peds are off and cars are on in a
// world, GetTrafficEnabledVW answers true, GetTrafficPedsVW false and GetTrafficVehiclesVW true.
SQInteger world_switch_get(HSQUIRRELVM v, bool peds, bool cars) {
  int32_t world = 0;
  // An invalid world reads as off, which a script cannot tell apart from a world that is switched
  // off.
  if (!arg_world(v, 2, &world)) return push_bool(v, false);
  return push_bool(v, (peds && traffic_kind_on(world, TRAFFIC_KIND_PED)) || (cars && traffic_kind_on(world, TRAFFIC_KIND_CAR)));
}

SQInteger sq_GetTrafficEnabledVW(HSQUIRRELVM v) { return world_switch_get(v, true, true); }
SQInteger sq_GetTrafficPedsVW(HSQUIRRELVM v) { return world_switch_get(v, true, false); }
SQInteger sq_GetTrafficVehiclesVW(HSQUIRRELVM v) { return world_switch_get(v, false, true); }

// SetTrafficDensity(pedestrians [, cars]): one argument sets both.
SQInteger sq_SetTrafficDensity(HSQUIRRELVM v) {
  double peds = 0;
  if (!script_arg_number(v, 2, &peds)) return 0;
  double cars = peds;
  // A second argument that is present but not a number cancels the whole call, so the pedestrian
  // density is not changed on its own.
  if (script_arg_present(v, 3) && !script_arg_number(v, 3, &cars)) return 0;
  traffic_density_set(peds, cars);
  return 0;
}

// The densities and the radius are read straight from the server configuration, so before a script
// changes them they show the configured values.
SQInteger sq_GetTrafficPedDensity(HSQUIRRELVM v) { return script_result::push_float(v, g_config.traffic_ped_density); }
SQInteger sq_GetTrafficCarDensity(HSQUIRRELVM v) { return script_result::push_float(v, g_config.traffic_car_density); }

SQInteger sq_SetTrafficRadius(HSQUIRRELVM v) {
  double radius = 0;
  if (script_arg_number(v, 2, &radius)) traffic_radius_set(radius);
  return 0;
}

SQInteger sq_GetTrafficRadius(HSQUIRRELVM v) { return script_result::push_float(v, g_config.traffic_radius); }

// ---- Spawn rules ----------------------------------------------------------------------

// model, percent, [class,] [x1, y1, x2, y2]: the class only for pedestrian
// spawn rules called with exactly three or seven arguments.
SQInteger rule_add(HSQUIRRELVM v, uint8_t kind) {
  SQInteger n = arg_count(v);
  if (n < 2) return script_throw(v, ERR_RULE_ARGS);
  int64_t model = 0, percent = 0;
  // A model or percent that is not an integer answers -1 without throwing, unlike the wrong
  // argument counts, classes and areas handled around it.
  if (!script_arg_integer(v, 2, &model) || !script_arg_integer(v, 3, &percent)) return push_int(v, -1);
  // Stays 0, the value of TRAFFIC_PED_ANY, when no class is given.
  int64_t ped_class = 0;
  SQInteger area_at = 4;
  // The argument count tells a class from an area: 3 is model, percent, class and 7 adds four
  // numbers, while 6 is an area without a class. The class then takes position 4 and moves the
  // area to position 5.
  if (kind == TRAFFIC_RULE_PED_SPAWN && (n == 3 || n == 7)) {
    if (!script_arg_integer(v, 4, &ped_class) || !traffic_rule_ped_class_valid(ped_class))
      return script_throw(v, ERR_RULE_CLASS);
    area_at = 5;
  }
  // Subtracts the arguments before the area from the total. With 6 arguments, 6 - 2 = 4 gives an
  // area; with 7 and a class, 7 - 3 = 4 does too; with 4 arguments, 4 - 2 = 2 is too few and the
  // extra numbers are not used.
  bool has_area = n - (area_at - 2) >= AREA_NUMBERS;
  double area[AREA_NUMBERS] = {0, 0, 0, 0};
  // Once an area is recognised, all four numbers must be readable; the first one that is not
  // throws, and no rule is added.
  if (has_area) {
    for (int i = 0; i < AREA_NUMBERS; ++i)
      if (!script_arg_number(v, area_at + i, &area[i])) return script_throw(v, ERR_RULE_AREA);
  }
  if (model < 0) return script_throw(v, ERR_RULE_MODEL);
  // A model too large for 32 bits is capped at the maximum. A plain cast could wrap it onto a
  // small number and make the rule match a real model.
  int32_t model32 = model > INT32_MAX ? INT32_MAX : static_cast<int32_t>(model);
  return push_int(v, traffic_rule_add(kind, static_cast<uint8_t>(ped_class), percent, model32, has_area,
                                      static_cast<float>(area[0]), static_cast<float>(area[1]),
                                      static_cast<float>(area[2]), static_cast<float>(area[3])));
}

// The four entry points differ in the rule kind they pass. Of these, AddTrafficPedSpawn is the one
// that can take a class; the others read argument 4 as the start of an area.
SQInteger sq_AddTrafficVehicleSpawn(HSQUIRRELVM v) { return rule_add(v, TRAFFIC_RULE_VEHICLE_SPAWN); }
SQInteger sq_AddTrafficVehicleLimit(HSQUIRRELVM v) { return rule_add(v, TRAFFIC_RULE_VEHICLE_LIMIT); }
SQInteger sq_AddTrafficPedSpawn(HSQUIRRELVM v) { return rule_add(v, TRAFFIC_RULE_PED_SPAWN); }
SQInteger sq_AddTrafficPedLimit(HSQUIRRELVM v) { return rule_add(v, TRAFFIC_RULE_PED_LIMIT); }

SQInteger sq_RemoveTrafficSpawnRule(HSQUIRRELVM v) {
  int64_t id = 0;
  // The id stays 64-bit all the way to traffic_rule_remove, so a huge number cannot wrap onto the
  // id of an existing rule here.
  if (!script_arg_integer(v, 2, &id)) return push_bool(v, false);
  return push_bool(v, traffic_rule_remove(id));
}

SQInteger sq_ClearTrafficSpawnRules(HSQUIRRELVM) {
  traffic_rules_clear();
  return 0;
}

SQInteger sq_GetTrafficSpawnRuleCount(HSQUIRRELVM v) { return push_int(v, g_traffic.rule_count); }

// ---- Lift bridge ------------------------------------------------------------------------

SQInteger sq_OpenSSVBridge(HSQUIRRELVM) {
  // The bridge functions pass in the current server time instead of letting the traffic code read
  // the clock.
  traffic_bridge_open(clock_ms());
  return 0;
}

SQInteger sq_CloseSSVBridge(HSQUIRRELVM) {
  traffic_bridge_close(clock_ms());
  return 0;
}

SQInteger sq_SetSSVBridgeLock(HSQUIRRELVM v) {
  // Called without an argument, the function locks the bridge. An argument that is present but
  // unreadable changes nothing, so a typing mistake does not lock it.
  bool locked = true;
  if (script_arg_present(v, 2) && !arg_switch(v, 2, &locked)) return 0;
  traffic_bridge_lock(locked, clock_ms());
  return 0;
}

SQInteger sq_SetSSVBridgeUpdateTime(HSQUIRRELVM v) {
  // Without an argument the cycle goes back to its default length. The value is in milliseconds
  // and is handed on unchecked for range, so limits are up to traffic_bridge_cycle_set.
  int64_t ms = TRAFFIC_BRIDGE_CYCLE_DEFAULT;
  if (script_arg_present(v, 2) && !script_arg_integer(v, 2, &ms)) return 0;
  traffic_bridge_cycle_set(ms, clock_ms());
  return 0;
}

// A sq_ function becomes visible to scripts through its entry here, so a new global needs both the
// function and a line in this table.
const ScriptFunctionEntry FUNCTIONS[] = {
    SCRIPT_FN(FindTrafficPed),
    SCRIPT_FN(FindTrafficVehicle),
    SCRIPT_FN(SetTrafficEnabled),
    SCRIPT_FN(GetTrafficEnabled),
    SCRIPT_FN(ToggleTrafficEnabled),
    SCRIPT_FN(ToggleTrafficPedsVW),
    SCRIPT_FN(ToggleTrafficVehiclesVW),
    SCRIPT_FN(GetTrafficEnabledVW),
    SCRIPT_FN(GetTrafficPedsVW),
    SCRIPT_FN(GetTrafficVehiclesVW),
    SCRIPT_FN(SetTrafficDensity),
    SCRIPT_FN(GetTrafficPedDensity),
    SCRIPT_FN(GetTrafficCarDensity),
    SCRIPT_FN(SetTrafficRadius),
    SCRIPT_FN(GetTrafficRadius),
    SCRIPT_FN(GetTrafficPedCount),
    SCRIPT_FN(GetTrafficVehicleCount),
    SCRIPT_FN(GetTrafficPeds),
    SCRIPT_FN(GetTrafficVehicles),
    SCRIPT_FN(GetTrafficPedInfo),
    SCRIPT_FN(GetTrafficVehicleInfo),
    SCRIPT_FN(RemoveTrafficPed),
    SCRIPT_FN(RemoveTrafficVehicle),
    SCRIPT_FN(ClearTraffic),
    SCRIPT_FN(AddTrafficVehicleSpawn),
    SCRIPT_FN(AddTrafficVehicleLimit),
    SCRIPT_FN(AddTrafficPedSpawn),
    SCRIPT_FN(AddTrafficPedLimit),
    SCRIPT_FN(RemoveTrafficSpawnRule),
    SCRIPT_FN(ClearTrafficSpawnRules),
    SCRIPT_FN(GetTrafficSpawnRuleCount),
    SCRIPT_FN(OpenSSVBridge),
    SCRIPT_FN(CloseSSVBridge),
    SCRIPT_FN(SetSSVBridgeLock),
    SCRIPT_FN(SetSSVBridgeUpdateTime),
};

// The ped class numbers are plain literals that scripts pass to AddTrafficPedSpawn, so they have
// to agree with what traffic_rule_ped_class_valid accepts. The single gangs start at 11, leaving a
// gap after TRAFFIC_PED_GANG at 3: gang n is 10 + n, so GANG4 is 14.
const ScriptConstantEntry CONSTANTS[] = {
    {"TRAFFIC_FOOT", TRAFFIC_FOOT},
    {"TRAFFIC_ATTACK", TRAFFIC_ATTACK},
    {"TRAFFIC_DEAD", TRAFFIC_DEAD},
    {"TRAFFIC_VEHICLE", TRAFFIC_VEHICLE},
    {"TRAFFIC_FALL", TRAFFIC_FALL},
    {"TRAFFIC_PED_ANY", 0},
    {"TRAFFIC_PED_CIVILIAN", 1},
    {"TRAFFIC_PED_COP", 2},
    {"TRAFFIC_PED_GANG", 3},
    {"TRAFFIC_PED_GANG1", 11},
    {"TRAFFIC_PED_GANG2", 12},
    {"TRAFFIC_PED_GANG3", 13},
    {"TRAFFIC_PED_GANG4", 14},
    {"TRAFFIC_PED_GANG5", 15},
    {"TRAFFIC_PED_GANG6", 16},
    {"TRAFFIC_PED_GANG7", 17},
    {"TRAFFIC_PED_GANG8", 18},
    {"TRAFFIC_PED_GANG9", 19},
    {"OBJ_IDLE", 0},
    {"OBJ_WALK_TO", 1},
    {"OBJ_RUN_TO", 2},
    {"OBJ_ATTACK_PLAYER", 3},
    {"OBJ_FOLLOW_PLAYER", 4},
    {"OBJ_DRIVE_TO", 5},
    {"DRIVINGSTYLE_STOP_FOR_CARS", 0},
    {"DRIVINGSTYLE_SLOW_DOWN_FOR_CARS", 1},
    {"DRIVINGSTYLE_AVOID_CARS", 2},
    {"DRIVINGSTYLE_PLOUGH_THROUGH", 3},
    {"DRIVINGSTYLE_IGNORE_LIGHTS", 4},
};

}  // namespace

// The classes come first because the lookup and list functions create their instances by class
// name, and that name has to be known to the VM before a script can call them.
void script_traffic_functions_register(HSQUIRRELVM v) {
  script_traffic_classes_register(v);
  script_functions_register(v, FUNCTIONS, SCRIPT_COUNT(FUNCTIONS));
  script_constants_table_register(v, CONSTANTS, SCRIPT_COUNT(CONSTANTS));
}
