// The world settings scripts change: the game clock and weather, game speed
// and gravity, and the game rules (ragdoll, dents, tyres, wasted screen).
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/net_buffer.h"
#include "script/fn_globals.h"
#include "script/script_bind.h"
#include "server/config.h"
#include "session/net_info.h"
#include "session/net_messages.h"
#include "world/world_clock.h"
#include "world/world_msgs.h"
#include "world/world_setup.h"
#include "world/world_state.h"

namespace {

// Exposes the world settings to scripts: clock and weather calls go on to the world clock, while
// speed, gravity, tyres and the wasted screen are written to g_state.settings and then sent out.
// Script arguments start at stack index 2, and the number a function returns tells Squirrel how
// many results it pushed. Setters drop arguments they cannot use without raising a script error.
// SetWeaponData and GetWeaponData share one key parser, so both accept the same spellings. Two
// tables at the end bind everything, one for the world functions and one for the game rules.
constexpr double GAME_SPEED_LOW = 0.1;
constexpr double GAME_SPEED_HIGH = 10.0;
constexpr int64_t WASTED_TIME_MAX_MS = 600000;

// A setting every connected player hears at once.
void f32_to_all(uint8_t id, float value) {
  uint8_t buf[4];
  Writer w(buf, sizeof buf);
  w.f32(value);
  net_out_to_all(id, buf, w.size());
}

SQInteger sq_SetTime(HSQUIRRELVM v) {
  world_clock_set_time(script_arg_int64(v, 2, 12), script_arg_int64(v, 3, 0));
  return 0;
}

SQInteger sq_SetTimeLock(HSQUIRRELVM v) {
  world_clock_set_frozen(script_arg_bool(v, 2, false));
  return 0;
}

SQInteger sq_SetWeatherLock(HSQUIRRELVM v) {
  world_clock_set_broadcast(script_arg_bool(v, 2, false));
  return 0;
}

SQInteger sq_SetTimeScale(HSQUIRRELVM v) {
  world_clock_set_minute_ms(script_arg_int64(v, 2, 1000));
  return 0;
}

SQInteger sq_SetWeather(HSQUIRRELVM v) {
  world_clock_set_weather(script_arg_int32(v, 2, 0));
  return 0;
}

// Worlds are never negative: a negative world names nothing.
SQInteger sq_SetVirtualWorldTime(HSQUIRRELVM v) {
  // A missing world becomes -1 and ends the call. The upper bound matters for the cast below:
  // 4294967297 would otherwise wrap to world 1.
  int64_t world = script_arg_int64(v, 2, -1);
  if (world < 0 || world > INT32_MAX) return 0;
  world_clock_set_world_time(static_cast<int32_t>(world), script_arg_int64(v, 3, 12), script_arg_int64(v, 4, 0));
  return 0;
}

SQInteger sq_SetVirtualWorldWeather(HSQUIRRELVM v) {
  int64_t world = script_arg_int64(v, 2, -1);
  // The weather must really be a number here; without one the call ends instead of setting a
  // default.
  if (world < 0 || world > INT32_MAX || !script_arg_is_number(v, 3)) return 0;
  world_clock_set_world_weather(static_cast<int32_t>(world), script_arg_int64(v, 3, -1));
  return 0;
}

SQInteger sq_GetWeather(HSQUIRRELVM v) {
  sq_pushinteger(v, g_state.settings.weather);
  return 1;
}

SQInteger sq_GetHour(HSQUIRRELVM v) {
  sq_pushinteger(v, g_state.settings.clock_hour);
  return 1;
}

SQInteger sq_GetMinute(HSQUIRRELVM v) {
  sq_pushinteger(v, g_state.settings.clock_minute);
  return 1;
}

SQInteger sq_GetGamespeed(HSQUIRRELVM v) {
  sq_pushfloat(v, static_cast<SQFloat>(g_state.settings.game_speed));
  return 1;
}

SQInteger sq_GetGravity(HSQUIRRELVM v) {
  sq_pushfloat(v, static_cast<SQFloat>(g_state.settings.gravity));
  return 1;
}

SQInteger sq_SetGamespeed(HSQUIRRELVM v) {
  double speed = 0;
  // NaN has to be refused before the clamps, because both comparisons are false for it and it
  // would pass through. Infinity needs no test: it is clamped to 10, minus infinity to 0.1.
  if (!script_arg_number(v, 2, &speed) || std::isnan(speed)) return 0;
  if (speed < GAME_SPEED_LOW) speed = GAME_SPEED_LOW;
  if (speed > GAME_SPEED_HIGH) speed = GAME_SPEED_HIGH;
  g_state.settings.game_speed = static_cast<float>(speed);
  // The stored float is what goes out, so the clients and GetGamespeed work with the same clamped
  // value.
  f32_to_all(ID_GAME_SPEED, g_state.settings.game_speed);
  return 0;
}

// A gravity that is not a finite number would reach every client as it is.
SQInteger sq_SetGravity(HSQUIRRELVM v) {
  double gravity = 0;
  if (!script_arg_number(v, 2, &gravity) || !std::isfinite(gravity)) return 0;
  // Unlike the game speed there is no clamp: zero and negative gravity are kept as given.
  g_state.settings.gravity = static_cast<float>(gravity);
  f32_to_all(ID_GRAVITY, g_state.settings.gravity);
  return 0;
}

// Sends an on/off setting to all players as one byte, 1 or 0.
void switch_to_all(uint8_t id, bool on) {
  uint8_t value = on ? 1 : 0;
  net_out_to_all(id, &value, 1);
}

SQInteger sq_ToggleRagdollPhysics(HSQUIRRELVM v) {
  // A value set in the server configuration wins: the script's call then neither stores nor sends
  // anything.
  if (g_config.ragdoll != CONFIG_TRISTATE_UNSET) return 0;
  bool on = script_arg_bool(v, 2, false);
  net_client_settings_set_script_ragdoll(on);
  switch_to_all(ID_RAGDOLL_ON, on);
  return 0;
}

SQInteger sq_ToggleVehicleDents(HSQUIRRELVM v) {
  // The configuration takes precedence over scripts here too, as for ragdoll.
  if (g_config.dents != CONFIG_TRISTATE_UNSET) return 0;
  bool on = script_arg_bool(v, 2, false);
  net_client_settings_set_script_dents(on);
  switch_to_all(ID_DENTS_ON, on);
  return 0;
}

SQInteger sq_SetBurstableTyres(HSQUIRRELVM v) {
  g_state.settings.burstable_tyres = script_arg_bool(v, 2, true) ? 1 : 0;
  // Each vehicle's own value goes back to 0 whichever way the switch is set, so nothing set on a
  // vehicle earlier outlasts this call. Indexes without a vehicle are skipped.
  for (int32_t i = 0; i < g_state.world.vehicle_count; ++i)
    if (VehicleRecord* car = world_vehicle_get(i)) car->burstable_tyres = 0;
  net_send_burstable_tyres_switch();
  // A second loop, so that all records are reset and the general switch has gone out before the
  // first vehicle's own message.
  for (int32_t i = 0; i < g_state.world.vehicle_count; ++i)
    if (world_vehicle_get(i)) net_vehicle_send_burstable_tyres(i);
  return 0;
}

// Sends whatever is stored at that moment, so callers must finish writing the settings first.
void wasted_send() {
  const WastedSettings& s = g_state.settings.wasted;
  net_send_wasted_settings(NetWastedSettings{s.custom, s.time_ms, s.fade, s.r, s.g, s.b}, -1);
}

SQInteger sq_SetWastedSettings(HSQUIRRELVM v) {
  WastedSettings& s = g_state.settings.wasted;
  // Set even when the script passes no arguments; such a call counts as custom with time 0, fade
  // on and the colour 255, 255, 255.
  s.custom = 1;
  // Held between 0 and ten minutes: 900000 becomes 600000.
  s.time_ms = script_arg_clamped(v, 2, 0, WASTED_TIME_MAX_MS, 0);
  s.fade = script_arg_bool(v, 3, true) ? 1 : 0;
  s.r = static_cast<uint8_t>(script_arg_clamped(v, 4, 0, 255, 255));
  s.g = static_cast<uint8_t>(script_arg_clamped(v, 5, 0, 255, 255));
  s.b = static_cast<uint8_t>(script_arg_clamped(v, 6, 0, 255, 255));
  wasted_send();
  return 0;
}

SQInteger sq_ResetWastedSettings(HSQUIRRELVM v) {
  (void)v;
  // The whole record is replaced, so nothing of an earlier SetWastedSettings remains.
  g_state.settings.wasted = WastedSettings{0, 0, 1, 200, 200, 200};
  wasted_send();
  return 0;
}

// --- Weapon data ------------------------------------------------------------

// The weapon part of a "weapon.field" key is at most this long.
constexpr size_t WEAPON_KEY_NAME_MAX = 31;

// Field names as scripts write them, in property index order; compared
// after the same normalising as weapon names ("Fire Rate" is "firerate").
const char* const WEAPON_FIELD_NAMES[WEAPON_DATA_PROPERTIES] = {
    "firetype", "range", "firerate", "reload",  "ammo",        "damage",      "speed",
    "radius",   "lifespan", "spread", "fireoffsetx", "fireoffsety", "fireoffsetz",
};

// Keeps only ASCII letters and digits, the letters in lower case. Spaces, punctuation and other
// bytes vanish, so a text made only of those gives an empty string, which matches no field name.
std::string lower_alnum(const char* text) {
  std::string out;
  for (const char* c = text; *c; ++c) {
    char l = (*c >= 'A' && *c <= 'Z') ? static_cast<char>(*c - 'A' + 'a') : *c;
    if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9')) out += l;
  }
  return out;
}

// Empty text is not a number; otherwise atoi would turn it into id 0. A sign also fails, so "-5"
// is looked up as a name.
bool digits_only(const char* text) {
  if (!*text) return false;
  for (const char* c = text; *c; ++c)
    if (*c < '0' || *c > '9') return false;
  return true;
}

int64_t weapon_of_text(const char* text) {
  // The length limit keeps atoi within range: "999" gives 999, "1234" gives -1. The result can
  // still be too large for the tables, which the callers have to check.
  if (digits_only(text)) return strlen(text) > 3 ? -1 : atoi(text);
  // Id 0 is a valid hit, hence the test for >= 0. Only a name unknown to the world table is tried
  // with the script lookup.
  int32_t id = world_weapon_id_by_name(text);
  return id >= 0 ? id : script_weapon_id_of(text);
}

// The position in WEAPON_FIELD_NAMES is the property index: "Life-Span" is normalised to
// "lifespan" and gives 8. Unknown names give -1.
int64_t field_of_text(const char* text) {
  if (digits_only(text)) return strlen(text) > 3 ? -1 : atoi(text);
  std::string name = lower_alnum(text);
  for (int i = 0; i < WEAPON_DATA_PROPERTIES; ++i)
    if (name == WEAPON_FIELD_NAMES[i]) return i;
  return -1;
}

// An integer is returned unchecked, even when negative or too large; text goes through the name
// lookup, and anything else gives -1.
int64_t weapon_arg(HSQUIRRELVM v, SQInteger idx) {
  int64_t id = -1;
  if (script_arg_integer(v, idx, &id)) return id;
  const char* text = script_arg_string(v, idx, nullptr);
  return text ? weapon_of_text(text) : -1;
}

int64_t field_arg(HSQUIRRELVM v, SQInteger idx) {
  int64_t id = -1;
  if (script_arg_integer(v, idx, &id)) return id;
  const char* text = script_arg_string(v, idx, nullptr);
  return text ? field_of_text(text) : -1;
}

// The two key forms: "weapon.field" at 2 (value at 3), or weapon and field at
// 2 and 3 (value at 4). Returns the stack index of the value.
SQInteger weapon_key_read(HSQUIRRELVM v, int64_t* weapon, int64_t* field) {
  // Only a real string is searched for a dot, so a float such as 1.5 is not taken for a combined
  // key.
  const char* key = sq_gettype(v, 2) == OT_STRING ? script_arg_string(v, 2, nullptr) : nullptr;
  // The last dot splits the key, so the weapon part may contain dots itself: "a.b.damage" is
  // weapon "a.b" and field "damage".
  const char* dot = key ? strrchr(key, '.') : nullptr;
  if (dot) {
    size_t n = static_cast<size_t>(dot - key);
    *weapon = -1;
    *field = -1;
    // Both ids are still -1 here, so a name too long for the buffer is treated as unknown, not cut
    // to another weapon's name.
    if (n > WEAPON_KEY_NAME_MAX) return 3;
    char name[WEAPON_KEY_NAME_MAX + 1];
    memcpy(name, key, n);
    name[n] = '\0';
    *weapon = weapon_of_text(name);
    *field = field_of_text(dot + 1);
    return 3;
  }
  *weapon = weapon_arg(v, 2);
  *field = field_arg(v, 3);
  return 4;
}

SQInteger sq_SetWeaponData(HSQUIRRELVM v) {
  int64_t weapon = -1, field = -1;
  SQInteger value_at = weapon_key_read(v, &weapon, &field);
  double value = 0;
  // Unknown names arrive as -1 and stop here, before the table is written or a message built.
  if (weapon < 0 || weapon >= WEAPON_DATA_IDS || field < 0 || field >= WEAPON_DATA_PROPERTIES) return 0;
  if (!script_arg_number(v, value_at, &value) || !std::isfinite(value)) return 0;
  world_weapon_data_set(weapon, field, value);
  // One byte for the weapon, one for the field and four for the float.
  uint8_t buf[6];
  Writer w(buf, sizeof buf);
  w.u8(static_cast<uint8_t>(weapon));
  w.u8(static_cast<uint8_t>(field));
  w.f32(static_cast<float>(value));
  net_out_to_all(ID_WEAPON_ENTRY, buf, w.size());
  return 0;
}

SQInteger sq_GetWeaponData(HSQUIRRELVM v) {
  int64_t weapon = -1, field = -1;
  // The returned index is not needed, as there is no value to read. An unknown key stays -1, and a
  // failed lookup below reads as null.
  weapon_key_read(v, &weapon, &field);
  double value = 0;
  if (!world_weapon_data_get(weapon, field, &value)) {
    sq_pushnull(v);
    return 1;
  }
  sq_pushfloat(v, static_cast<SQFloat>(value));
  return 1;
}

const ScriptFunctionEntry WORLD_FUNCTIONS[] = {
    SCRIPT_FN(SetTime),          SCRIPT_FN(SetWeaponData),    SCRIPT_FN(GetWeaponData),
    SCRIPT_FN(SetTimeLock),      SCRIPT_FN(SetWeatherLock),
    SCRIPT_FN(SetTimeScale),     SCRIPT_FN(SetWeather),       SCRIPT_FN(ToggleRagdollPhysics),
    SCRIPT_FN(ToggleVehicleDents), SCRIPT_FN(SetVirtualWorldTime), SCRIPT_FN(SetVirtualWorldWeather),
    SCRIPT_FN(GetWeather),       SCRIPT_FN(GetHour),          SCRIPT_FN(GetMinute),
    SCRIPT_FN(GetGamespeed),     SCRIPT_FN(GetGravity),       SCRIPT_FN(SetGamespeed),
    SCRIPT_FN(SetGravity),
};

// SetDefaultWastedSettings is a second name for SetWastedSettings; both run the same function.
const ScriptFunctionEntry RULE_FUNCTIONS[] = {
    SCRIPT_FN(SetBurstableTyres),
    SCRIPT_FN_ALIAS("SetDefaultWastedSettings", SetWastedSettings),
    SCRIPT_FN(SetWastedSettings),
    SCRIPT_FN(ResetWastedSettings),
};

}  // namespace

void script_globals_world_register(HSQUIRRELVM v) {
  script_functions_register(v, WORLD_FUNCTIONS, SCRIPT_COUNT(WORLD_FUNCTIONS));
}

void script_globals_rules_register(HSQUIRRELVM v) {
  script_functions_register(v, RULE_FUNCTIONS, SCRIPT_COUNT(RULE_FUNCTIONS));
}
