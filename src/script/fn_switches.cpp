// World switches and display switches. A world switch is stored in the
// settings and sent to every player whose join is complete; the world
// catch-up gives a joining player the current values, and a script reload
// puts back the values that held at the end of start-up. A display switch
// given no player becomes the server default as well, which every player
// slot taken later starts with.
#include "script/fn_switches.h"

#include <cmath>

#include "media/media_radio.h"
#include "script/script_bind.h"
#include "script/script_entities.h"
#include "world/world_msgs.h"
#include "world/world_state.h"

namespace {

using script_result::push_bool;
using script_result::push_int;

// An on/off argument: a bool, or a number that is on unless it is 0 (NaN
// is off); anything else, or nothing, gives the default.
bool switch_arg(HSQUIRRELVM v, SQInteger idx, bool fallback) {
  if (!script_arg_present(v, idx)) return fallback;
  SQObjectType t = sq_gettype(v, idx);
  if (t == OT_BOOL) return script_arg_bool(v, idx, fallback);
  if (t == OT_INTEGER) return script_arg_int64(v, idx, 0) != 0;
  if (t == OT_FLOAT) {
    double d = script_arg_double(v, idx, 0.0);
    return !std::isnan(d) && d != 0.0;
  }
  return fallback;
}

SQInteger sq_EnableTrains(HSQUIRRELVM v) {
  g_state.settings.trains = switch_arg(v, 2, true) ? 1 : 0;
  net_switch_send_trains(-1);
  return 0;
}

SQInteger sq_SetIslands(HSQUIRRELVM v) {
  g_state.settings.islands = switch_arg(v, 2, true) ? 1 : 0;
  net_switch_send_islands(-1);
  return 0;
}
SQInteger sq_GetIslands(HSQUIRRELVM v) { return push_bool(v, g_state.settings.islands != 0); }

// The three passenger switches travel together in one message.
SQInteger passenger_switch_set(HSQUIRRELVM v, uint8_t WorldSettings::*field) {
  g_state.settings.*field = switch_arg(v, 2, true) ? 1 : 0;
  net_switch_send_passengers(-1);
  return 0;
}
SQInteger sq_SetPassengerKey(HSQUIRRELVM v) { return passenger_switch_set(v, &WorldSettings::passenger_key); }
SQInteger sq_SetTrafficPassenger(HSQUIRRELVM v) { return passenger_switch_set(v, &WorldSettings::traffic_passenger); }
SQInteger sq_SetPassengerRadio(HSQUIRRELVM v) { return passenger_switch_set(v, &WorldSettings::passenger_radio); }
SQInteger sq_GetPassengerKey(HSQUIRRELVM v) { return push_bool(v, g_state.settings.passenger_key != 0); }
SQInteger sq_GetTrafficPassenger(HSQUIRRELVM v) { return push_bool(v, g_state.settings.traffic_passenger != 0); }
SQInteger sq_GetPassengerRadio(HSQUIRRELVM v) { return push_bool(v, g_state.settings.passenger_radio != 0); }

SQInteger sq_GetRadioStationCount(HSQUIRRELVM v) { return push_int(v, radio_station_count()); }

// Station n counted from 0, or from 100 when n is 100 or more.
SQInteger sq_GetRadioStationName(HSQUIRRELVM v) {
  int64_t n = -1;
  const RadioStation* station = nullptr;
  if (script_arg_integer(v, 2, &n) && n >= 0 && n < RADIO_STATION_FIRST + RADIO_STATIONS_MAX)
    station = radio_station_get(static_cast<int>(n));
  if (!station) {
    sq_pushnull(v);
    return 1;
  }
  sq_pushstring(v, station->name, -1);
  return 1;
}

// --- Display switches -------------------------------------------------------

// The target of a display switch: null (or nothing) for every player, a
// Player instance or a player id 0..254 for one. *valid is false for any
// other value or a slot without a player, which changes nothing.
int32_t display_target(HSQUIRRELVM v, SQInteger idx, bool* valid) {
  *valid = true;
  if (!script_arg_present(v, idx) || sq_gettype(v, idx) == OT_NULL) return -1;
  int64_t id = -1;
  if (sq_gettype(v, idx) == OT_INTEGER)
    id = script_arg_int64(v, idx, -1);
  else
    id = script_read_entity(v, idx, SCRIPT_TAG_PLAYER);
  if (!script_player_connected(id)) {
    *valid = false;
    return -1;
  }
  return static_cast<int32_t>(id);
}

// A display switch applied to one player or, for -1, to every active one;
// each whose join is complete is told.
template <typename Apply>
void display_apply(int32_t target, Apply apply, void (*send)(int32_t player)) {
  for (int32_t p = 0; p < MAX_PLAYER_IDS; ++p) {
    if (target >= 0 && p != target) continue;
    if (!g_state.players[p].active) continue;
    apply(g_state.players[p]);
    if (net_out_join_complete(p)) send(p);
  }
}

// ToggleImprovedCarCam(target, on = true)
SQInteger sq_ToggleImprovedCarCam(HSQUIRRELVM v) {
  bool valid = false;
  int32_t target = display_target(v, 2, &valid);
  if (!valid) return 0;
  uint8_t on = switch_arg(v, 3, true) ? 1 : 0;
  if (target < 0) g_state.settings.improved_car_cam = on;
  display_apply(target, [on](PlayerRecord& p) { p.improved_car_cam = on; }, net_player_send_car_camera);
  return 0;
}

// Styles outside 0..2 count as improved when they are not 0.
int32_t blip_style_normal(int64_t style) {
  if (style >= BLIPSTYLE_DEFAULT && style <= BLIPSTYLE_CENTRE) return static_cast<int32_t>(style);
  return style != 0 ? BLIPSTYLE_IMPROVED : BLIPSTYLE_DEFAULT;
}

void blip_style_apply(int32_t target, int32_t style) {
  if (target < 0) g_state.settings.blip_style = style;
  display_apply(
      target,
      [style](PlayerRecord& p) {
        p.blip_style = style;
        p.improved_blips = style != BLIPSTYLE_DEFAULT ? 1 : 0;
      },
      net_player_send_blip_style);
}

// One argument counts as the value for every player; with two the first is
// the target.
bool display_args(HSQUIRRELVM v, int32_t* target, SQInteger* value_idx) {
  bool valid = true;
  *target = -1;
  *value_idx = 2;
  if (sq_gettop(v) >= 3) {
    *target = display_target(v, 2, &valid);
    *value_idx = 3;
  } else if (script_arg_present(v, 2) && sq_gettype(v, 2) == OT_INSTANCE) {
    // A lone Player: that player, with the value's default.
    *target = display_target(v, 2, &valid);
    *value_idx = 3;
  }
  return valid;
}

// SetPlayerBlipStyle([target,] style)
SQInteger sq_SetPlayerBlipStyle(HSQUIRRELVM v) {
  int32_t target = -1;
  SQInteger idx = 2;
  if (!display_args(v, &target, &idx)) return 0;
  int64_t style = 0;
  if (!script_arg_integer(v, idx, &style)) return 0;
  blip_style_apply(target, blip_style_normal(style));
  return 0;
}

// ToggleImprovedPlayerBlips([target,] on = true): style 1 or 0.
SQInteger sq_ToggleImprovedPlayerBlips(HSQUIRRELVM v) {
  int32_t target = -1;
  SQInteger idx = 2;
  if (!display_args(v, &target, &idx)) return 0;
  blip_style_apply(target, switch_arg(v, idx, true) ? BLIPSTYLE_IMPROVED : BLIPSTYLE_DEFAULT);
  return 0;
}

const ScriptFunctionEntry SWITCH_FUNCTIONS[] = {
    SCRIPT_FN(EnableTrains),
    SCRIPT_FN(SetIslands),
    SCRIPT_FN(GetIslands),
    SCRIPT_FN(SetPassengerKey),
    SCRIPT_FN(SetTrafficPassenger),
    SCRIPT_FN(GetPassengerKey),
    SCRIPT_FN(SetPassengerRadio),
    SCRIPT_FN(GetPassengerRadio),
    SCRIPT_FN(GetRadioStationCount),
    SCRIPT_FN(GetRadioStationName),
    SCRIPT_FN(GetTrafficPassenger),
    SCRIPT_FN(ToggleImprovedCarCam),
    SCRIPT_FN(ToggleImprovedPlayerBlips),
    SCRIPT_FN(SetPlayerBlipStyle),
};

}  // namespace

void script_switch_functions_register(HSQUIRRELVM v) {
  script_functions_register(v, SWITCH_FUNCTIONS, SCRIPT_COUNT(SWITCH_FUNCTIONS));
}
