// PlayerClass: the scripts' view of a connected player or an NPC (ids
// 0..254 players and bots, 255..318 NPCs). Instances hold only the id; the
// class's members read and write the player record. This file holds the
// class record, the property table and the readers; the setters and the
// methods live in the other fn_player_* files.
#include "script/fn_player.h"

#include <cstring>

#include "script/fn_player_internal.h"
#include "script/script_entities.h"
#include "server/clock.h"
#include "session/net_info.h"
#include "world/world_state.h"

namespace {

using script_result::push_int;
using script_result::push_float;
using script_result::push_bool;

using namespace player_bind;

// A player is talking while his last voice data is this recent.
constexpr int32_t PLAYER_TALKING_MS = 400;

// The length is bounded by the size of the field, so text that fills its array to the last byte
// without a terminator is not read past its end. Callers pass sizeof of the array member itself.
// If such a field became a pointer, sizeof would give the pointer's size and cut the text.
SQInteger push_text(HSQUIRRELVM v, const char* text, size_t size) {
  sq_pushstring(v, text, static_cast<SQInteger>(strnlen(text, size)));
  return 1;
}

// The ammunition of a weapon number as a record holds it: any value a
// client put into a record is checked before it indexes the table.
int32_t ammo_of(const PlayerRecord& p, int64_t weapon) {
  // The number arrives as 64 bits, so it is compared before any narrowing could bring it back into
  // range. Outside 0..MAX_WEAPON_AMMO_SLOTS - 1 the answer is 0, which a script cannot tell from a
  // weapon with no rounds left.
  if (weapon < 0 || weapon >= MAX_WEAPON_AMMO_SLOTS) return 0;
  return p.ammo[weapon];
}

// As native Squirrel functions do, a reader leaves its value on top of the stack and returns 1. A
// path that returned without pushing would hand the script whatever lay there before.
SQInteger pget_Health(HSQUIRRELVM v, int32_t id) { return push_float(v, rec(id).health); }
SQInteger pget_Armour(HSQUIRRELVM v, int32_t id) { return push_float(v, rec(id).armour); }
// ColouredName and ColoredName are served by this same reader, so a change here shows under all
// three names. None of them has a setter in the table.
SQInteger pget_Name(HSQUIRRELVM v, int32_t id) { return push_text(v, rec(id).name, sizeof rec(id).name); }
SQInteger pget_IP(HSQUIRRELVM v, int32_t id) { return push_text(v, rec(id).address, sizeof rec(id).address); }
SQInteger pget_QMID(HSQUIRRELVM v, int32_t id) {
  const PlayerRecord& p = rec(id);
  // While the record holds no id text, the address is given instead, so the script still gets a
  // string. Players who share an address then read the same value, which matters to scripts that
  // use it as a key.
  if (!p.qmid[0]) return pget_IP(v, id);
  return push_text(v, p.qmid, sizeof p.qmid);
}
SQInteger pget_Platform(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).platform); }
SQInteger pget_Ping(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).ping); }
SQInteger pget_Score(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).score); }
SQInteger pget_Angle(HSQUIRRELVM v, int32_t id) { return push_float(v, rec(id).angle); }
SQInteger pget_Skin(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).skin); }
SQInteger pget_ID(HSQUIRRELVM v, int32_t id) { return push_int(v, id); }
SQInteger pget_Spawned(HSQUIRRELVM v, int32_t id) { return push_bool(v, rec(id).spawned); }
SQInteger pget_Pos(HSQUIRRELVM v, int32_t id) {
  const WorldVec3& p = rec(id).pos;
  script_push_vector(v, p.x, p.y, p.z);
  return 1;
}
SQInteger pget_Velocity(HSQUIRRELVM v, int32_t id) {
  const WorldVec3& p = rec(id).velocity;
  script_push_vector(v, p.x, p.y, p.z);
  return 1;
}
SQInteger pget_Vehicle(HSQUIRRELVM v, int32_t id) {
  int32_t vehicle = rec(id).vehicle;
  // The stored number is tested on every read, so a negative one, or one that names no existing
  // vehicle, gives null and not an instance.
  if (!script_vehicle_exists(vehicle)) {
    sq_pushnull(v);
    return 1;
  }
  script_push_vehicle(v, vehicle);
  return 1;
}
SQInteger pget_VehicleSeat(HSQUIRRELVM v, int32_t id) {
  const PlayerRecord& p = rec(id);
  // reg_seat counts only while vehicle is 0 or above. Otherwise -1 is pushed, whatever value the
  // field still holds.
  return push_int(v, p.vehicle >= 0 ? p.reg_seat : -1);
}
SQInteger pget_Weapon(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).weapon); }
SQInteger pget_WeaponAmmo(HSQUIRRELVM v, int32_t id) { return push_int(v, ammo_of(rec(id), rec(id).weapon)); }
SQInteger pget_WeaponClip(HSQUIRRELVM v, int32_t id) {
  const PlayerRecord& p = rec(id);
  // The clip count belongs to the weapon in clip_weapon, not necessarily to the one now held. With
  // clip_weapon 17 and clip_ammo 5, holding 17 reads 5, while holding 18 reads ammo[18]. The test
  // for 0 or above keeps two negative weapon numbers from counting as a match.
  if (p.clip_weapon >= 0 && p.clip_weapon == p.weapon) return push_int(v, p.clip_ammo);
  return push_int(v, ammo_of(p, p.weapon));
}
SQInteger pget_Frozen(HSQUIRRELVM v, int32_t id) { return push_bool(v, rec(id).frozen); }
SQInteger pget_Muted(HSQUIRRELVM v, int32_t id) { return push_bool(v, rec(id).muted); }
SQInteger pget_DriveBy(HSQUIRRELVM v, int32_t id) { return push_bool(v, rec(id).drive_by); }
SQInteger pget_ImprovedCarCam(HSQUIRRELVM v, int32_t id) { return push_bool(v, rec(id).improved_car_cam); }
SQInteger pget_NametagLOS(HSQUIRRELVM v, int32_t id) { return push_bool(v, rec(id).nametag_los); }
SQInteger pget_AllowVoiceChat(HSQUIRRELVM v, int32_t id) { return push_bool(v, rec(id).voice_allowed); }
SQInteger pget_Marker(HSQUIRRELVM v, int32_t id) { return push_bool(v, rec(id).marker_shown); }
SQInteger pget_InfiniteSprint(HSQUIRRELVM v, int32_t id) { return push_bool(v, rec(id).infinite_sprint); }
SQInteger pget_Nametag(HSQUIRRELVM v, int32_t id) { return push_bool(v, rec(id).nametag_shown); }
SQInteger pget_IsNPC(HSQUIRRELVM v, int32_t id) { return push_bool(v, rec(id).is_npc); }
SQInteger pget_ImprovedBlips(HSQUIRRELVM v, int32_t id) { return push_bool(v, rec(id).improved_blips); }
SQInteger pget_Immune(HSQUIRRELVM v, int32_t id) { return push_bool(v, rec(id).immune); }
SQInteger pget_BlipStyle(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).blip_style); }
// The lowest-numbered zone shown to the player that contains his position.
SQInteger pget_GangZone(HSQUIRRELVM v, int32_t id) {
  const PlayerGangZoneState* s = world_gangzone_state(id, false);
  const WorldVec3& pos = rec(id).pos;
  // Without a zone state for the player, s is null, the loop body never runs and the result is -1.
  // Counting upwards is what makes the lowest number win: inside both zone 2 and zone 5, the
  // answer is 2.
  for (int zone = 0; s && zone < MAX_GANG_ZONES; ++zone) {
    const GangZoneRecord* z = world_gangzone_get(zone);
    if (!z || !(s->state[zone] & GANGZONE_SHOWN)) continue;
    // Only x and y are compared, so height plays no part. The edges belong to the zone: a player
    // exactly on a border shared by two shown zones gets the lower number.
    if (pos.x >= z->min_x && pos.x <= z->max_x && pos.y >= z->min_y && pos.y <= z->max_y) return push_int(v, zone);
  }
  return push_int(v, -1);
}
SQInteger pget_Tag(HSQUIRRELVM v, int32_t id) { return push_text(v, rec(id).tag, sizeof rec(id).tag); }
// Only the low 24 bits reach the script: a stored 0xFF336699 reads as 0x336699. The player's
// Colour, by contrast, is pushed as stored.
SQInteger pget_TagColour(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).tag_colour & 0xFFFFFF); }
SQInteger pget_VoiceChannel(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).voice_channel); }
SQInteger pget_VoiceDistance(HSQUIRRELVM v, int32_t id) { return push_float(v, rec(id).voice_distance); }
SQInteger pget_IsTalking(HSQUIRRELVM v, int32_t id) {
  if (is_npc_slot(id)) return push_bool(v, false);
  uint32_t last = net_voice_last(id);
  // A last time of 0 means no voice data yet and has to be ruled out before the subtraction, or a
  // small clock value would pass as recent speech. A difference of 399 ms still counts as talking,
  // 400 does not.
  return push_bool(v, last != 0 && clock_diff(clock_ms(), last) < PLAYER_TALKING_MS);
}
SQInteger pget_Alpha(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).alpha); }
SQInteger pget_Cash(HSQUIRRELVM v, int32_t id) {
  // real_money is kept in hundredths: 12345 reads as 123.45. The division is done in double and
  // rounded to float once, but a float holds about seven digits, so large sums lose their cents.
  // The setting also changes the type scripts receive, float here and integer below.
  if (g_state.settings.real_money) return push_float(v, static_cast<float>(static_cast<double>(rec(id).real_money) / 100.0));
  return push_int(v, rec(id).cash);
}
SQInteger pget_WantedLevel(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).wanted_level); }
SQInteger pget_VirtualWorld(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).world); }
SQInteger pget_Team(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).team); }
SQInteger pget_Colour(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).colour); }
SQInteger pget_MarkerType(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).marker_type); }
SQInteger pget_Action(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).action); }
// Shared by the six movement readers below. The comparison with 0 turns a bit of any position into
// a plain bool: flags 0x0C with bit 0x08 give true, with bit 0x02 false.
SQInteger move_bit(HSQUIRRELVM v, int32_t id, uint32_t bit) { return push_bool(v, (rec(id).movement_flags & bit) != 0); }
SQInteger pget_NoFallAnim(HSQUIRRELVM v, int32_t id) { return move_bit(v, id, PLAYER_MOVE_NO_FALL_ANIM); }
SQInteger pget_NoStumble(HSQUIRRELVM v, int32_t id) { return move_bit(v, id, PLAYER_MOVE_NO_STUMBLE); }
SQInteger pget_DisableJump(HSQUIRRELVM v, int32_t id) { return move_bit(v, id, PLAYER_MOVE_NO_JUMP); }
SQInteger pget_DisableSprint(HSQUIRRELVM v, int32_t id) { return move_bit(v, id, PLAYER_MOVE_NO_SPRINT); }
SQInteger pget_DisableAttack(HSQUIRRELVM v, int32_t id) { return move_bit(v, id, PLAYER_MOVE_NO_ATTACK); }
SQInteger pget_AirShoot(HSQUIRRELVM v, int32_t id) { return move_bit(v, id, PLAYER_MOVE_AIR_SHOOT); }
SQInteger pget_WeaponAccuracy(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).weapon_accuracy); }
// npc_number is read only for an NPC; anyone else gives -1. It is a separate number from ID, which
// is the index of the record.
SQInteger pget_NPCID(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).is_npc ? rec(id).npc_number : -1); }
SQInteger pget_Objective(HSQUIRRELVM v, int32_t id) { return push_int(v, rec(id).npc_objective); }

