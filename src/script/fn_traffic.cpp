// TrafficPedClass and TrafficVehicleClass: the scripts' view of the shared
// street traffic. The server does not drive these entities; it keeps the
// last image their owner reported. Reading a property reads that image;
// writing one becomes a traffic command to the owner's game (and updates the
// image, so the next read shows the value at once).
#include <cmath>
#include <cstring>

#include "script/fn_traffic.h"
#include "script/script_entities.h"
#include "traffic/traffic_control.h"
#include "world/world_state.h"

namespace {

using script_result::push_bool;
using script_result::push_int;

// Headings are kept as scaled radians, while scripts read degrees: a stored value that divides out
// to 1.5708 (a quarter turn) is reported as 90.
constexpr double RAD_TO_DEG = 180.0 / 3.14159265358979323846;
// The ammunition sent when a script names a weapon without an amount: by writing the Weapon
// property, or by calling SetWeapon with one argument.
constexpr int32_t FULL_AMMO = 9999;
// Inclusive upper bound for Model writes: 300 is accepted, 301 is ignored.
constexpr int64_t PED_MODEL_MAX = 300;
// Speed as the game shows it: the length of the velocity x 180.
constexpr float SPEED_SCALE = 180.0f;

// Returns a pointer into the shared record, not a copy, so a read after a command sees the updated
// bytes. The id is used directly as an array index, so it must already be known to lie inside the
// table.
const uint8_t* ped(int32_t id) { return g_traffic.peds[id].image; }
const uint8_t* car(int32_t id) { return g_traffic.cars[id].image; }
// Builds the number from single bytes, low byte first, so it works at odd offsets: the bytes 0x34
// 0x12 give 0x1234.
uint16_t u16_at(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The image is a packed byte array, so the field may not be aligned. Copying the bytes avoids a
// misaligned or type-punned read. The value takes the byte order of the host, which matches u16_at
// on a little-endian machine.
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
// Expects three consecutive floats, 12 bytes starting at p. The returned 1 tells Squirrel that one
// value was left on the stack, a rule that all the getters here follow.
SQInteger push_pos(HSQUIRRELVM v, const uint8_t* p) {
  script_push_vector(v, f32_at(p), f32_at(p + 4), f32_at(p + 8));
  return 1;
}
// Velocity is packed tighter than position: three signed 16-bit numbers in 6 bytes. A raw
// component equal to TRAFFIC_VELOCITY_SCALE reads as 1.0, and a negative one keeps its sign.
SQInteger push_velocity(HSQUIRRELVM v, const uint8_t* p) {
  script_push_vector(v, i16_at(p) / TRAFFIC_VELOCITY_SCALE, i16_at(p + 2) / TRAFFIC_VELOCITY_SCALE,
                     i16_at(p + 4) / TRAFFIC_VELOCITY_SCALE);
  return 1;
}
// Takes a double so that callers can calculate in full precision and narrow once, here, to the
// float type Squirrel was built with.
SQInteger push_float(HSQUIRRELVM v, double value) {
  sq_pushfloat(v, static_cast<SQFloat>(value));
  return 1;
}
// The owner is kept in the record head, beside the image rather than inside it, so peds and cars
// can share this helper.
SQInteger push_owner(HSQUIRRELVM v, const TrafficHead& h) {
  script_push_player_or_null(v, h.owner);
  return 1;
}

// Positions, headings and other amounts travel in a, b and c; whole numbers such as weapon, model
// or target travel in p and q. Unused ones stay 0. Methods hand the result back to the script,
// while property writes drop it, so a script that must know whether a command went out needs the
// method form.
bool ped_cmd(int32_t id, uint8_t command, float a = 0, float b = 0, float c = 0, int32_t p = 0, int32_t q = 0) {
  return traffic_command(TRAFFIC_KIND_PED, id, command, a, b, c, p, q);
}
bool car_cmd(int32_t id, uint8_t command, float a = 0, float b = 0, float c = 0, int32_t p = 0, int32_t q = 0) {
  return traffic_command(TRAFFIC_KIND_CAR, id, command, a, b, c, p, q);
}

// ---- Shared rows ------------------------------------------------------------------

SQInteger pget_ID(HSQUIRRELVM v, int32_t id) { return push_int(v, id); }
// Answers without touching the record, so the id does not matter. Both property tables below use
// it.
SQInteger pget_IsTraffic(HSQUIRRELVM v, int32_t) { return push_bool(v, true); }

// ---- TrafficPedClass ----------------------------------------------------------------

namespace tped {

// Asks for presence instead of reading the image, so a script holding an old handle can test it
// before using the other properties.
SQInteger pget_Valid(HSQUIRRELVM v, int32_t id) { return push_bool(v, traffic_ped_present(id)); }
SQInteger pget_Model(HSQUIRRELVM v, int32_t id) { return push_int(v, u16_at(ped(id) + TRAFFIC_PED_AT_MODEL)); }
SQInteger pget_PedType(HSQUIRRELVM v, int32_t id) { return push_int(v, ped(id)[TRAFFIC_PED_AT_TYPE]); }
SQInteger pget_Pos(HSQUIRRELVM v, int32_t id) { return push_pos(v, ped(id) + TRAFFIC_PED_AT_POS); }
// Three steps: signed 16-bit value, divided by the scale to radians, then to degrees. Negative
// headings stay negative, as nothing wraps them into 0 to 360.
SQInteger pget_Angle(HSQUIRRELVM v, int32_t id) {
  return push_float(v, i16_at(ped(id) + TRAFFIC_PED_AT_HEADING) / TRAFFIC_HEADING_SCALE * RAD_TO_DEG);
}
SQInteger pget_Velocity(HSQUIRRELVM v, int32_t id) { return push_velocity(v, ped(id) + TRAFFIC_PED_AT_VELOCITY); }
SQInteger pget_Health(HSQUIRRELVM v, int32_t id) { return push_int(v, ped(id)[TRAFFIC_PED_AT_HEALTH]); }
SQInteger pget_Armour(HSQUIRRELVM v, int32_t id) { return push_int(v, ped(id)[TRAFFIC_PED_AT_ARMOUR]); }
SQInteger pget_Weapon(HSQUIRRELVM v, int32_t id) { return push_int(v, ped(id)[TRAFFIC_PED_AT_WEAPON]); }
SQInteger pget_Objective(HSQUIRRELVM v, int32_t id) { return push_int(v, ped(id)[TRAFFIC_PED_AT_OBJECTIVE]); }
SQInteger pget_PedState(HSQUIRRELVM v, int32_t id) { return push_int(v, ped(id)[TRAFFIC_PED_AT_PED_STATE]); }
SQInteger pget_State(HSQUIRRELVM v, int32_t id) { return push_int(v, ped(id)[TRAFFIC_PED_AT_LIFE]); }
// Derived from the same byte as State, so Dead is true exactly when State equals TRAFFIC_DEAD.
SQInteger pget_Dead(HSQUIRRELVM v, int32_t id) { return push_bool(v, ped(id)[TRAFFIC_PED_AT_LIFE] == TRAFFIC_DEAD); }
SQInteger pget_Owner(HSQUIRRELVM v, int32_t id) { return push_owner(v, g_traffic.peds[id].head); }
SQInteger pget_World(HSQUIRRELVM v, int32_t id) { return push_int(v, g_traffic.peds[id].head.world); }
// The target byte is a player slot just when the kind byte says so. For other kinds the number
// means something else, so the script gets null instead of an unrelated player.
SQInteger pget_Target(HSQUIRRELVM v, int32_t id) {
  if (ped(id)[TRAFFIC_PED_AT_TARGET_KIND] != TRAFFIC_TARGET_PLAYER) {
    sq_pushnull(v);
    return 1;
  }
  script_push_player_or_null(v, ped(id)[TRAFFIC_PED_AT_TARGET]);
  return 1;
}
SQInteger pget_Seat(HSQUIRRELVM v, int32_t id) { return push_int(v, ped(id)[TRAFFIC_PED_AT_SEAT]); }
// One number field serves two separate id ranges, and the vehicle state decides which applies.
// With the number 12, TRAFFIC_VEH_IN_TRAFFIC_CAR yields traffic vehicle 12,
// TRAFFIC_VEH_IN_CONVERTED yields ordinary vehicle 12, and other states yield null.
SQInteger pget_Vehicle(HSQUIRRELVM v, int32_t id) {
  uint16_t vehicle = u16_at(ped(id) + TRAFFIC_PED_AT_VEHICLE);
  switch (ped(id)[TRAFFIC_PED_AT_VEH_STATE]) {
    case TRAFFIC_VEH_IN_TRAFFIC_CAR:
      script_push_traffic_vehicle(v, vehicle);
      return 1;
    case TRAFFIC_VEH_IN_CONVERTED:
      // The image can still name a converted vehicle that no longer exists, so it is checked
      // first. The traffic branch above needs no such test because its push function does it.
      if (script_vehicle_exists(vehicle)) {
        script_push_vehicle(v, vehicle);
        return 1;
      }
      break;
    default:
      break;
  }
  sq_pushnull(v);
  return 1;
}

// An argument that cannot be read as a vector sends nothing, so the ped is not moved to the zero
// default.
void pset_Pos(HSQUIRRELVM v, int32_t id, SQInteger value) {
  ScriptVector s = {0, 0, 0};
  if (script_read_vector(v, value, &s)) ped_cmd(id, TRAFFIC_CMD_POSITION, s.x, s.y, s.z);
}
void pset_Angle(HSQUIRRELVM v, int32_t id, SQInteger value) {
  if (script_arg_is_number(v, value)) ped_cmd(id, TRAFFIC_CMD_HEADING, script_arg_float(v, value, 0));
}
// 0 or less kills; above 255 is sent as given and stored as 255.
void pset_Health(HSQUIRRELVM v, int32_t id, SQInteger value) {
  // This guard matters more than in the other setters: without it, a non-number would read as the
  // fallback 0 and kill the ped.
  if (!script_arg_is_number(v, value)) return;
  float health = script_arg_float(v, value, 0);
  if (health <= 0)
    ped_cmd(id, TRAFFIC_CMD_KILL);
  else
    ped_cmd(id, TRAFFIC_CMD_HEALTH, health);
}
void pset_Armour(HSQUIRRELVM v, int32_t id, SQInteger value) {
  if (script_arg_is_number(v, value)) ped_cmd(id, TRAFFIC_CMD_ARMOUR, script_arg_float(v, value, 0));
}
// The weapon goes in p and the ammunition in q. A property write carries one value, so the amount
// is fixed here; SetWeapon lets the script choose it.
void pset_Weapon(HSQUIRRELVM v, int32_t id, SQInteger value) {
  if (script_arg_is_number(v, value)) ped_cmd(id, TRAFFIC_CMD_WEAPON, 0, 0, 0, script_arg_int32(v, value, 0), FULL_AMMO);
}
void pset_Model(HSQUIRRELVM v, int32_t id, SQInteger value) {
  int64_t model = 0;
  // The range is tested on the 64-bit value before narrowing. Otherwise 4294967296 would turn into
  // 0 and pass as a valid model.
  if (!script_arg_integer(v, value, &model) || model < 0 || model > PED_MODEL_MAX) return;
  ped_cmd(id, TRAFFIC_CMD_MODEL, 0, 0, 0, static_cast<int32_t>(model));
}

// Each name here is tied to the pget_ function above and, for SCRIPT_PROP, also to the pset_
// function. The GET forms have no setter. Skin is a second name for Model and shares its
// functions.
ScriptProperty PROPERTIES[] = {
    SCRIPT_PROP_GET_N(ID, SCRIPT_NEUTRAL_ID),
    SCRIPT_PROP_GET_N(Valid, SCRIPT_NEUTRAL_ID),
    SCRIPT_PROP_GET_N(IsTraffic, SCRIPT_NEUTRAL_ID),
    SCRIPT_PROP(Model),
    SCRIPT_PROP_ALIAS("Skin", Model),
    SCRIPT_PROP_GET(PedType),
    SCRIPT_PROP(Pos),
    SCRIPT_PROP(Angle),
    SCRIPT_PROP_GET(Velocity),
    SCRIPT_PROP(Health),
    SCRIPT_PROP(Armour),
    SCRIPT_PROP(Weapon),
    SCRIPT_PROP_GET(Objective),
    SCRIPT_PROP_GET(PedState),
    SCRIPT_PROP_GET(State),
    SCRIPT_PROP_GET(Dead),
    SCRIPT_PROP_GET(Owner),
    SCRIPT_PROP_GET(World),
    SCRIPT_PROP_GET(Target),
    SCRIPT_PROP_GET(Seat),
    SCRIPT_PROP_GET(Vehicle),
};

// SetWeapon(weapon [, ammunition = 9999]): whether the command went out.
SQInteger mth_SetWeapon(HSQUIRRELVM v, int32_t id) {
  // Stack index 1 holds `this`, so the weapon is argument 2 and the optional ammunition is
  // argument 3.
  if (!script_arg_is_number(v, 2)) return push_bool(v, false);
  return push_bool(v, ped_cmd(id, TRAFFIC_CMD_WEAPON, 0, 0, 0, script_arg_int32(v, 2, 0), script_arg_int32(v, 3, FULL_AMMO)));
}
SQInteger mth_Kill(HSQUIRRELVM v, int32_t id) { return push_bool(v, ped_cmd(id, TRAFFIC_CMD_KILL)); }
// Goes to traffic_entity_remove instead of sending a command, so there is no send result to
// report. A ped that is already gone is handled by the existence check tied to the method in
// METHODS.
SQInteger mth_Remove(HSQUIRRELVM v, int32_t id) {
  traffic_entity_remove(TRAFFIC_KIND_PED, id, "script");
  return push_bool(v, true);
}
// Attack(player): a Player or a slot; a slot of 255 or more (or below 0)
// stops the attack.
SQInteger mth_Attack(HSQUIRRELVM v, int32_t id) {
  // Tries a Player instance first. If that yields no usable slot, the same argument is read again
  // as a plain number.
  int32_t target = script_arg_entity(v, 2, SCRIPT_CLASS_PLAYER);
  if (target < 0 || target > SCRIPT_PLAYER_ID_MAX) {
    int64_t slot = -1;
    // A wrong type, a negative number and a slot that is too large all collapse to -1, so the
    // command carries a single value for "no target".
    if (!script_arg_integer(v, 2, &slot) || slot < 0 || slot > SCRIPT_PLAYER_ID_MAX) slot = -1;
    target = static_cast<int32_t>(slot);
  }
  return push_bool(v, ped_cmd(id, TRAFFIC_CMD_TARGET, 0, 0, 0, target));
}

// Binds each method to the ped tag and the existence check, so the mth_ functions can index the
// record without testing it themselves. SCRIPT_FAIL_FALSE makes a failed check answer false.
#define TPED_METHOD(name, fail) SCRIPT_METHOD(SCRIPT_TAG_TRAFFIC_PED, script_traffic_ped_exists, name, fail)
const ScriptMethodEntry METHODS[] = {
    TPED_METHOD(SetWeapon, SCRIPT_FAIL_FALSE),
    TPED_METHOD(Kill, SCRIPT_FAIL_FALSE),
    TPED_METHOD(Remove, SCRIPT_FAIL_FALSE),
    TPED_METHOD(Attack, SCRIPT_FAIL_FALSE),
};
#undef TPED_METHOD

}  // namespace tped

// ---- TrafficVehicleClass ------------------------------------------------------------

namespace tveh {

SQInteger pget_Valid(HSQUIRRELVM v, int32_t id) { return push_bool(v, traffic_car_present(id)); }
SQInteger pget_Model(HSQUIRRELVM v, int32_t id) { return push_int(v, u16_at(car(id) + TRAFFIC_CAR_AT_MODEL)); }
SQInteger pget_Colour1(HSQUIRRELVM v, int32_t id) { return push_int(v, car(id)[TRAFFIC_CAR_AT_COLOUR1]); }
SQInteger pget_Colour2(HSQUIRRELVM v, int32_t id) { return push_int(v, car(id)[TRAFFIC_CAR_AT_COLOUR2]); }
SQInteger pget_Pos(HSQUIRRELVM v, int32_t id) { return push_pos(v, car(id) + TRAFFIC_CAR_AT_POS); }
// Uses the same helper as GetTrafficVehicleInfo, so the property and the table report the same
// angle.
SQInteger pget_Angle(HSQUIRRELVM v, int32_t id) { return push_float(v, traffic_car_angle_of(car(id))); }
SQInteger pget_Velocity(HSQUIRRELVM v, int32_t id) { return push_velocity(v, car(id) + TRAFFIC_CAR_AT_VELOCITY); }
// Speed is not stored; it is worked out from the velocity at each read. A velocity of (0.3, 0.4,
// 0) has length 0.5 and gives 90.
SQInteger pget_Speed(HSQUIRRELVM v, int32_t id) {
  const uint8_t* p = car(id) + TRAFFIC_CAR_AT_VELOCITY;
  double x = i16_at(p) / TRAFFIC_VELOCITY_SCALE, y = i16_at(p + 2) / TRAFFIC_VELOCITY_SCALE,
         z = i16_at(p + 4) / TRAFFIC_VELOCITY_SCALE;
  return push_float(v, std::sqrt(x * x + y * y + z * z) * SPEED_SCALE);
}
// Car health takes two bytes where ped health takes one, so it can go above 255 and must not be
// read as a single byte.
SQInteger pget_Health(HSQUIRRELVM v, int32_t id) { return push_int(v, u16_at(car(id) + TRAFFIC_CAR_AT_HEALTH)); }
// Wrecked, Siren and Lights share one flags byte, and each getter masks out its own bit.
SQInteger pget_Wrecked(HSQUIRRELVM v, int32_t id) {
  return push_bool(v, car(id)[TRAFFIC_CAR_AT_FLAGS] & TRAFFIC_CAR_WRECKED);
}
SQInteger pget_Siren(HSQUIRRELVM v, int32_t id) { return push_bool(v, car(id)[TRAFFIC_CAR_AT_FLAGS] & TRAFFIC_CAR_SIREN); }
SQInteger pget_Lights(HSQUIRRELVM v, int32_t id) {
  return push_bool(v, car(id)[TRAFFIC_CAR_AT_FLAGS] & TRAFFIC_CAR_LIGHTS);
}
SQInteger pget_Owner(HSQUIRRELVM v, int32_t id) { return push_owner(v, g_traffic.cars[id].head); }
SQInteger pget_World(HSQUIRRELVM v, int32_t id) { return push_int(v, g_traffic.cars[id].head.world); }
// The car record is not consulted for a driver. The ped table is searched for one sitting in this
// car, so a read costs up to TRAFFIC_MAX_PEDS steps.
SQInteger pget_Driver(HSQUIRRELVM v, int32_t id) {
  for (int i = 0; i < TRAFFIC_MAX_PEDS; ++i) {
    const TrafficPedRecord& r = g_traffic.peds[i];
    // All four tests are needed: the slot is in use, its vehicle number refers to a traffic car
    // and not a converted one, the number is this car, and seat 0 is the driver's.
    if (r.head.present && r.image[TRAFFIC_PED_AT_VEH_STATE] == TRAFFIC_VEH_IN_TRAFFIC_CAR &&
        u16_at(r.image + TRAFFIC_PED_AT_VEHICLE) == id && r.image[TRAFFIC_PED_AT_SEAT] == 0) {
      script_push_traffic_ped(v, i);
      return 1;
    }
  }
  sq_pushnull(v);
  return 1;
}

void pset_Pos(HSQUIRRELVM v, int32_t id, SQInteger value) {
  ScriptVector s = {0, 0, 0};
  if (script_read_vector(v, value, &s)) car_cmd(id, TRAFFIC_CMD_POSITION, s.x, s.y, s.z);
}
void pset_Velocity(HSQUIRRELVM v, int32_t id, SQInteger value) {
  ScriptVector s = {0, 0, 0};
  if (script_read_vector(v, value, &s)) car_cmd(id, TRAFFIC_CMD_VELOCITY, s.x, s.y, s.z);
}
void pset_Angle(HSQUIRRELVM v, int32_t id, SQInteger value) {
  if (script_arg_is_number(v, value)) car_cmd(id, TRAFFIC_CMD_HEADING, script_arg_float(v, value, 0));
}
// Unlike the ped setter, 0 or less has no kill branch; the number is sent as health. Explode is
// the separate way to destroy a car.
void pset_Health(HSQUIRRELVM v, int32_t id, SQInteger value) {
  if (script_arg_is_number(v, value)) car_cmd(id, TRAFFIC_CMD_HEALTH, script_arg_float(v, value, 0));
}
// The command carries both colours at once, so the one not being changed is taken from the image.
// With colours 5 and 9, writing 20 to Colour1 sends 20 and 9.
void colours_set(HSQUIRRELVM v, int32_t id, SQInteger value, bool first) {
  if (!script_arg_is_number(v, value)) return;
  // Out-of-range colours are clamped, not refused: 300 becomes 255 and -4 becomes 0.
  int32_t colour = script_arg_clamped(v, value, 0, 255, 0);
  int32_t c1 = first ? colour : car(id)[TRAFFIC_CAR_AT_COLOUR1];
  int32_t c2 = first ? car(id)[TRAFFIC_CAR_AT_COLOUR2] : colour;
  car_cmd(id, TRAFFIC_CMD_COLOURS, 0, 0, 0, c1, c2);
}
void pset_Colour1(HSQUIRRELVM v, int32_t id, SQInteger value) { colours_set(v, id, value, true); }
void pset_Colour2(HSQUIRRELVM v, int32_t id, SQInteger value) { colours_set(v, id, value, false); }

// Differs from the ped table in two ways to keep in mind: Model cannot be written here, and
// Velocity can.
ScriptProperty PROPERTIES[] = {
    SCRIPT_PROP_GET_N(ID, SCRIPT_NEUTRAL_ID),
    SCRIPT_PROP_GET_N(Valid, SCRIPT_NEUTRAL_ID),
    SCRIPT_PROP_GET_N(IsTraffic, SCRIPT_NEUTRAL_ID),
    SCRIPT_PROP_GET(Model),
    SCRIPT_PROP(Colour1),
    SCRIPT_PROP(Colour2),
    SCRIPT_PROP(Pos),
    SCRIPT_PROP(Angle),
    SCRIPT_PROP(Velocity),
    SCRIPT_PROP_GET(Speed),
    SCRIPT_PROP(Health),
    SCRIPT_PROP_GET(Wrecked),
    SCRIPT_PROP_GET(Siren),
    SCRIPT_PROP_GET(Lights),
    SCRIPT_PROP_GET(Owner),
    SCRIPT_PROP_GET(World),
    SCRIPT_PROP_GET(Driver),
};

SQInteger mth_Explode(HSQUIRRELVM v, int32_t id) { return push_bool(v, car_cmd(id, TRAFFIC_CMD_EXPLODE)); }
SQInteger mth_Fix(HSQUIRRELVM v, int32_t id) { return push_bool(v, car_cmd(id, TRAFFIC_CMD_FIX)); }
SQInteger mth_Remove(HSQUIRRELVM v, int32_t id) {
  traffic_entity_remove(TRAFFIC_KIND_CAR, id, "script");
  return push_bool(v, true);
}

#define TVEH_METHOD(name, fail) SCRIPT_METHOD(SCRIPT_TAG_TRAFFIC_VEHICLE, script_traffic_vehicle_exists, name, fail)
const ScriptMethodEntry METHODS[] = {
    TVEH_METHOD(Explode, SCRIPT_FAIL_FALSE),
    TVEH_METHOD(Fix, SCRIPT_FAIL_FALSE),
    TVEH_METHOD(Remove, SCRIPT_FAIL_FALSE),
};
#undef TVEH_METHOD

}  // namespace tveh

}  // namespace

// Takes the 64-bit id as the script layer passes it. This is the check named in the class
// description and in each method entry, so it decides when a handle counts as gone.
bool script_traffic_ped_exists(int64_t id) { return traffic_ped_present(id); }
bool script_traffic_vehicle_exists(int64_t id) { return traffic_car_present(id); }

const ScriptEntityClass SCRIPT_CLASS_TRAFFIC_PED = SCRIPT_ENTITY_CLASS(
    TRAFFIC_PED, "TrafficPedClass", nullptr, SCRIPT_TAG_TRAFFIC_PED, script_traffic_ped_exists, tped::PROPERTIES,
    tped::METHODS, true);
const ScriptEntityClass SCRIPT_CLASS_TRAFFIC_VEHICLE = SCRIPT_ENTITY_CLASS(
    TRAFFIC_VEHICLE, "TrafficVehicleClass", nullptr, SCRIPT_TAG_TRAFFIC_VEHICLE, script_traffic_vehicle_exists,
    tveh::PROPERTIES, tveh::METHODS, true);

// Pushes exactly one value on both paths, an instance or null. Callers rely on that to return 1 or
// to append to an array without looking at the result.
void script_push_traffic_ped(HSQUIRRELVM v, int64_t id) {
  if (!traffic_ped_present(id)) {
    sq_pushnull(v);
    return;
  }
  // The class is found by its registered name, so script_traffic_classes_register must have run on
  // this VM first.
  script_push_entity(v, SCRIPT_CLASS_TRAFFIC_PED.name, id);
}

void script_push_traffic_vehicle(HSQUIRRELVM v, int64_t id) {
  if (!traffic_car_present(id)) {
    sq_pushnull(v);
    return;
  }
  script_push_entity(v, SCRIPT_CLASS_TRAFFIC_VEHICLE.name, id);
}

void script_traffic_classes_register(HSQUIRRELVM v) {
  script_entity_class_register(v, SCRIPT_CLASS_TRAFFIC_PED);
  script_entity_class_register(v, SCRIPT_CLASS_TRAFFIC_VEHICLE);
}
