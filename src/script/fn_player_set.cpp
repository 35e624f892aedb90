// PlayerClass property writers. A value of another type than a property
// takes, or a name no property has, is ignored (the framework drops unknown
// names). Players 0..254 and NPCs 255..318 accept different sets: an NPC
// takes only the names its own rows list, the rest do nothing for it.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "net/net_buffer.h"
#include "script/fn_player_internal.h"
#include "script/script_entities.h"
#include "server/clock.h"
#include "session/net_join.h"
#include "session/net_messages.h"
#include "session/net_sync.h"
#include "world/world_msgs.h"
#include "traffic/traffic_npcs.h"
#include "world/world_state.h"

namespace player_bind {

namespace {

// Messages these setters send that have no catalogue name of their own.
constexpr uint8_t MSG_PLAYER_VELOCITY = 54;  // i32 player, f32 x, y, z: everybody
constexpr uint8_t MSG_WANTED_LEVEL = 63;     // i32 player, i32 level: the player
constexpr uint8_t MSG_ACTION = 182;          // u8 action: the player
constexpr int32_t WANTED_LEVEL_MAX = 6;
constexpr int32_t VOICE_CHANNEL_MAX = 512;
constexpr double VOICE_DISTANCE_MAX = 5000.0;
// The same limit holds for an NPC's health and armour; players have limits of their own in
// pset_Health and pset_Armour.
constexpr double NPC_HEALTH_MAX = 255.0;
constexpr int32_t NPC_SKIN_MAX = 300;
constexpr int32_t NPC_WEAPON_MAX = 12;
constexpr int32_t NPC_SEAT_MAX = 8;
// The six low bits. movement_bit_set masks with this at each write, so a flag above bit 5 would be
// dropped without a message; widen it when a higher flag is added.
constexpr uint32_t MOVEMENT_FLAG_BITS = 0x3Fu;

// Strict on type: an integer 1 is refused, not read as true. On refusal *out is untouched and the
// setters return without storing or sending.
bool read_bool(HSQUIRRELVM v, SQInteger idx, bool* out) {
  if (sq_gettype(v, idx) != OT_BOOL) return false;
  *out = script_arg_bool(v, idx, false);
  return true;
}

double clamp_double(double value, double low, double high) {
  // NaN compares false with both bounds and would come out of the test below unchanged, so it is
  // turned into the low bound first.
  if (std::isnan(value)) return low;
  return value < low ? low : (value > high ? high : value);
}

int64_t clamp_int(int64_t value, int64_t low, int64_t high) { return value < low ? low : (value > high ? high : value); }

// Too large a value sticks to the end of the 32-bit range instead of wrapping: 3000000000 becomes
// 2147483647, not a negative number.
int32_t saturate32(int64_t value) { return static_cast<int32_t>(clamp_int(value, INT32_MIN, INT32_MAX)); }

// When everybody is true, to is ignored. The buffer holds exactly the two integers, so a third
// field needs a larger one.
void send_i32_i32(uint8_t id, int32_t a, int32_t b, int32_t to, bool everybody) {
  uint8_t buf[8];
  Writer w(buf, sizeof buf);
  w.i32(a);
  w.i32(b);
  if (everybody)
    net_out_to_all(id, buf, w.size());
  else
    net_out_to_player(to, id, buf, w.size());
}

// Another player in the driver seat of the vehicle, -1 when nobody drives
// it: the records first (who sits there), then the sync's driver claim.
int32_t driver_other_than(int32_t vehicle, int32_t id) {
  for (int32_t i = 0; i < MAX_PLAYER_IDS; ++i) {
    const PlayerRecord* p = world_player_get(i);
    // A passenger does not count: the record must name this vehicle and also hold seat 0. The
    // player himself is skipped, so he never blocks his own entry.
    if (i != id && p && p->vehicle == vehicle && p->reg_seat == 0) return i;
  }
  // Reached when no other player's record shows him in the driver seat. A claim by the player
  // himself reads as no other driver.
  int32_t driver = net_sync_vehicle_driver(vehicle);
  return driver == id ? -1 : driver;
}

void movement_bit_set(HSQUIRRELVM v, int32_t id, SQInteger value, uint32_t bit) {
  bool on = false;
  if (is_npc_slot(id) || !read_bool(v, value, &on)) return;
  PlayerRecord& p = rec(id);
  // Changes one bit and keeps the rest: with flags 0x05, switching bit 0x04 off leaves 0x01. The
  // result is stored before the send below.
  p.movement_flags = (on ? (p.movement_flags | bit) : (p.movement_flags & ~bit)) & MOVEMENT_FLAG_BITS;
  net_player_send_movement_flags(id);
}

// Flags that resend the display settings (message 90).
void display_flag_set(HSQUIRRELVM v, int32_t id, SQInteger value, uint8_t PlayerRecord::*field) {
  bool on = false;
  if (is_npc_slot(id) || !read_bool(v, value, &on)) return;
  // The member pointer picks which flag is written, so the callers differ only in the field they
  // pass.
  rec(id).*field = on ? 1 : 0;
  net_player_send_tag_state(id);
}

// Changes the record only; the caller must follow with npc_state_changed. The three fields go to
// -1 together so that no seat is left without a vehicle.
void npc_vehicle_leave(PlayerRecord& p) {
  p.vehicle = -1;
  p.reg_vehicle = -1;
  p.reg_seat = -1;
}

}  // namespace

void pset_Tag(HSQUIRRELVM v, int32_t id, SQInteger value) {
  if (is_npc_slot(id)) return;
  PlayerRecord& p = rec(id);
  SQObjectType t = sq_gettype(v, value);
  if (t == OT_NULL) {
    p.tag[0] = '\0';
  } else if (t == OT_STRING) {
    // The text goes through "%s" so that percent signs in a tag are copied and not read as
    // formats. A tag longer than the field is cut, with its terminator kept.
    snprintf(p.tag, sizeof p.tag, "%s", script_arg_string(v, value, ""));
  } else {
    return;
  }
  net_player_send_name_tag(id);
}

// Stored as 0xAARRGGBB with the alpha always 255; scripts read 0xRRGGBB.
void pset_TagColour(HSQUIRRELVM v, int32_t id, SQInteger value) {
  if (is_npc_slot(id)) return;
  ScriptColour c = {255, 255, 255, 255};
  if (!script_arg_colour(v, value, &c)) return;
  // Red 255, green 128, blue 0 gives 0xFFFF8000. As the top bit is always set, the signed field
  // below holds a negative number.
  uint32_t argb = 0xFF000000u | (static_cast<uint32_t>(c.r) << 16) | (static_cast<uint32_t>(c.g) << 8) | c.b;
  rec(id).tag_colour = static_cast<int32_t>(argb);
  net_player_send_name_tag(id);
}

void pset_Health(HSQUIRRELVM v, int32_t id, SQInteger value) {
  double health = 0;
  if (!script_arg_number(v, value, &health)) return;
  PlayerRecord& p = rec(id);
  // NPCs and players part here: each has its own upper limit and its own way of being announced.
  // Either way the value is clamped before it is stored.
  if (is_npc_slot(id)) {
    p.health = static_cast<float>(clamp_double(health, 0.0, NPC_HEALTH_MAX));
    npc_state_changed(id);
    return;
  }
  p.health = static_cast<float>(clamp_double(health, 0.0, PLAYER_FULL_HEALTH));
  net_player_send_health(id);
}

void pset_Armour(HSQUIRRELVM v, int32_t id, SQInteger value) {
  double armour = 0;
  if (!script_arg_number(v, value, &armour)) return;
  PlayerRecord& p = rec(id);
  if (is_npc_slot(id)) {
    p.armour = static_cast<float>(clamp_double(armour, 0.0, NPC_HEALTH_MAX));
    npc_state_changed(id);
    return;
  }
  p.armour = static_cast<float>(clamp_double(armour, 0.0, 100.0));
  // At zero health the armour is stored but nothing is sent from here.
  if (p.health > 0.0f) net_player_send_health(id);
}

void pset_Pos(HSQUIRRELVM v, int32_t id, SQInteger value) {
  PlayerRecord& p = rec(id);
  ScriptVector pos = {p.pos.x, p.pos.y, p.pos.z};
  // A value that cannot be read as a vector returns before the record is touched, so the old
  // position stays and nothing is sent.
  if (!script_read_vector(v, value, &pos)) return;
  p.pos = {pos.x, pos.y, pos.z};
  if (is_npc_slot(id))
    npc_state_changed(id);
  else
    net_player_send_position(id);
}

void pset_Angle(HSQUIRRELVM v, int32_t id, SQInteger value) {
  double angle = 0;
  if (!script_arg_number(v, value, &angle)) return;
  // Stored as given, with no wrapping into a range. For a player the change goes out through the
  // position send, as in pset_Pos.
  rec(id).angle = static_cast<float>(angle);
  if (is_npc_slot(id))
    npc_state_changed(id);
  else
    net_player_send_position(id);
}

void pset_Velocity(HSQUIRRELVM v, int32_t id, SQInteger value) {
  if (is_npc_slot(id)) return;
  PlayerRecord& p = rec(id);
  ScriptVector vel = {p.velocity.x, p.velocity.y, p.velocity.z};
  if (!script_read_vector(v, value, &vel)) return;
  p.velocity = {vel.x, vel.y, vel.z};
  // Four bytes for the id and three times four for the floats fill the buffer exactly.
  uint8_t buf[16];
  Writer w(buf, sizeof buf);
  w.i32(id);
  w.f32(vel.x);
  w.f32(vel.y);
  w.f32(vel.z);
  net_out_to_all(MSG_PLAYER_VELOCITY, buf, w.size());
}

void pset_Skin(HSQUIRRELVM v, int32_t id, SQInteger value) {
  int64_t skin = 0;
  if (!script_arg_integer(v, value, &skin)) return;
  if (is_npc_slot(id)) {
    rec(id).skin = static_cast<int32_t>(clamp_int(skin, 0, NPC_SKIN_MAX));
    npc_state_changed(id);
    return;
  }
  // Unlike an NPC's, a player's skin is not held to 0..NPC_SKIN_MAX, only to what 32 bits can
  // hold. It is sent to everybody.
  rec(id).skin = saturate32(skin);
  send_i32_i32(ID_SCRIPT_47, id, rec(id).skin, id, true);
}

void pset_Score(HSQUIRRELVM v, int32_t id, SQInteger value) {
  int64_t score = 0;
  if (is_npc_slot(id) || !script_arg_integer(v, value, &score)) return;
  // Only stored; no message leaves from here.
  rec(id).score = saturate32(score);
}

// Cents are computed in 64 bits (saturated), the whole units stored in 32.
void pset_Cash(HSQUIRRELVM v, int32_t id, SQInteger value) {
  if (is_npc_slot(id)) return;
  SQObjectType t = sq_gettype(v, value);
  int64_t cents = 0;
  if (t == OT_FLOAT) {
    double money = 0;
    script_arg_number(v, value, &money);
    // With real_money on, the amount is rounded to the nearest cent: 12.34 gives 1234. With it
    // off, the fraction is dropped first: 12.99 gives 1200.
    double scaled = g_state.settings.real_money ? std::floor(money * 100.0 + 0.5) : std::trunc(money) * 100.0;
    // NaN has no integer value and converting it is undefined, so the money is left as it was.
    if (std::isnan(scaled)) return;
    // A double outside the int64 range must not be cast. 9.2e18 lies just below INT64_MAX, so what
    // passes both tests fits.
    cents = scaled >= 9.2e18 ? INT64_MAX : (scaled <= -9.2e18 ? INT64_MIN : static_cast<int64_t>(scaled));
  } else if (t == OT_INTEGER) {
    int64_t units = script_arg_int64(v, value, 0);
    // The builtin reports overflow instead of wrapping. The sign of units then picks the end:
    // 10^17 units would need 10^19 cents and become INT64_MAX.
    if (__builtin_mul_overflow(units, int64_t{100}, &cents)) cents = units < 0 ? INT64_MIN : INT64_MAX;
  } else {
    return;
  }
  PlayerRecord& p = rec(id);
  p.real_money = cents;
  // Division cuts toward zero: 1234 cents are 12 units, -150 cents are -1. Both fields must be set
  // before send_money, which reads them from the record.
  p.cash = saturate32(cents / 100);
  send_money(id);
}

void pset_Vehicle(HSQUIRRELVM v, int32_t id, SQInteger value) {
  PlayerRecord& p = rec(id);
  if (sq_gettype(v, value) == OT_NULL) {
    if (is_npc_slot(id)) {
      npc_vehicle_leave(p);
      npc_state_changed(id);
      return;
    }
    // A player's exit is left to the sync's registration clear; the record is not changed here. A
    // player in no vehicle needs nothing.
    if (p.vehicle >= 0) net_sync_vehicle_registration_clear(id);
    return;
  }
  int32_t vehicle = script_arg_vehicle(v, value);
  if (vehicle < 0) return;
  // An NPC goes straight into seat 0. The driver check and the messages further down are for
  // players.
  if (is_npc_slot(id)) {
    p.vehicle = vehicle;
    p.reg_vehicle = vehicle;
    p.reg_seat = 0;
    npc_state_changed(id);
    return;
  }
  // Checked before any change, so a refused player keeps his vehicle, seat and attachment.
  int32_t driver = driver_other_than(vehicle, id);
  if (driver >= 0) {
    printf("player.Vehicle: vehicle %d already has a driver (player %d), %s stays where he is\n", vehicle, driver,
           p.name);
    return;
  }
  attachment_end(id);
  // The old vehicle must be read before the next line overwrites it. Setting the vehicle he is
  // already in sends no exit, and the player himself is left out of the message.
  if (p.vehicle >= 0 && p.vehicle != vehicle) send_vehicle_exit(id, p.vehicle, false);
  p.vehicle = vehicle;
  p.reg_vehicle = vehicle;
  p.reg_seat = 0;
  p.reg_time = clock_seconds();
  NetSyncPlayer* s = net_sync_player(id);
  // Keeps the sync's own player entry in step with the record, when there is one.
  if (s) s->driving = vehicle;
  send_i32_i32(ID_SCRIPT_104, vehicle, 0, id, false);
  uint8_t buf[12];
  Writer w(buf, sizeof buf);
  w.i32(id);
  w.i32(vehicle);
  w.i32(0);
  // The player got his own message above, so he is excluded here; the others in his world learn of
  // the entry.
  net_out_to_world(p.world, ID_VEHICLE_ENTERED, buf, w.size(), id);
}

// NPCs only: negative leaves the vehicle, otherwise a new seat in the one
// it is in (ignored when it is in none).
void pset_VehicleSeat(HSQUIRRELVM v, int32_t id, SQInteger value) {
  int64_t seat = 0;
  if (!is_npc_slot(id) || !script_arg_integer(v, value, &seat)) return;
  PlayerRecord& p = rec(id);
  if (seat < 0) {
    npc_vehicle_leave(p);
    npc_state_changed(id);
    return;
  }
  if (p.vehicle < 0) return;
  // Negative seats have returned already, so only the upper end needs a limit: 12 becomes 8.
  p.reg_seat = static_cast<int32_t>(seat > NPC_SEAT_MAX ? NPC_SEAT_MAX : seat);
  npc_state_changed(id);
}

// NPCs only: the weapon clamped to 0..12, with no ammunition.
void pset_Weapon(HSQUIRRELVM v, int32_t id, SQInteger value) {
  int64_t weapon = 0;
  if (!is_npc_slot(id) || !script_arg_integer(v, value, &weapon)) return;
  PlayerRecord& p = rec(id);
  p.weapon = static_cast<int32_t>(clamp_int(weapon, 0, NPC_WEAPON_MAX));
  // The weapon is the index here, so it must be clamped first.
  p.ammo[p.weapon] = 0;
  npc_state_changed(id);
}

void pset_Objective(HSQUIRRELVM v, int32_t id, SQInteger value) {
  int64_t objective = 0;
  if (!is_npc_slot(id) || !script_arg_integer(v, value, &objective)) return;
  rec(id).npc_objective = saturate32(objective);
  // A new objective drops the earlier target, even when the objective is the same as before.
  rec(id).npc_target = -1;
  npc_state_changed(id);
}

void pset_WantedLevel(HSQUIRRELVM v, int32_t id, SQInteger value) {
  int64_t level = 0;
  if (is_npc_slot(id) || !script_arg_integer(v, value, &level)) return;
  rec(id).wanted_level = static_cast<int32_t>(clamp_int(level, 0, WANTED_LEVEL_MAX));
  // The stored value is sent, not the argument: a script that asks for 9 has the player told 6.
  send_i32_i32(MSG_WANTED_LEVEL, id, rec(id).wanted_level, id, false);
}

// Stored; the client learns the flag with the player's other settings.
void pset_InfiniteSprint(HSQUIRRELVM v, int32_t id, SQInteger value) {
  bool on = false;
  if (is_npc_slot(id) || !read_bool(v, value, &on)) return;
  rec(id).infinite_sprint = on ? 1 : 0;
}

void pset_VirtualWorld(HSQUIRRELVM v, int32_t id, SQInteger value) {
  int64_t world = 0;
  if (is_npc_slot(id) || !script_arg_integer(v, value, &world)) return;
  // Clamped before the cast so that a large number cannot wrap into another world; negatives
  // become 0. world_move ignores the current world and otherwise ends the attachment before
  // switching.
  world_move(id, static_cast<int32_t>(clamp_int(world, 0, INT32_MAX)));
}

void pset_Team(HSQUIRRELVM v, int32_t id, SQInteger value) {
  int64_t team = 0;
  if (is_npc_slot(id) || !script_arg_integer(v, value, &team)) return;
  rec(id).team = saturate32(team);
  net_player_send_team_colour(id);
}

void pset_Colour(HSQUIRRELVM v, int32_t id, SQInteger value) {
  int64_t colour = 0;
  if (is_npc_slot(id) || !script_arg_integer(v, value, &colour)) return;
  // The last valid colour index. With no colours loaded it is 0, which keeps the range below from
  // becoming 0..-1.
  int64_t last = g_state.world.colour_count > 0 ? g_state.world.colour_count - 1 : 0;
  rec(id).colour = static_cast<int32_t>(clamp_int(colour, 0, last));
  net_player_send_team_colour(id);
}

void pset_Nametag(HSQUIRRELVM v, int32_t id, SQInteger value) {
  display_flag_set(v, id, value, &PlayerRecord::nametag_shown);
}
void pset_NametagLOS(HSQUIRRELVM v, int32_t id, SQInteger value) {
  display_flag_set(v, id, value, &PlayerRecord::nametag_los);
}
void pset_Marker(HSQUIRRELVM v, int32_t id, SQInteger value) {
  display_flag_set(v, id, value, &PlayerRecord::marker_shown);
}

void pset_MarkerType(HSQUIRRELVM v, int32_t id, SQInteger value) {
  int64_t type = 0;
  if (is_npc_slot(id) || !script_arg_integer(v, value, &type)) return;
  // Relies on MARKER_TYPE_BOTH being the lowest type and MARKER_TYPE_VEHICLE the highest; a type
  // added outside them would be clamped away.
  rec(id).marker_type = static_cast<int32_t>(clamp_int(type, MARKER_TYPE_BOTH, MARKER_TYPE_VEHICLE));
  net_player_send_tag_state(id);
}

void pset_Alpha(HSQUIRRELVM v, int32_t id, SQInteger value) {
  int64_t alpha = 0;
  if (is_npc_slot(id) || !script_arg_integer(v, value, &alpha)) return;
  rec(id).alpha = static_cast<int32_t>(clamp_int(alpha, 0, 255));
  net_player_send_tag_state(id);
}

void pset_Muted(HSQUIRRELVM v, int32_t id, SQInteger value) {
  bool on = false;
  if (is_npc_slot(id) || !read_bool(v, value, &on)) return;
  rec(id).muted = on ? 1 : 0;
}

void pset_AllowVoiceChat(HSQUIRRELVM v, int32_t id, SQInteger value) {
  bool on = false;
  if (is_npc_slot(id) || !read_bool(v, value, &on)) return;
  rec(id).voice_allowed = on ? 1 : 0;
  // Before the session is joined the flag is only stored.
  if (net_session_joined(id)) net_player_send_voice_settings(id);
}

void pset_VoiceChannel(HSQUIRRELVM v, int32_t id, SQInteger value) {
  int64_t channel = 0;
  if (is_npc_slot(id) || !script_arg_integer(v, value, &channel)) return;
  rec(id).voice_channel = static_cast<int32_t>(clamp_int(channel, 0, VOICE_CHANNEL_MAX));
}

void pset_VoiceDistance(HSQUIRRELVM v, int32_t id, SQInteger value) {
  double distance = 0;
  if (is_npc_slot(id) || !script_arg_number(v, value, &distance)) return;
  rec(id).voice_distance = static_cast<float>(clamp_double(distance, 0.0, VOICE_DISTANCE_MAX));
}

void pset_Action(HSQUIRRELVM v, int32_t id, SQInteger value) {
  int64_t action = 0;
  if (is_npc_slot(id) || !script_arg_integer(v, value, &action)) return;
  // Only the low byte travels: 300 is sent as 44 and -1 as 255. The action is not kept in the
  // record.
  uint8_t low = static_cast<uint8_t>(static_cast<uint64_t>(action) & 0xFFu);
  net_out_to_player(id, MSG_ACTION, &low, 1);
}

void pset_NoFallAnim(HSQUIRRELVM v, int32_t id, SQInteger value) { movement_bit_set(v, id, value, PLAYER_MOVE_NO_FALL_ANIM); }
void pset_NoStumble(HSQUIRRELVM v, int32_t id, SQInteger value) { movement_bit_set(v, id, value, PLAYER_MOVE_NO_STUMBLE); }
void pset_DisableJump(HSQUIRRELVM v, int32_t id, SQInteger value) { movement_bit_set(v, id, value, PLAYER_MOVE_NO_JUMP); }
void pset_DisableSprint(HSQUIRRELVM v, int32_t id, SQInteger value) { movement_bit_set(v, id, value, PLAYER_MOVE_NO_SPRINT); }
void pset_DisableAttack(HSQUIRRELVM v, int32_t id, SQInteger value) { movement_bit_set(v, id, value, PLAYER_MOVE_NO_ATTACK); }
void pset_AirShoot(HSQUIRRELVM v, int32_t id, SQInteger value) { movement_bit_set(v, id, value, PLAYER_MOVE_AIR_SHOOT); }

void pset_WeaponAccuracy(HSQUIRRELVM v, int32_t id, SQInteger value) {
  int64_t accuracy = 0;
  if (is_npc_slot(id) || !script_arg_integer(v, value, &accuracy)) return;
  rec(id).weapon_accuracy = static_cast<int32_t>(clamp_int(accuracy, 0, 100));
  // Accuracy has no send of its own here; it uses the same call as the movement flags.
  net_player_send_movement_flags(id);
}

// NPCs take this property too, so there is no early return for them, only a different
// announcement.
void pset_Immune(HSQUIRRELVM v, int32_t id, SQInteger value) {
  bool on = false;
  if (!read_bool(v, value, &on)) return;
  rec(id).immune = on ? 1 : 0;
  if (is_npc_slot(id))
    npc_state_changed(id);
  else
    net_player_send_immunity(id);
}

void pset_DriveBy(HSQUIRRELVM v, int32_t id, SQInteger value) {
  bool on = false;
  if (is_npc_slot(id) || !read_bool(v, value, &on)) return;
  rec(id).drive_by = on ? 1 : 0;
  net_player_send_drive_by(id);
}

void pset_ImprovedCarCam(HSQUIRRELVM v, int32_t id, SQInteger value) {
  bool on = false;
  if (is_npc_slot(id) || !read_bool(v, value, &on)) return;
  rec(id).improved_car_cam = on ? 1 : 0;
  net_player_send_car_camera(id);
}

void pset_ImprovedBlips(HSQUIRRELVM v, int32_t id, SQInteger value) {
  bool on = false;
  if (is_npc_slot(id) || !read_bool(v, value, &on)) return;
  // This flag and blip_style are separate fields announced by the same call; writing one here
  // leaves the other alone.
  rec(id).improved_blips = on ? 1 : 0;
  net_player_send_blip_style(id);
}

void pset_BlipStyle(HSQUIRRELVM v, int32_t id, SQInteger value) {
  int64_t style = 0;
  if (is_npc_slot(id) || !script_arg_integer(v, value, &style)) return;
  rec(id).blip_style = saturate32(style);
  net_player_send_blip_style(id);
}

void pset_Frozen(HSQUIRRELVM v, int32_t id, SQInteger value) {
  bool on = false;
  if (is_npc_slot(id) || !read_bool(v, value, &on)) return;
  rec(id).frozen = on ? 1 : 0;
  // Sent to the player alone, not to those around him.
  send_i32_i32(ID_SCRIPT_123, id, on ? 1 : 0, id, false);
}

}  // namespace player_bind
