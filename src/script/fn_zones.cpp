// Gang zones for scripts: rectangles on the radar, created server-wide and
// shown, hidden and flashed for each player apart. Zones are plain integer
// ids (no class); -1 means none. What each player sees lives in his zone
// state (world_zones.cpp), which also sends message 201 to him.
#include <cmath>

#include "script/fn_zones.h"
#include "script/script_bind.h"
#include "script/script_owned.h"
#include "world/world_state.h"

namespace {

using script_result::push_bool;
using script_result::push_int;

// A zone id argument: an integer (a float is truncated); -1 for anything
// else, which names no zone.
int64_t arg_zone(HSQUIRRELVM v, SQInteger idx) {
  int64_t zone = -1;
  if (!script_arg_integer(v, idx, &zone)) return -1;
  return zone;
}

// A Player instance or a plain id; -1 when it is neither (the zone
// operations check the slot in 64 bits).
int64_t arg_player(HSQUIRRELVM v, SQInteger idx) { return script_arg_player_or_id(v, idx); }

// A Colour gives 0xRRGGBBAA; an integer is taken as its low 32 bits.
bool arg_zone_colour(HSQUIRRELVM v, SQInteger idx, int32_t* out) {
  ScriptColour c = {0, 0, 0, 0};
  if (script_read_colour(v, idx, &c)) {
    uint32_t rgba = (uint32_t{c.r} << 24) | (uint32_t{c.g} << 16) | (uint32_t{c.b} << 8) | c.a;
    *out = static_cast<int32_t>(rgba);
    return true;
  }
  if (sq_gettype(v, idx) == OT_INTEGER) {
    *out = script_arg_low32(v, idx, 0);
    return true;
  }
  return false;
}

// A coordinate that the clients can draw: finite as a 32-bit float.
bool arg_coordinate(HSQUIRRELVM v, SQInteger idx, float* out) {
  double d = 0.0;
  if (!script_arg_number(v, idx, &d)) return false;
  float f = static_cast<float>(d);
  if (!std::isfinite(f)) return false;
  *out = f;
  return true;
}

bool arg_corner(HSQUIRRELVM v, SQInteger idx, float* x, float* y) {
  ScriptVector p = {NAN, NAN, 0.0f};
  if (!script_read_vector(v, idx, &p)) return false;
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  *x = p.x;
  *y = p.y;
  return true;
}

// GangZoneCreate(x1, y1, x2, y2) or GangZoneCreate(Vector, Vector): the
// rectangle between the two corners; -1 for a coordinate that is not a
// finite number, or when all zones are taken.
SQInteger sq_GangZoneCreate(HSQUIRRELVM v) {
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  bool ok = arg_corner(v, 2, &x1, &y1) ? arg_corner(v, 3, &x2, &y2)
                                       : arg_coordinate(v, 2, &x1) && arg_coordinate(v, 3, &y1) &&
                                             arg_coordinate(v, 4, &x2) && arg_coordinate(v, 5, &y2);
  if (!ok) return push_int(v, -1);
  return push_int(v, world_gangzone_create(std::fmin(x1, x2), std::fmin(y1, y2), std::fmax(x1, x2),
                                           std::fmax(y1, y2)));
}

SQInteger sq_GangZoneDestroy(HSQUIRRELVM v) { return push_bool(v, world_gangzone_remove(arg_zone(v, 2))); }

SQInteger sq_IsValidGangZone(HSQUIRRELVM v) { return push_bool(v, world_gangzone_valid(arg_zone(v, 2))); }

// The ForAll variants: every active slot 0..254; true when the zone exists.
template <bool (*Each)(int64_t, int64_t)>
SQInteger for_all(HSQUIRRELVM v) {
  int64_t zone = arg_zone(v, 2);
  if (!world_gangzone_valid(zone)) return push_bool(v, false);
  for (int player = 0; player < MAX_PLAYER_IDS; ++player) {
    if (world_player_get(player)) Each(player, zone);
  }
  return push_bool(v, true);
}

template <bool (*Each)(int64_t, int64_t, int32_t)>
SQInteger for_all_coloured(HSQUIRRELVM v) {
  int64_t zone = arg_zone(v, 2);
  int32_t colour = 0;
  if (!world_gangzone_valid(zone) || !arg_zone_colour(v, 3, &colour)) return push_bool(v, false);
  for (int player = 0; player < MAX_PLAYER_IDS; ++player) {
    if (world_player_get(player)) Each(player, zone, colour);
  }
  return push_bool(v, true);
}

template <bool (*One)(int64_t, int64_t)>
SQInteger for_player(HSQUIRRELVM v) {
  return push_bool(v, One(arg_player(v, 2), arg_zone(v, 3)));
}

template <bool (*One)(int64_t, int64_t, int32_t)>
SQInteger for_player_coloured(HSQUIRRELVM v) {
  int32_t colour = 0;
  if (!arg_zone_colour(v, 4, &colour)) return push_bool(v, false);
  return push_bool(v, One(arg_player(v, 2), arg_zone(v, 3), colour));
}

SQInteger sq_GangZoneShowForPlayer(HSQUIRRELVM v) { return for_player_coloured<world_gangzone_show>(v); }
SQInteger sq_GangZoneShowForAll(HSQUIRRELVM v) { return for_all_coloured<world_gangzone_show>(v); }
SQInteger sq_GangZoneHideForPlayer(HSQUIRRELVM v) { return for_player<world_gangzone_hide>(v); }
SQInteger sq_GangZoneHideForAll(HSQUIRRELVM v) { return for_all<world_gangzone_hide>(v); }
SQInteger sq_GangZoneFlashForPlayer(HSQUIRRELVM v) { return for_player_coloured<world_gangzone_flash>(v); }
SQInteger sq_GangZoneFlashForAll(HSQUIRRELVM v) { return for_all_coloured<world_gangzone_flash>(v); }
SQInteger sq_GangZoneStopFlashForPlayer(HSQUIRRELVM v) { return for_player<world_gangzone_stop_flash>(v); }
SQInteger sq_GangZoneStopFlashForAll(HSQUIRRELVM v) { return for_all<world_gangzone_stop_flash>(v); }

// Where a player counts as standing: his vehicle's place while he is in a
// vehicle that exists, else his own.
WorldVec3 player_point(const PlayerRecord& p) {
  const VehicleRecord* car = p.vehicle >= 0 && p.vehicle < MAX_VEHICLES ? world_vehicle_get(p.vehicle) : nullptr;
  return car ? car->pos : p.pos;
}

// IsPlayerInGangZone(player, zone): shown to him or not (NPCs too: the test
// is the place alone).
SQInteger sq_IsPlayerInGangZone(HSQUIRRELVM v) {
  int64_t player = arg_player(v, 2);
  const PlayerRecord* p =
      player >= 0 && player < MAX_PLAYER_SLOTS ? world_player_get(static_cast<int>(player)) : nullptr;
  if (!p) return push_bool(v, false);
  WorldVec3 at = player_point(*p);
  return push_bool(v, world_gangzone_contains(arg_zone(v, 3), at.x, at.y));
}

// GetGangZoneAt(x, y): the lowest zone that holds the point, -1 none.
SQInteger sq_GetGangZoneAt(HSQUIRRELVM v) {
  double x = 0.0, y = 0.0;
  if (!script_arg_number(v, 2, &x) || !script_arg_number(v, 3, &y)) return push_int(v, -1);
  for (int zone = 0; zone < MAX_GANG_ZONES; ++zone) {
    if (world_gangzone_contains(zone, static_cast<float>(x), static_cast<float>(y))) return push_int(v, zone);
  }
  return push_int(v, -1);
}

const ScriptFunctionEntry ZONE_FUNCTIONS[] = {
    SCRIPT_FN_OWNED(GangZoneCreate, SCRIPT_POOL_GANG_ZONE),
    SCRIPT_FN(GangZoneDestroy),
    SCRIPT_FN(IsValidGangZone),
    SCRIPT_FN(GangZoneShowForPlayer),
    SCRIPT_FN(GangZoneShowForAll),
    SCRIPT_FN(GangZoneHideForPlayer),
    SCRIPT_FN(GangZoneHideForAll),
    SCRIPT_FN(GangZoneFlashForPlayer),
    SCRIPT_FN(GangZoneFlashForAll),
    SCRIPT_FN(GangZoneStopFlashForPlayer),
    SCRIPT_FN(GangZoneStopFlashForAll),
    SCRIPT_FN(IsPlayerInGangZone),
    SCRIPT_FN(GetGangZoneAt),
};

}  // namespace

void script_zone_functions_register(HSQUIRRELVM v) {
  script_functions_register(v, ZONE_FUNCTIONS, SCRIPT_COUNT(ZONE_FUNCTIONS));
}