// Sorted at registration; the order here follows the readable table.
ScriptProperty PLAYER_PROPERTIES[] = {
    SCRIPT_PROP(Health),
    SCRIPT_PROP(Armour),
    SCRIPT_PROP_GET(Name),
    SCRIPT_PROP_ALIAS_GET("ColouredName", Name),
    SCRIPT_PROP_ALIAS_GET("ColoredName", Name),
    SCRIPT_PROP_GET(IP),
    SCRIPT_PROP_GET(QMID),
    SCRIPT_PROP_GET(Platform),
    SCRIPT_PROP_GET(Ping),
    SCRIPT_PROP(Score),
    SCRIPT_PROP(Angle),
    SCRIPT_PROP(Skin),
    SCRIPT_PROP_GET(ID),
    SCRIPT_PROP_GET(Spawned),
    SCRIPT_PROP(Pos),
    SCRIPT_PROP(Velocity),
    SCRIPT_PROP(Vehicle),
    SCRIPT_PROP(VehicleSeat),
    SCRIPT_PROP(Weapon),
    SCRIPT_PROP_GET(WeaponAmmo),
    SCRIPT_PROP_GET(WeaponClip),
    SCRIPT_PROP(Frozen),
    SCRIPT_PROP(Muted),
    SCRIPT_PROP(DriveBy),
    SCRIPT_PROP(ImprovedCarCam),
    SCRIPT_PROP(NametagLOS),
    SCRIPT_PROP(AllowVoiceChat),
    SCRIPT_PROP(Marker),
    SCRIPT_PROP(InfiniteSprint),
    SCRIPT_PROP(Nametag),
    SCRIPT_PROP_GET(IsNPC),
    SCRIPT_PROP(ImprovedBlips),
    SCRIPT_PROP_ALIAS("ImprovedPlayerBlips", ImprovedBlips),
    SCRIPT_PROP(Immune),
    SCRIPT_PROP_ALIAS("Immunity", Immune),
    SCRIPT_PROP(BlipStyle),
    SCRIPT_PROP_GET(GangZone),
    SCRIPT_PROP(Tag),
    SCRIPT_PROP(TagColour),
    SCRIPT_PROP_ALIAS("TagColor", TagColour),
    SCRIPT_PROP(VoiceChannel),
    SCRIPT_PROP(VoiceDistance),
    SCRIPT_PROP_GET(IsTalking),
    SCRIPT_PROP(Alpha),
    SCRIPT_PROP(Cash),
    SCRIPT_PROP(WantedLevel),
    SCRIPT_PROP(VirtualWorld),
    SCRIPT_PROP(Team),
    SCRIPT_PROP(Colour),
    SCRIPT_PROP(MarkerType),
    SCRIPT_PROP(Action),
    SCRIPT_PROP(NoFallAnim),
    SCRIPT_PROP(NoStumble),
    SCRIPT_PROP(DisableJump),
    SCRIPT_PROP(DisableSprint),
    SCRIPT_PROP(DisableAttack),
    SCRIPT_PROP(AirShoot),
    SCRIPT_PROP(WeaponAccuracy),
    SCRIPT_PROP_GET(NPCID),
    SCRIPT_PROP(Objective),
};

}  // namespace

// The initialisers are positional, so their order must follow the fields of ScriptEntityClass. The
// record passes its own address to the get and set templates, which requires a named object with
// static storage. It stands outside the unnamed namespace because other script files refer to it,
// for example to recognise a player argument. Each table travels with its count, and the two must
// stay paired.
const ScriptEntityClass SCRIPT_CLASS_PLAYER = {
    "PlayerClass",
    "Player",
    SCRIPT_TAG_PLAYER,
    script_player_exists,
    PLAYER_PROPERTIES,
    SCRIPT_COUNT(PLAYER_PROPERTIES),
    player_bind::PLAYER_METHODS,
    player_bind::PLAYER_METHOD_COUNT,
    true,
    script_entity_get_of<&SCRIPT_CLASS_PLAYER>,
    script_entity_set_of<&SCRIPT_CLASS_PLAYER>,
};
