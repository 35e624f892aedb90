// VehicleClass: the scripts' view of a vehicle of the vehicle pool.
// Instances hold only the id. Unlike players, a vehicle that is gone (or an
// id that never named one) reads a neutral value of each property's type
// (0, 0.0, false, a zero Vector; Driver null): every row of the table below
// says which, and the framework pushes it without running the getter. This
// file holds the class record, the property table and the readers; the
// setters and methods live in the other fn_vehicle_* files.
#include "script/fn_vehicle.h"

#include "content/content_catalogue.h"
#include "script/fn_vehicle_internal.h"
#include "script/script_entities.h"
#include "server/config.h"
#include "session/net_sync.h"
#include "world/world_state.h"

namespace {

using script_result::push_int;
using script_result::push_float;
using script_result::push_bool;

using namespace vehicle_bind;

// The returned 1 is the number of values left on the script stack, so a getter can return this
// call's result directly.
SQInteger push_vec(HSQUIRRELVM v, const WorldVec3& p) {
  script_push_vector(v, p.x, p.y, p.z);
  return 1;
}

// Whether player i (0..254) drives the vehicle: the driver seat in his
// record, or the sync's driver claim.
bool drives(int32_t player, int32_t vehicle) {
  // A player without a record is no driver, even when the sync still holds a claim for his id.
  const PlayerRecord* p = world_player_get(player);
  if (!p) return false;
  // Seat 0 counts only together with this vehicle's id, as the seat number alone could belong to
  // any vehicle. The sync's claim stands on its own: a player whose record says seat 1 of vehicle
  // 12 still drives 12 while the sync names him its driver.
  return (p->vehicle == vehicle && p->reg_seat == 0) || net_sync_player_driving(player) == vehicle;
}

// rec() indexes the pool array without a range check, so this getter and those below depend on the
// existence check made before they run. Calling one directly with an unchecked id could read
// outside the array.
SQInteger pget_Health(HSQUIRRELVM v, int32_t id) { return push_float(v, rec(id).health); }
SQInteger pget_Model(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).model); }
SQInteger pget_Angle(HSQUIRRELVM v, int32_t id) { return push_float(v, rec(id).angle); }
SQInteger pget_ID(HSQUIRRELVM v, int32_t id) { return push_int(v, id); }
SQInteger pget_Col1(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).colour1); }
SQInteger pget_Col2(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).colour2); }
SQInteger pget_Pos(HSQUIRRELVM v, int32_t id) { return push_vec(v, rec(id).pos); }
// Only the heading is available here, so x and y are constant zeros and z equals Angle: an angle
// of 90 reads as (0, 0, 90).
SQInteger pget_Rotation(HSQUIRRELVM v, int32_t id) { return push_vec(v, WorldVec3{0.0f, 0.0f, rec(id).angle}); }
SQInteger pget_SpawnPos(HSQUIRRELVM v, int32_t id) { return push_vec(v, rec(id).spawn_pos); }
SQInteger pget_SpawnAngle(HSQUIRRELVM v, int32_t id) { return push_float(v, rec(id).spawn_angle); }
SQInteger pget_IdleRespawnTime(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).idle_respawn_time); }
SQInteger pget_RespawnTime(HSQUIRRELVM v, int32_t id) {
  // An own time below 1 means the vehicle has none. The server setting is then looked up at each
  // read rather than copied into the record, so such a vehicle follows a later change of it; an
  // own time of 1 or more wins.
  int32_t own = rec(id).respawn_time;
  return push_int(v, own >= 1 ? own : g_config.vehicle_respawn_time);
}
SQInteger pget_Velocity(HSQUIRRELVM v, int32_t id) { return push_vec(v, rec(id).velocity); }
SQInteger pget_Driver(HSQUIRRELVM v, int32_t id) {
  // The driver is searched for among the players. Record and sync can name two different players
  // for one vehicle; the lowest player id then wins.
  for (int32_t p = 0; p < MAX_PLAYER_IDS; ++p) {
    if (drives(p, id)) {
      script_push_player(v, p);
      return 1;
    }
  }
  // An existing vehicle with nobody driving gives the same null as a vehicle that is gone, so
  // scripts can't tell the two apart by Driver.
  sq_pushnull(v);
  return 1;
}
SQInteger pget_PassengerCount(HSQUIRRELVM v, int32_t id) {
  int count = 0;
  for (int32_t p = 0; p < MAX_PLAYER_IDS; ++p) {
    const PlayerRecord* r = world_player_get(p);
    // Whoever passes drives() is left out, not just the player Driver returns. With records naming
    // seats 0, 1 and 2 the count is 2; if the sync also claims the player in seat 1 as driver, it
    // drops to 1.
    if (r && r->vehicle == id && !drives(p, id)) ++count;
  }
  return push_int(v, count);
}
SQInteger pget_VirtualWorld(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).world); }
SQInteger pget_Radio(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).radio); }
// Expects three consecutive ints. They are converted to float but not scaled, so 255, 128, 0 reads
// as (255.0, 128.0, 0.0).
SQInteger push_rgb(HSQUIRRELVM v, const int32_t* rgb) {
  script_push_vector(v, static_cast<float>(rgb[0]), static_cast<float>(rgb[1]), static_cast<float>(rgb[2]));
  return 1;
}
SQInteger pget_RGBColour1(HSQUIRRELVM v, int32_t id) { return push_rgb(v, rec(id).rgb1); }
SQInteger pget_RGBColour2(HSQUIRRELVM v, int32_t id) { return push_rgb(v, rec(id).rgb2); }
SQInteger pget_Locked(HSQUIRRELVM v, int32_t id) { return push_bool(v, rec(id).locked); }
SQInteger pget_LockMode(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).lock_mode); }
SQInteger pget_TransmissionType(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).transmission_type); }
SQInteger pget_Gear(HSQUIRRELVM v, int32_t id) {
  const VehicleRecord& r = rec(id);
  // Transmission type 0 hides any stored gear: a record with gear 3 set reads 0 here, and 3 under
  // another type.
  if (r.transmission_type == 0) return push_int(v, 0);
  // gear_set tells a gear that was never set, which reads 1, from a stored value, which is
  // returned even if it is 0.
  return push_int(v, r.gear_set ? r.gear : 1);
}
SQInteger pget_Alarm(HSQUIRRELVM v, int32_t id) { return push_bool(v, rec(id).alarm); }
SQInteger pget_AirControl(HSQUIRRELVM v, int32_t id) { return push_bool(v, rec(id).air_control); }
SQInteger pget_NoFlipBurn(HSQUIRRELVM v, int32_t id) { return push_bool(v, rec(id).no_flip_burn); }
SQInteger pget_TaxiLight(HSQUIRRELVM v, int32_t id) { return push_bool(v, rec(id).taxi_light); }
SQInteger pget_Immune(HSQUIRRELVM v, int32_t id) { return push_bool(v, rec(id).immune); }
// Compared with 1 rather than tested for non-zero: any other stored value reads false.
SQInteger pget_Hydraulics(HSQUIRRELVM v, int32_t id) { return push_bool(v, rec(id).hydraulics == 1); }
// The flag keeps a stored alpha of 0 distinct from one never set, which reads 255. A vehicle that
// is gone reads 0 instead.
SQInteger pget_Alpha(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).alpha_set ? rec(id).alpha : 255); }
SQInteger pget_LightState(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).light_state); }
// The aim comes from the table kept beside the records, not from rec(). It is stored in radians
// and converted on each read, so 1.5708 gives about 90; a turret that has not reported since its
// slot was cleared reads 0.
SQInteger pget_TurretRotation(HSQUIRRELVM v, int32_t id) { return push_float(v, turret_rotation_degrees(id)); }
SQInteger pget_TurretPitch(HSQUIRRELVM v, int32_t id) { return push_float(v, turret_pitch_degrees(id)); }
SQInteger pget_Marker(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).marker); }

