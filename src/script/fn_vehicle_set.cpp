// VehicleClass property writers. A value of another type than the property
// takes is ignored, and so is a number that is not finite: a NaN or an
// infinity would otherwise be stored and sent to every client. The
// framework has already checked that the vehicle exists.
#include <cmath>

#include "script/fn_vehicle_internal.h"
#include "world/world_msgs.h"
#include "world/world_state.h"

namespace vehicle_bind {

namespace {

// Turns a value on the Squirrel stack into a checked change of one vehicle property. The setters
// read it through helpers that report failure, so a refused value leaves the record as it was and
// sends nothing. An accepted value is stored first and announced second, because the send calls
// receive the vehicle id and not the new value. Spawn place, respawn times, taxi light and marker
// are only stored here, with no send.
constexpr int64_t ALPHA_MAX = 255;
constexpr int64_t MARKER_MAX = 3;
constexpr int64_t LIGHT_STATE_MAX = 2;
constexpr double RGB_MAX = 255.0;
constexpr uint8_t HYDRAULICS_ON = 1, HYDRAULICS_OFF = 2;

bool read_bool(HSQUIRRELVM v, SQInteger idx, bool* out) {
  // The type is tested here because script_arg_bool answers a wrong type with its fallback, which
  // could not be told from a real false.
  if (sq_gettype(v, idx) != OT_BOOL) return false;
  *out = script_arg_bool(v, idx, false);
  return true;
}

bool read_finite(HSQUIRRELVM v, SQInteger idx, float* out) {
  double d = 0.0;
  if (!script_arg_number(v, idx, &d) || !std::isfinite(d)) return false;
  float f = static_cast<float>(d);
  if (!std::isfinite(f)) return false;  // beyond the range of a 32-bit float
  *out = f;
  return true;
}

bool read_vector_finite(HSQUIRRELVM v, SQInteger idx, WorldVec3* out) {
  // script_read_vector leaves a component alone when its member is missing or not a number, so
  // such a component ends up as one of these zeros.
  ScriptVector s = {0.0f, 0.0f, 0.0f};
  if (!script_read_vector(v, idx, &s)) return false;
  if (!std::isfinite(s.x) || !std::isfinite(s.y) || !std::isfinite(s.z)) return false;
  *out = {s.x, s.y, s.z};
  return true;
}

int64_t clamp64(int64_t value, int64_t low, int64_t high) { return value < low ? low : (value > high ? high : value); }

// 3000000000 becomes 2147483647 here, where a bare cast would wrap it to a negative number.
int32_t saturate32(int64_t value) { return static_cast<int32_t>(clamp64(value, INT32_MIN, INT32_MAX)); }

int32_t rgb_component(float value) {
  if (!(value > 0.0f)) return 0;  // NaN too
  // The upper test comes before the cast, since casting a float outside the range of int32_t is
  // undefined; 254.9 gives 254 and infinity gives 255.
  return value >= RGB_MAX ? static_cast<int32_t>(RGB_MAX) : static_cast<int32_t>(value);
}

// A Colour (clamped by the reader) or a Vector (r, g, b), truncated.
void rgb_set(HSQUIRRELVM v, int32_t id, SQInteger value, int which) {
  int32_t rgb[3];
  ScriptColour c = {0, 0, 0, 0};
  ScriptVector vec = {0.0f, 0.0f, 0.0f};
  if (script_read_colour(v, value, &c)) {
    rgb[0] = c.r;
    rgb[1] = c.g;
    rgb[2] = c.b;
  } else if (script_read_vector(v, value, &vec)) {
    rgb[0] = rgb_component(vec.x);
    rgb[1] = rgb_component(vec.y);
    rgb[2] = rgb_component(vec.z);
  } else {
    return;
  }
  VehicleRecord& r = rec(id);
  int32_t* dest = which == 1 ? r.rgb1 : r.rgb2;
  for (int i = 0; i < 3; ++i) dest[i] = rgb[i];
  // One mark serves both colours: writing either of them sets it.
  r.rgb_set = 1;
  net_vehicle_send_rgb_colour(id, which);
}

// field must belong to the record of the same id: the flag is written through the pointer, while
// send is given the id alone. A null send stores the flag and tells nobody.
void flag_set(HSQUIRRELVM v, SQInteger value, uint8_t* field, void (*send)(int), int32_t id) {
  bool on = false;
  if (!read_bool(v, value, &on)) return;
  *field = on ? 1 : 0;
  if (send) send(id);
}

void colour_set(HSQUIRRELVM v, int32_t id, SQInteger value, int32_t VehicleRecord::*field) {
  if (!script_arg_is_number(v, value)) return;
  // Keeps the low 32 bits instead of clamping: -1 stays -1 and 4294967297 becomes 1.
  rec(id).*field = script_arg_low32(v, value, 0);
  net_vehicle_send_colours(id);
}

}  // namespace

void light_state_set(int32_t id, int64_t state) {
  // A state outside 0 to 2 is dropped, not clamped, so a 3 keeps the present lights.
  if (state < 0 || state > LIGHT_STATE_MAX) return;
  rec(id).light_state = static_cast<int32_t>(state);
  net_vehicle_send_lights(id);
}

void radio_set(int32_t id, int32_t station) {
  rec(id).radio = station;
  net_vehicle_send_radio(id);
}

void pset_Health(HSQUIRRELVM v, int32_t id, SQInteger value) {
  float health = 0.0f;
  if (!read_finite(v, value, &health)) return;
  rec(id).health = health;
  net_vehicle_send_placed(id);
}

void pset_Pos(HSQUIRRELVM v, int32_t id, SQInteger value) {
  WorldVec3 pos;
  if (!read_vector_finite(v, value, &pos)) return;
  rec(id).pos = pos;
  net_vehicle_send_placed(id);
}

void pset_Angle(HSQUIRRELVM v, int32_t id, SQInteger value) {
  float angle = 0.0f;
  if (!read_finite(v, value, &angle)) return;
  rec(id).angle = angle;
  net_vehicle_send_placed(id);
}

void pset_Col1(HSQUIRRELVM v, int32_t id, SQInteger value) { colour_set(v, id, value, &VehicleRecord::colour1); }
void pset_Col2(HSQUIRRELVM v, int32_t id, SQInteger value) { colour_set(v, id, value, &VehicleRecord::colour2); }

// Changes only the stored spawn place: the vehicle's current position is left alone.
void pset_SpawnPos(HSQUIRRELVM v, int32_t id, SQInteger value) {
  WorldVec3 pos;
  if (read_vector_finite(v, value, &pos)) rec(id).spawn_pos = pos;
}

void pset_SpawnAngle(HSQUIRRELVM v, int32_t id, SQInteger value) {
  float angle = 0.0f;
  if (read_finite(v, value, &angle)) rec(id).spawn_angle = angle;
}

void pset_IdleRespawnTime(HSQUIRRELVM v, int32_t id, SQInteger value) {
  int64_t seconds = 0;
  if (!script_arg_integer(v, value, &seconds)) return;
  rec(id).idle_respawn_time = saturate32(seconds);
  rec(id).idle_since = 0;  // the wait starts again from now
}

void pset_RespawnTime(HSQUIRRELVM v, int32_t id, SQInteger value) {
  int64_t seconds = 0;
  // Unlike the idle time, this leaves idle_since alone, so a wait already running is not
  // restarted.
  if (script_arg_integer(v, value, &seconds)) rec(id).respawn_time = saturate32(seconds);
}

void pset_Radio(HSQUIRRELVM v, int32_t id, SQInteger value) {
  int64_t station = 0;
  if (script_arg_integer(v, value, &station)) radio_set(id, saturate32(station));
}

void pset_Velocity(HSQUIRRELVM v, int32_t id, SQInteger value) {
  WorldVec3 velocity;
  if (!read_vector_finite(v, value, &velocity)) return;
  rec(id).velocity = velocity;
  send_velocity(id);
}

void pset_VirtualWorld(HSQUIRRELVM v, int32_t id, SQInteger value) {
  int64_t world = 0;
  if (!script_arg_integer(v, value, &world)) return;
  // Goes through the world code rather than writing the record here. A negative world becomes 0
  // and one too large becomes INT32_MAX.
  world_vehicle_set_world(id, static_cast<int32_t>(clamp64(world, 0, INT32_MAX)));
}

void pset_RGBColour1(HSQUIRRELVM v, int32_t id, SQInteger value) { rgb_set(v, id, value, 1); }
void pset_RGBColour2(HSQUIRRELVM v, int32_t id, SQInteger value) { rgb_set(v, id, value, 2); }

void pset_Alpha(HSQUIRRELVM v, int32_t id, SQInteger value) {
  int64_t alpha = 0;
  if (!script_arg_integer(v, value, &alpha)) return;
  // 300 is stored as 255 and -5 as 0; a float is truncated first.
  rec(id).alpha = static_cast<int32_t>(clamp64(alpha, 0, ALPHA_MAX));
  rec(id).alpha_set = 1;
  net_vehicle_send_alpha(id);
}

void pset_Hydraulics(HSQUIRRELVM v, int32_t id, SQInteger value) {
  bool on = false;
  if (!read_bool(v, value, &on)) return;
  // Off is stored as 2 and not as 0, so a zero in the record is neither of the values written
  // here.
  rec(id).hydraulics = on ? HYDRAULICS_ON : HYDRAULICS_OFF;
  net_vehicle_send_hydraulics(id);
}

// Locked and LockMode: a bool is mode 0 or 1; a number below 1 is 0, 1 is
// 1 and anything above is the third mode, 2.
void pset_Locked(HSQUIRRELVM v, int32_t id, SQInteger value) {
  int32_t mode = 0;
  bool on = false;
  int64_t n = 0;
  // script_arg_integer refuses a bool, so without this branch true and false would be ignored.
  if (read_bool(v, value, &on))
    mode = on ? 1 : 0;
  else if (script_arg_integer(v, value, &n))
    mode = n < 1 ? 0 : (n == 1 ? 1 : 2);
  else
    return;
  rec(id).lock_mode = mode;
  // locked is derived from lock_mode and must change with it: a value of 7 gives lock_mode 2 and
  // locked 1.
  rec(id).locked = mode != 0 ? 1 : 0;
  net_vehicle_send_lock(id);
}

void pset_Alarm(HSQUIRRELVM v, int32_t id, SQInteger value) {
  flag_set(v, value, &rec(id).alarm, net_vehicle_send_alarm, id);
}
void pset_AirControl(HSQUIRRELVM v, int32_t id, SQInteger value) {
  flag_set(v, value, &rec(id).air_control, net_vehicle_send_flags, id);
}
void pset_NoFlipBurn(HSQUIRRELVM v, int32_t id, SQInteger value) {
  flag_set(v, value, &rec(id).no_flip_burn, net_vehicle_send_flags, id);
}
void pset_Immune(HSQUIRRELVM v, int32_t id, SQInteger value) {
  flag_set(v, value, &rec(id).immune, net_vehicle_send_immunity, id);
}
void pset_TaxiLight(HSQUIRRELVM v, int32_t id, SQInteger value) {
  flag_set(v, value, &rec(id).taxi_light, nullptr, id);
}

void pset_LightState(HSQUIRRELVM v, int32_t id, SQInteger value) {
  int64_t state = -1;
  if (script_arg_integer(v, value, &state)) light_state_set(id, state);
}

void pset_Marker(HSQUIRRELVM v, int32_t id, SQInteger value) {
  int64_t marker = 0;
  // Clamped, not refused, unlike the light state: 9 becomes 3 and -1 becomes 0.
  if (script_arg_integer(v, value, &marker)) rec(id).marker = static_cast<int32_t>(clamp64(marker, 0, MARKER_MAX));
}

}  // namespace vehicle_bind
