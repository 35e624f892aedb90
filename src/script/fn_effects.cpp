// Fires, explosions and garage doors. Each call becomes one message the
// clients act on; nothing is kept, so a player who joins later sees none of
// them (the game puts fires out and shuts garages on its own).
#include <cmath>

#include "net/net_buffer.h"
#include "script/fn_effects.h"
#include "script/script_bind.h"
#include "session/net_messages.h"
#include "world/world_msgs.h"
#include "world/world_state.h"

namespace {

constexpr double FIRE_STRENGTH_MIN = 0.0, FIRE_STRENGTH_MAX = 25.0, FIRE_STRENGTH_DEFAULT = 1.0;
constexpr int64_t EXPLOSION_TYPE_MIN = 0, EXPLOSION_TYPE_MAX = 12;
constexpr double EXTINGUISH_RADIUS_MIN = 0.1, EXTINGUISH_RADIUS_MAX = 100.0, EXTINGUISH_RADIUS_DEFAULT = 1.0;
constexpr int64_t GARAGE_FIRST = 1, GARAGE_LAST = 26;

bool finite(const ScriptVector& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// A position as a Vector or three numbers at index 2; the index of the
// argument after it in *next. False for anything else or a value that is
// not finite.
bool position_arg(HSQUIRRELVM v, ScriptVector* pos, SQInteger* next) {
  SQInteger used = 0;
  if (!script_arg_position(v, 2, pos, &used) || !finite(*pos)) return false;
  *next = 2 + used;
  return true;
}

// A number argument clamped to low..high; a missing or non-number value
// gives the default, NaN gives nothing (false).
bool clamped_float(HSQUIRRELVM v, SQInteger idx, double low, double high, double fallback, float* out) {
  double d = fallback;
  if (script_arg_is_number(v, idx)) script_arg_number(v, idx, &d);
  if (std::isnan(d)) return false;
  d = d < low ? low : (d > high ? high : d);
  *out = static_cast<float>(d);
  return true;
}

// A position followed by one float: fires (93) and extinguishing (95).
void send_position_and_float(uint8_t id, const ScriptVector& pos, float value) {
  uint8_t buf[16];
  Writer w(buf, sizeof buf);
  w.f32(pos.x);
  w.f32(pos.y);
  w.f32(pos.z);
  w.f32(value);
  net_out_to_all(id, buf, w.size());
}

// CreateFire(x, y, z [, strength = 1]) or CreateFire(Vector [, strength]).
SQInteger sq_CreateFire(HSQUIRRELVM v) {
  ScriptVector pos;
  SQInteger next = 0;
  float strength = 0.0f;
  if (!position_arg(v, &pos, &next) ||
      !clamped_float(v, next, FIRE_STRENGTH_MIN, FIRE_STRENGTH_MAX, FIRE_STRENGTH_DEFAULT, &strength))
    return 0;
  send_position_and_float(ID_SCRIPT_93, pos, strength);
  return 0;
}

// CreateExplosion(x, y, z [, type = 0]) or with a Vector; the type is one of
// the game's 13 explosion kinds. Like every explosion it goes to the players
// whose join is complete.
SQInteger sq_CreateExplosion(HSQUIRRELVM v) {
  ScriptVector pos;
  SQInteger next = 0;
  if (!position_arg(v, &pos, &next)) return 0;
  int32_t type = script_arg_clamped(v, next, EXPLOSION_TYPE_MIN, EXPLOSION_TYPE_MAX, 0);
  uint8_t buf[16];
  Writer w(buf, sizeof buf);
  w.f32(pos.x);
  w.f32(pos.y);
  w.f32(pos.z);
  w.i32(type);
  for (int32_t p = 0; p < MAX_PLAYER_IDS; ++p)
    if (net_out_join_complete(p)) net_out_to_player(p, ID_EXPLOSION, buf, w.size());
  return 0;
}

// ExtinguishFire(x, y, z [, radius = 1]) or with a Vector.
SQInteger sq_ExtinguishFire(HSQUIRRELVM v) {
  ScriptVector pos;
  SQInteger next = 0;
  float radius = 0.0f;
  if (!position_arg(v, &pos, &next) ||
      !clamped_float(v, next, EXTINGUISH_RADIUS_MIN, EXTINGUISH_RADIUS_MAX, EXTINGUISH_RADIUS_DEFAULT, &radius))
    return 0;
  send_position_and_float(ID_SCRIPT_95, pos, radius);
  return 0;
}

SQInteger sq_ExtinguishAllFires(HSQUIRRELVM) {
  net_out_to_all(ID_SCRIPT_96, nullptr, 0);
  return 0;
}

// Garages are numbered 1..26 for scripts and 0..25 for the clients; any
// other number is ignored.
void garage_send(HSQUIRRELVM v, uint8_t id) {
  int64_t garage = 0;
  if (!script_arg_integer(v, 2, &garage) || garage < GARAGE_FIRST || garage > GARAGE_LAST) return;
  uint8_t buf[4];
  Writer w(buf, sizeof buf);
  w.i32(static_cast<int32_t>(garage - 1));
  net_out_to_all(id, buf, w.size());
}

SQInteger sq_OpenGarage(HSQUIRRELVM v) {
  garage_send(v, ID_SCRIPT_97);
  return 0;
}

SQInteger sq_CloseGarage(HSQUIRRELVM v) {
  garage_send(v, ID_SCRIPT_98);
  return 0;
}

const ScriptFunctionEntry EFFECT_FUNCTIONS[] = {
    SCRIPT_FN(CreateFire),          SCRIPT_FN(CreateExplosion), SCRIPT_FN(ExtinguishFire),
    SCRIPT_FN(ExtinguishAllFires),  SCRIPT_FN(OpenGarage),      SCRIPT_FN(CloseGarage),
};

}  // namespace

void script_effect_functions_register(HSQUIRRELVM v) {
  script_functions_register(v, EFFECT_FUNCTIONS, SCRIPT_COUNT(EFFECT_FUNCTIONS));
}