// Sorted at registration; the order here follows the readable table.
ScriptProperty VEHICLE_PROPERTIES[] = {
    SCRIPT_PROP_N(Health, SCRIPT_NEUTRAL_FLOAT),
    SCRIPT_PROP_GET_N(Model, SCRIPT_NEUTRAL_ZERO),
    SCRIPT_PROP_N(Angle, SCRIPT_NEUTRAL_FLOAT),
    SCRIPT_PROP_GET_N(ID, SCRIPT_NEUTRAL_ID),
    SCRIPT_PROP_N(Col1, SCRIPT_NEUTRAL_ZERO),
    SCRIPT_PROP_ALIAS_N("Colour1", Col1, SCRIPT_NEUTRAL_ZERO),
    SCRIPT_PROP_N(Col2, SCRIPT_NEUTRAL_ZERO),
    SCRIPT_PROP_ALIAS_N("Colour2", Col2, SCRIPT_NEUTRAL_ZERO),
    SCRIPT_PROP_N(Pos, SCRIPT_NEUTRAL_VECTOR),
    SCRIPT_PROP_GET_N(Rotation, SCRIPT_NEUTRAL_VECTOR),
    SCRIPT_PROP_N(SpawnPos, SCRIPT_NEUTRAL_VECTOR),
    SCRIPT_PROP_N(SpawnAngle, SCRIPT_NEUTRAL_FLOAT),
    SCRIPT_PROP_N(IdleRespawnTime, SCRIPT_NEUTRAL_ZERO),
    SCRIPT_PROP_N(RespawnTime, SCRIPT_NEUTRAL_ZERO),
    SCRIPT_PROP_N(Velocity, SCRIPT_NEUTRAL_VECTOR),
    SCRIPT_PROP_GET_N(Driver, SCRIPT_NEUTRAL_NULL),
    SCRIPT_PROP_GET_N(PassengerCount, SCRIPT_NEUTRAL_ZERO),
    SCRIPT_PROP_N(VirtualWorld, SCRIPT_NEUTRAL_ZERO),
    SCRIPT_PROP_N(Radio, SCRIPT_NEUTRAL_ZERO),
    SCRIPT_PROP_N(RGBColour1, SCRIPT_NEUTRAL_VECTOR),
    SCRIPT_PROP_N(RGBColour2, SCRIPT_NEUTRAL_VECTOR),
    SCRIPT_PROP_N(Locked, SCRIPT_NEUTRAL_FALSE),
    // LockMode shares the writer of Locked: both take a bool or a mode.
    ScriptProperty{"LockMode", pget_LockMode, pset_Locked, SCRIPT_NEUTRAL_ZERO},
    SCRIPT_PROP_GET_N(TransmissionType, SCRIPT_NEUTRAL_ZERO),
    SCRIPT_PROP_GET_N(Gear, SCRIPT_NEUTRAL_ZERO),
    SCRIPT_PROP_N(Alarm, SCRIPT_NEUTRAL_FALSE),
    SCRIPT_PROP_N(AirControl, SCRIPT_NEUTRAL_FALSE),
    SCRIPT_PROP_N(NoFlipBurn, SCRIPT_NEUTRAL_FALSE),
    SCRIPT_PROP_N(TaxiLight, SCRIPT_NEUTRAL_FALSE),
    SCRIPT_PROP_N(Immune, SCRIPT_NEUTRAL_FALSE),
    SCRIPT_PROP_ALIAS_N("Immunity", Immune, SCRIPT_NEUTRAL_FALSE),
    SCRIPT_PROP_N(Hydraulics, SCRIPT_NEUTRAL_FALSE),
    SCRIPT_PROP_N(Alpha, SCRIPT_NEUTRAL_ZERO),
    SCRIPT_PROP_N(LightState, SCRIPT_NEUTRAL_ZERO),
    SCRIPT_PROP_ALIAS_N("LightsState", LightState, SCRIPT_NEUTRAL_ZERO),
    SCRIPT_PROP_GET_N(TurretRotation, SCRIPT_NEUTRAL_FLOAT),
    SCRIPT_PROP_GET_N(TurretPitch, SCRIPT_NEUTRAL_FLOAT),
    SCRIPT_PROP_N(Marker, SCRIPT_NEUTRAL_ZERO),
};

}  // namespace

// The property count is taken from the array, so a new row needs no change here. The methods are
// declared elsewhere as an array of unknown size and must bring their own count. The last two
// entries are instantiated with this record's own address, which ties them to this class.
const ScriptEntityClass SCRIPT_CLASS_VEHICLE = {
    "VehicleClass",
    "Vehicle",
    SCRIPT_TAG_VEHICLE,
    script_vehicle_exists,
    VEHICLE_PROPERTIES,
    SCRIPT_COUNT(VEHICLE_PROPERTIES),
    vehicle_bind::VEHICLE_METHODS,
    vehicle_bind::VEHICLE_METHOD_COUNT,
    true,
    script_entity_get_of<&SCRIPT_CLASS_VEHICLE>,
    script_entity_set_of<&SCRIPT_CLASS_VEHICLE>,
};

void script_vehicle_functions_register(HSQUIRRELVM) {
  // Repeated registration is harmless to live state: after the first call this returns at once, so
  // the forget hook is not added twice and open decal editors are not reset.
  vehicle_bind::extras_install();
  // Decal, texture and rim images are the decal names of the catalogue.
  vehicle_bind::image_check_set(content_decal_exists);
}
