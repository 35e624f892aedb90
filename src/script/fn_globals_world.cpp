// The world settings scripts change: the game clock and weather, game speed
// and gravity, and the game rules (ragdoll, dents, tyres, wasted screen).
#include <cmath>

#include "net/net_buffer.h"
#include "script/fn_globals.h"
#include "script/script_bind.h"
#include "server/config.h"
#include "session/net_info.h"
#include "session/net_messages.h"
#include "world/world_clock.h"
#include "world/world_msgs.h"
#include "world/world_state.h"

namespace {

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
  int64_t world = script_arg_int64(v, 2, -1);
  if (world < 0 || world > INT32_MAX) return 0;
  world_clock_set_world_time(static_cast<int32_t>(world), script_arg_int64(v, 3, 12), script_arg_int64(v, 4, 0));
  return 0;
}

SQInteger sq_SetVirtualWorldWeather(HSQUIRRELVM v) {
  int64_t world = script_arg_int64(v, 2, -1);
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
  if (!script_arg_number(v, 2, &speed) || std::isnan(speed)) return 0;
  if (speed < GAME_SPEED_LOW) speed = GAME_SPEED_LOW;
  if (speed > GAME_SPEED_HIGH) speed = GAME_SPEED_HIGH;
  g_state.settings.game_speed = static_cast<float>(speed);
  f32_to_all(ID_GAME_SPEED, g_state.settings.game_speed);
  return 0;
}

// A gravity that is not a finite number would reach every client as it is.
SQInteger sq_SetGravity(HSQUIRRELVM v) {
  double gravity = 0;
  if (!script_arg_number(v, 2, &gravity) || !std::isfinite(gravity)) return 0;
  g_state.settings.gravity = static_cast<float>(gravity);
  f32_to_all(ID_GRAVITY, g_state.settings.gravity);
  return 0;
}

void switch_to_all(uint8_t id, bool on) {
  uint8_t value = on ? 1 : 0;
  net_out_to_all(id, &value, 1);
}

SQInteger sq_ToggleRagdollPhysics(HSQUIRRELVM v) {
  if (g_config.ragdoll != CONFIG_TRISTATE_UNSET) return 0;
  bool on = script_arg_bool(v, 2, false);
  net_client_settings_set_script_ragdoll(on);
  switch_to_all(ID_RAGDOLL_ON, on);
  return 0;
}

SQInteger sq_ToggleVehicleDents(HSQUIRRELVM v) {
  if (g_config.dents != CONFIG_TRISTATE_UNSET) return 0;
  bool on = script_arg_bool(v, 2, false);
  net_client_settings_set_script_dents(on);
  switch_to_all(ID_DENTS_ON, on);
  return 0;
}

SQInteger sq_SetBurstableTyres(HSQUIRRELVM v) {
  g_state.settings.burstable_tyres = script_arg_bool(v, 2, true) ? 1 : 0;
  for (int32_t i = 0; i < g_state.world.vehicle_count; ++i)
    if (VehicleRecord* car = world_vehicle_get(i)) car->burstable_tyres = 0;
  net_send_burstable_tyres_switch();
  for (int32_t i = 0; i < g_state.world.vehicle_count; ++i)
    if (world_vehicle_get(i)) net_vehicle_send_burstable_tyres(i);
  return 0;
}

void wasted_send() {
  const WastedSettings& s = g_state.settings.wasted;
  net_send_wasted_settings(NetWastedSettings{s.custom, s.time_ms, s.fade, s.r, s.g, s.b}, -1);
}

SQInteger sq_SetWastedSettings(HSQUIRRELVM v) {
  WastedSettings& s = g_state.settings.wasted;
  s.custom = 1;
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
  g_state.settings.wasted = WastedSettings{0, 0, 1, 200, 200, 200};
  wasted_send();
  return 0;
}

const ScriptFunctionEntry WORLD_FUNCTIONS[] = {
    SCRIPT_FN(SetTime),          SCRIPT_FN(SetTimeLock),      SCRIPT_FN(SetWeatherLock),
    SCRIPT_FN(SetTimeScale),     SCRIPT_FN(SetWeather),       SCRIPT_FN(ToggleRagdollPhysics),
    SCRIPT_FN(ToggleVehicleDents), SCRIPT_FN(SetVirtualWorldTime), SCRIPT_FN(SetVirtualWorldWeather),
    SCRIPT_FN(GetWeather),       SCRIPT_FN(GetHour),          SCRIPT_FN(GetMinute),
    SCRIPT_FN(GetGamespeed),     SCRIPT_FN(GetGravity),       SCRIPT_FN(SetGamespeed),
    SCRIPT_FN(SetGravity),
};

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
