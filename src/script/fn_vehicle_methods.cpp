// VehicleClass methods: removal, engine, lights, handling, radio, respawn
// and repair, passengers, tyres, transmission and gears, wheels and the
// explosion; the damage model's components and the decorations are in
// fn_vehicle_parts.cpp. Every method runs behind the framework's
// trampoline, so `id` names an existing vehicle; the failure value in the
// table is what the script gets otherwise. Indexes from scripts are checked
// against their range as 64-bit values before they index anything.
#include <cmath>

#include "script/fn_vehicle_internal.h"
#include "script/script_entities.h"
#include "server/clock.h"
#include "world/world_msgs.h"
#include "world/world_state.h"

namespace vehicle_bind {

namespace {

// Scripts read and change a vehicle here through the VehicleRecord that rec(id) returns. Most
// setters check their arguments, write the record and then call a net_vehicle_send_* function;
// that order matters, because the send call is handed the id and at most an index, not the new
// value. Getters answer from the record and send nothing. Arguments start at stack index 2, and a
// method that returns 0 gives the script null. The table at the end makes these methods, and those
// defined in fn_vehicle_parts.cpp, callable by name.
constexpr int64_t GEAR_MIN = -1;
constexpr int64_t GEAR_MAX = 5;
constexpr int64_t TRANSMISSION_TYPE_MAX = 255;
constexpr uint8_t TYRES_BURST = 1, TYRES_HOLD = 2;
constexpr int64_t WHEELS = 4;
// Wheel statuses run 0 to 2: 0 sets neither mask bit, 1 sets the flat bit, and 2 sets the flat and
// missing bits together.
constexpr int64_t WHEEL_STATUS_MAX = 2;
constexpr int64_t WHEEL_STATUS_FLAT = 1;
// WHEEL_FRONT_LEFT, REAR_LEFT, FRONT_RIGHT, REAR_RIGHT to their mask bits.
constexpr uint8_t WHEEL_BIT[WHEELS] = {1u << 0, 1u << 2, 1u << 1, 1u << 3};
// The explosion of a vehicle is the default kind, as CreateExplosion
// without a type.
constexpr int32_t VEHICLE_EXPLOSION_TYPE = 0;

// Returning 1 tells Squirrel that the value on top of the stack is the call's result.
SQInteger push_bool(HSQUIRRELVM v, bool value) {
  sq_pushbool(v, value ? SQTrue : SQFalse);
  return 1;
}
SQInteger push_float(HSQUIRRELVM v, float value) {
  sq_pushfloat(v, static_cast<SQFloat>(value));
  return 1;
}

// Reads an optional number. A missing, null or non-numeric argument gives the fallback, so false
// means only that the value is not finite, and *out is then left as it was.
bool finite_float(HSQUIRRELVM v, SQInteger idx, double fallback, float* out) {
  double d = fallback;
  if (script_arg_present(v, idx) && sq_gettype(v, idx) != OT_NULL && !script_arg_number(v, idx, &d)) d = fallback;
  float f = static_cast<float>(d);
  // Both widths are tested because a finite double can overflow the float: 1e39 passes the first
  // test but becomes infinity when narrowed.
  if (!std::isfinite(d) || !std::isfinite(f)) return false;
  *out = f;
  return true;
}

SQInteger mth_Remove(HSQUIRRELVM, int32_t id) {
  world_vehicle_remove(id);
  return 0;
}

SQInteger mth_SetEngineState(HSQUIRRELVM v, int32_t id) {
  rec(id).engine_on = script_arg_bool(v, 2, true) ? 1 : 0;
  net_vehicle_send_engine(id);
  return 0;
}

SQInteger mth_GetEngineState(HSQUIRRELVM v, int32_t id) { return push_bool(v, rec(id).engine_on); }

SQInteger mth_SetLightState(HSQUIRRELVM v, int32_t id) {
  int64_t state = -1;
  // A non-integer argument changes nothing. No range is checked here; light_state_set receives the
  // full 64-bit value.
  if (script_arg_integer(v, 2, &state)) light_state_set(id, state);
  return 0;
}

SQInteger mth_GetLightState(HSQUIRRELVM v, int32_t id) {
  sq_pushinteger(v, rec(id).light_state);
  return 1;
}

SQInteger mth_SetHandlingData(HSQUIRRELVM v, int32_t id) {
  int64_t index = -1;
  float value = 0.0f;
  if (!script_arg_integer(v, 2, &index) || index < 0 || index >= VEHICLE_HANDLING_FIELDS) return 0;
  // The explicit number test is needed because finite_float alone would turn a missing or null
  // value into 0.0 and store it as a real override.
  if (!script_arg_is_number(v, 3) || !finite_float(v, 3, 0.0, &value)) return 0;
  VehicleRecord& r = rec(id);
  // The flag separates a field a script has set to 0.0 from one never set; GetHandlingData looks
  // at it before it reads the value.
  r.handling_set[index] = 1;
  r.handling_value[index] = value;
  net_vehicle_send_handling(id, static_cast<int>(index));
  return 0;
}

SQInteger mth_GetHandlingData(HSQUIRRELVM v, int32_t id) {
  int64_t index = -1;
  const VehicleRecord& r = rec(id);
  // The order of the tests matters: handling_set is indexed only after the range check has passed.
  // An unset field reads as 0.0, so a script cannot tell it from a stored zero.
  if (!script_arg_integer(v, 2, &index) || index < 0 || index >= VEHICLE_HANDLING_FIELDS || !r.handling_set[index])
    return push_float(v, 0.0f);
  return push_float(v, r.handling_value[index]);
}

SQInteger mth_SetRadio(HSQUIRRELVM v, int32_t id) {
  radio_set(id, script_arg_int32(v, 2, 0));
  return 0;
}

SQInteger mth_Respawn(HSQUIRRELVM, int32_t id) {
  world_vehicle_respawn(id);
  return 0;
}

// A repair clears the damage the server keeps (wheels, components, the
// stored state block) and tells the clients of the vehicle's world.
SQInteger mth_Fix(HSQUIRRELVM, int32_t id) {
  rec(id).health = VEHICLE_FULL_HEALTH;
  component_status_clear(id);
  net_vehicle_repair(id, clock_ms());
  return 0;
}

// Scans the player slots from 0 upwards and returns the first player whose vehicle and seat both
// match. The seat is compared, never used as an index, so it needs no range check: a seat nobody
// holds ends the loop and gives null.
SQInteger mth_GetPassenger(HSQUIRRELVM v, int32_t id) {
  int64_t seat = 0;
  if (!script_arg_integer(v, 2, &seat)) return 0;
  for (int32_t p = 0; p < MAX_PLAYER_IDS; ++p) {
    const PlayerRecord* r = world_player_get(p);
    if (r && r->vehicle == id && r->reg_seat == seat) {
      script_push_player(v, p);
      return 1;
    }
  }
  return 0;
}

SQInteger mth_SetBurstableTyres(HSQUIRRELVM v, int32_t id) {
  rec(id).burstable_tyres = script_arg_bool(v, 2, true) ? TYRES_BURST : TYRES_HOLD;
  net_vehicle_send_burstable_tyres(id);
  return 0;
}

SQInteger mth_SetTransmissionType(HSQUIRRELVM v, int32_t id) {
  int64_t type = script_arg_int64(v, 2, 0);
  // Checked before the cast to uint8_t, which would otherwise turn 256 into 0. A value out of
  // range is ignored, not clamped.
  if (type < 0 || type > TRANSMISSION_TYPE_MAX) return 0;
  rec(id).transmission_type = static_cast<uint8_t>(type);
  net_vehicle_send_transmission(id);
  return 0;
}

SQInteger mth_SetGear(HSQUIRRELVM v, int32_t id) {
  int64_t gear = script_arg_int64(v, 2, 1);
  VehicleRecord& r = rec(id);
  // Unlike the transmission type, a gear out of range is clamped: 9 becomes 5 and -4 becomes -1.
  // The clamp works on the 64-bit value, since narrowing first would turn 300 into 44.
  r.gear = static_cast<int8_t>(gear < GEAR_MIN ? GEAR_MIN : (gear > GEAR_MAX ? GEAR_MAX : gear));
  // Zero lies within the gear range and cannot stand for "not set", so a separate flag records
  // that a script chose a gear.
  r.gear_set = 1;
  net_vehicle_send_transmission(id);
  return 0;
}

SQInteger mth_SetGearRatio(HSQUIRRELVM v, int32_t id) {
  int64_t gear = script_arg_int64(v, 2, 1);
  float ratio = 0.0f;
  // Here the gear is an array index, so the -1 that SetGear accepts is refused. A missing ratio is
  // stored as 0.0; one that is not finite leaves the old ratio in place.
  if (gear < 0 || gear >= VEHICLE_GEARS || !finite_float(v, 3, 0.0, &ratio)) return 0;
  rec(id).gear_ratios[gear] = ratio;
  net_vehicle_send_transmission(id);
  return 0;
}

SQInteger mth_GetGearRatio(HSQUIRRELVM v, int32_t id) {
  int64_t gear = script_arg_int64(v, 2, 1);
  if (gear < 0 || gear >= VEHICLE_GEARS) return push_float(v, 0.0f);
  return push_float(v, rec(id).gear_ratios[gear]);
}

SQInteger mth_SetWheelStatus(HSQUIRRELVM v, int32_t id) {
  int64_t wheel = -1, status = -1;
  if (!script_arg_integer(v, 2, &wheel) || !script_arg_integer(v, 3, &status)) return 0;
  if (wheel < 0 || wheel >= WHEELS || status < 0 || status > WHEEL_STATUS_MAX) return 0;
  VehicleRecord& r = rec(id);
  uint8_t bit = WHEEL_BIT[wheel];
  // Both bits are cleared first so that nothing of the old status survives. Wheel 1 has bit 4:
  // status 2 puts 4 in both masks, and a later status 1 leaves it in wheel_flat only. The other
  // wheels' bits are untouched.
  r.wheel_flat = static_cast<uint8_t>(r.wheel_flat & ~bit);
  r.wheel_missing = static_cast<uint8_t>(r.wheel_missing & ~bit);
  if (status >= WHEEL_STATUS_FLAT) r.wheel_flat |= bit;
  if (status == WHEEL_STATUS_MAX) r.wheel_missing |= bit;
  net_vehicle_send_wheels(id);
  return 0;
}

SQInteger mth_GetWheelStatus(HSQUIRRELVM v, int32_t id) {
  int64_t wheel = -1;
  int32_t status = 0;
  if (script_arg_integer(v, 2, &wheel) && wheel >= 0 && wheel < WHEELS) {
    const VehicleRecord& r = rec(id);
    uint8_t bit = WHEEL_BIT[wheel];
    // Missing is tested first because a missing wheel also carries the flat bit; the reverse order
    // would report it as 1.
    status = (r.wheel_missing & bit) ? 2 : ((r.wheel_flat & bit) ? 1 : 0);
  }
  // A bad wheel index also arrives here with status 0, the same answer as for an intact wheel.
  sq_pushinteger(v, status);
  return 1;
}

// The blast is sent from the vehicle's recorded position. Health drops to zero before
// net_vehicle_send_placed, which is given only the id. The method itself does not remove or
// respawn the vehicle.
SQInteger mth_Explode(HSQUIRRELVM, int32_t id) {
  VehicleRecord& r = rec(id);
  send_explosion(r.pos.x, r.pos.y, r.pos.z, VEHICLE_EXPLOSION_TYPE);
  r.health = 0.0f;
  net_vehicle_send_placed(id);
  return 0;
}

}  // namespace

// Gives each row the same vehicle tag and existence check, so a row states only the method's name,
// without its mth_ prefix, and its failure value.
#define VEHICLE_METHOD(name, fail) SCRIPT_METHOD(SCRIPT_TAG_VEHICLE, script_vehicle_exists, name, fail)
// Binds a second script name to the same function: SetLightsState and SetLightState both run
// mth_SetLightState.
#define VEHICLE_METHOD_ALIAS(script_name, name, fail) \
  SCRIPT_METHOD_ALIAS(SCRIPT_TAG_VEHICLE, script_vehicle_exists, script_name, name, fail)

// Each getter's failure value should keep the type of its normal result, as with the zero float
// for GetGearRatio. The component and decoration methods are defined outside the unnamed namespace
// of their own file, which lets this table refer to them.
const ScriptMethodEntry VEHICLE_METHODS[] = {
    VEHICLE_METHOD(Remove, SCRIPT_FAIL_NULL),
    VEHICLE_METHOD(SetEngineState, SCRIPT_FAIL_NULL),
    VEHICLE_METHOD(GetEngineState, SCRIPT_FAIL_FALSE),
    VEHICLE_METHOD(SetLightState, SCRIPT_FAIL_NULL),
    VEHICLE_METHOD_ALIAS("SetLightsState", SetLightState, SCRIPT_FAIL_NULL),
    VEHICLE_METHOD(GetLightState, SCRIPT_FAIL_ZERO),
    VEHICLE_METHOD_ALIAS("GetLightsState", GetLightState, SCRIPT_FAIL_ZERO),
    VEHICLE_METHOD(SetHandlingData, SCRIPT_FAIL_NULL),
    VEHICLE_METHOD(GetHandlingData, SCRIPT_FAIL_ZERO_FLOAT),
    VEHICLE_METHOD(SetRadio, SCRIPT_FAIL_NULL),
    VEHICLE_METHOD(Respawn, SCRIPT_FAIL_NULL),
    VEHICLE_METHOD(Fix, SCRIPT_FAIL_NULL),
    VEHICLE_METHOD(GetPassenger, SCRIPT_FAIL_NULL),
    VEHICLE_METHOD(SetBurstableTyres, SCRIPT_FAIL_NULL),
    VEHICLE_METHOD(SetTransmissionType, SCRIPT_FAIL_NULL),
    VEHICLE_METHOD(SetGear, SCRIPT_FAIL_NULL),
    VEHICLE_METHOD(SetGearRatio, SCRIPT_FAIL_NULL),
    VEHICLE_METHOD(GetGearRatio, SCRIPT_FAIL_ZERO_FLOAT),
    VEHICLE_METHOD(SetWheelStatus, SCRIPT_FAIL_NULL),
    VEHICLE_METHOD(GetWheelStatus, SCRIPT_FAIL_ZERO),
    VEHICLE_METHOD(SetComponentStatus, SCRIPT_FAIL_NULL),
    VEHICLE_METHOD(GetComponentStatus, SCRIPT_FAIL_ZERO),
    VEHICLE_METHOD(SetComponentAngle, SCRIPT_FAIL_NULL),
    VEHICLE_METHOD(GetComponentAngle, SCRIPT_FAIL_ZERO_FLOAT),
    VEHICLE_METHOD(SetComponentColour, SCRIPT_FAIL_NULL),
    VEHICLE_METHOD_ALIAS("SetComponentColor", SetComponentColour, SCRIPT_FAIL_NULL),
    VEHICLE_METHOD(GetComponentColour, SCRIPT_FAIL_MINUS_ONE),
    VEHICLE_METHOD_ALIAS("GetComponentColor", GetComponentColour, SCRIPT_FAIL_MINUS_ONE),
    VEHICLE_METHOD(AddDecal, SCRIPT_FAIL_MINUS_ONE),
    VEHICLE_METHOD(RemoveDecal, SCRIPT_FAIL_NULL),
    VEHICLE_METHOD(ClearDecals, SCRIPT_FAIL_NULL),
    VEHICLE_METHOD(SetTexture, SCRIPT_FAIL_NULL),
    VEHICLE_METHOD(SetRimTexture, SCRIPT_FAIL_NULL),
    VEHICLE_METHOD(SetPart, SCRIPT_FAIL_NULL),
    VEHICLE_METHOD(RestorePart, SCRIPT_FAIL_NULL),
    VEHICLE_METHOD(ClearMods, SCRIPT_FAIL_NULL),
    VEHICLE_METHOD(EditDecal, SCRIPT_FAIL_FALSE),
    VEHICLE_METHOD(GetDecals, SCRIPT_FAIL_NULL),
    VEHICLE_METHOD(GetRimTexture, SCRIPT_FAIL_EMPTY_STRING),
    VEHICLE_METHOD(GetTextures, SCRIPT_FAIL_NULL),
    VEHICLE_METHOD(GetParts, SCRIPT_FAIL_NULL),
    VEHICLE_METHOD(Explode, SCRIPT_FAIL_NULL),
};
// Derived from the array, so adding a row needs no second edit.
const size_t VEHICLE_METHOD_COUNT = SCRIPT_COUNT(VEHICLE_METHODS);

}  // namespace vehicle_bind
