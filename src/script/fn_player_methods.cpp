// PlayerClass methods: weapons, vehicles, spawning, clothing slots,
// animations, limbs, the object editor and the NPC-only members. Every
// method runs behind the framework's trampoline, so `id` names a connected
// player or an existing NPC; the failure value in the table is what the
// script gets otherwise.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "content/content_catalogue.h"
#include "net/net_buffer.h"
#include "script/fn_object_editor.h"
#include "script/fn_graffiti.h"
#include "script/fn_player_internal.h"
#include "script/fn_vehicle_internal.h"
#include "script/script_entities.h"
#include "server/clock.h"
#include "session/net_messages.h"
#include "session/net_sync.h"
#include "world/world_msgs.h"
#include "traffic/traffic_npcs.h"
#include "world/world_state.h"

namespace player_bind {

namespace {

using script_result::push_bool;

// Also bounds the ammo write for NPCs: SetWeapon stores rounds for an NPC only when the weapon is
// below this limit.
constexpr int32_t STOCK_WEAPON_LIMIT = 13;   // weapons below it exist in every game
constexpr int32_t WEAPON_ID_MAX = 64;
constexpr int32_t NPC_WEAPON_LIMIT = 46;
constexpr int64_t NPC_AMMO_MAX = 99999;
constexpr int32_t NPC_ANIM_GROUP_MAX = 24;
constexpr int32_t NPC_ANIM_MAX = 249;
constexpr double ANIM_SPEED_DEFAULT = 100.0;
// The top byte marks a colour as set, so black is stored as 0xFF000000 and stays distinct from 0,
// which means no colour.
constexpr uint32_t CLOTHING_COLOUR_SET = 0xFF000000u;  // a stored colour; 0 is none
constexpr uint8_t MSG_REMOVE_LIMB = ID_SCRIPT_55;  // i32 player, i32 limb: everybody
constexpr uint8_t MSG_SPAWN_CLASS = ID_SCRIPT_88;  // i32 class: the player
constexpr uint8_t MSG_SPAWN_SCREEN = ID_SCRIPT_121;  // empty: the player
constexpr uint8_t MSG_RESPAWN_AT = ID_SCRIPT_225;  // f32 x, y, z, angle: the player

// Custom weapons come with the content catalogue; until then none exists.
bool weapon_is_custom(int64_t) { return false; }


// The range is checked on the 64-bit value before the cast, so a huge integer cannot wrap into a
// valid slot. On false, *slot keeps what the caller put there, so callers must test the result
// first.
bool clothing_slot(HSQUIRRELVM v, SQInteger idx, int32_t* slot) {
  int64_t s = -1;
  if (!script_arg_integer(v, idx, &s) || s < 0 || s >= PLAYER_CLOTHING_SLOTS) return false;
  *slot = static_cast<int32_t>(s);
  return true;
}

// Keeps a channel within its eight bits, so that shifting it into place cannot spill into its
// neighbour: 300 becomes 255 and -5 becomes 0.
uint32_t clamp_byte(int64_t value) { return value < 0 ? 0u : (value > 255 ? 255u : static_cast<uint32_t>(value)); }

// The spawn class the player last asked for, 0 when it is outside the table.
int32_t spawn_class_of(int32_t id) {
  // A player without a sync record counts as class 0. With an empty class table the result is 0 as
  // well, which then names no real class, so both callers check spawn_class_count themselves.
  const NetSyncPlayer* s = net_sync_player(id);
  int32_t cls = s ? s->spawn_class : 0;
  return cls >= 0 && cls < g_state.world.spawn_class_count ? cls : 0;
}

// Changes the stored team and colour only and sends nothing itself. An unknown class leaves both
// as they were.
void take_class_team_colour(int32_t id, int32_t cls) {
  const SpawnClassRecord* c = world_spawn_class_get(cls);
  if (!c) return;
  rec(id).team = c->team;
  rec(id).colour = c->colour;
}

}  // namespace

// SetWeapon(weapon, ammo)
SQInteger mth_SetWeapon(HSQUIRRELVM v, int32_t id) {
  // Missing arguments read as 0, so SetWeapon() with no values means weapon 0 with no rounds.
  int64_t weapon = script_arg_int64(v, 2, 0);
  int64_t ammo = script_arg_int64(v, 3, 0);
  PlayerRecord& p = rec(id);
  // An NPC's values are clamped and only stored, with no message. SetWeapon(50, 200) makes it hold
  // weapon 46 and leaves its ammo alone, because 46 is not below 13; SetWeapon(5, 200) sets weapon
  // 5 and ammo[5] to 200.
  if (is_npc_slot(id)) {
    p.weapon = static_cast<int32_t>(weapon < 0 ? 0 : (weapon > NPC_WEAPON_LIMIT ? NPC_WEAPON_LIMIT : weapon));
    if (p.weapon < STOCK_WEAPON_LIMIT)
      p.ammo[p.weapon] = static_cast<int32_t>(ammo < 0 ? 0 : (ammo > NPC_AMMO_MAX ? NPC_AMMO_MAX : ammo));
    return 0;
  }
  // For a connected player a bad weapon is ignored, not clamped. While weapon_is_custom answers
  // false, the accepted ids are 0 to 12.
  if (weapon < 0 || weapon > WEAPON_ID_MAX || (weapon >= STOCK_WEAPON_LIMIT && !weapon_is_custom(weapon))) return 0;
  // Saturates instead of truncating, so an oversized count does not wrap to an unrelated number.
  // Negative counts pass through. The rounds are stored and sent, but p.weapon is not touched
  // here.
  int32_t rounds = static_cast<int32_t>(ammo < INT32_MIN ? INT32_MIN : (ammo > INT32_MAX ? INT32_MAX : ammo));
  p.ammo[weapon] = rounds;
  net_player_send_weapon(id, static_cast<int32_t>(weapon), rounds);
  return 0;
}

// CheckFileHash(name): one of the player's eight request slots and message
// 131; the answer comes back as onPlayerFileHash.
SQInteger mth_CheckFileHash(HSQUIRRELVM v, int32_t id) {
  // A name must be relative: a leading slash or backslash, a ".." anywhere or a colon is refused
  // before a slot is taken. The length must stay below the name size because the copy below takes
  // n + 1 bytes, terminator included.
  const char* name = script_arg_string(v, 2, nullptr);
  size_t n = name ? strlen(name) : 0;
  if (is_npc_slot(id) || n == 0 || n >= static_cast<size_t>(PLAYER_FILE_HASH_NAME_SIZE) || name[0] == '/' ||
      name[0] == '\\' || strstr(name, "..") || strchr(name, ':'))
    return push_bool(v, false);
  PlayerRecord& p = rec(id);
  // Takes the first free slot and returns from inside the loop. When each slot is already in use
  // the loop runs out, nothing is sent and the script gets false.
  for (int slot = 0; slot < PLAYER_FILE_HASH_SLOTS; ++slot) {
    if (p.file_hash_used[slot]) continue;
    p.file_hash_used[slot] = 1;
    memcpy(p.file_hash_name[slot], name, n + 1);
    p.file_hash_second[slot] = clock_seconds();
    uint8_t buf[1 + PLAYER_FILE_HASH_NAME_SIZE];
    Writer w(buf, sizeof buf);
    w.u8(static_cast<uint8_t>(n));
    w.write_bytes(name, n);
    net_out_to_player(id, ID_FILE_HASH_REQUEST, buf, w.size());
    return push_bool(v, true);
  }
  return push_bool(v, false);
}

// Ammo and held weapon are reset for NPCs too; only the message to everybody is left out for them.
SQInteger mth_ClearWeapons(HSQUIRRELVM, int32_t id) {
  PlayerRecord& p = rec(id);
  memset(p.ammo, 0, sizeof p.ammo);
  p.weapon = 0;
  if (is_npc_slot(id)) return 0;
  uint8_t buf[4];
  Writer w(buf, sizeof buf);
  w.i32(id);
  net_out_to_all(ID_WEAPONS_CLEARED, buf, w.size());
  return 0;
}

SQInteger mth_RemoveFromVehicle(HSQUIRRELVM, int32_t id) {
  PlayerRecord& p = rec(id);
  // A negative vehicle means the player is in none, and then neither the exit message nor the
  // clearing of the registration takes place.
  if (is_npc_slot(id) || p.vehicle < 0) return 0;
  send_vehicle_exit(id, p.vehicle, true);
  net_sync_vehicle_registration_clear(id);
  return 0;
}

// SetClothing(slot [, item]): the item must be on the clothing list.
SQInteger mth_SetClothing(HSQUIRRELVM v, int32_t id) {
  int32_t slot = 0;
  if (!clothing_slot(v, 2, &slot)) return push_bool(v, false);
  const char* item = script_arg_string(v, 3, nullptr);
  PlayerRecord& p = rec(id);
  // A missing or empty item clears the slot. The clothing message goes out only if something was
  // there, yet the result is true either way.
  if (!item || !item[0]) {
    if (p.clothing_item[slot][0]) {
      p.clothing_item[slot][0] = '\0';
      net_player_send_clothing(id, -1);
    }
    return push_bool(v, true);
  }
  const char* listed = content_clothing_item_find(item);
  if (!listed) {
    printf("CLOTHES: player.SetClothing: no such item '%s' (files of QM/clothes: %d)\n", item,
           content_clothing_item_count());
    return push_bool(v, false);
  }
  // The listed name is cut to the slot's size before it is compared. Comparing the full name
  // instead would never match the stored, cut copy of a long one, and each repeated call would
  // send the clothing again.
  char cut[PLAYER_CLOTHING_NAME_SIZE];
  snprintf(cut, sizeof cut, "%s", listed);
  if (strcmp(cut, p.clothing_item[slot]) != 0) {
    memcpy(p.clothing_item[slot], cut, sizeof cut);
    net_player_send_clothing(id, -1);
  }
  return push_bool(v, true);
}

// SetClothingColour(slot [, null | Colour | r, g, b | 0xRRGGBB])
SQInteger mth_SetClothingColour(HSQUIRRELVM v, int32_t id) {
  int32_t slot = 0;
  if (!clothing_slot(v, 2, &slot)) return push_bool(v, false);
  uint32_t colour = 0;
  // The stack top counts the player object at index 1 and the slot at index 2, so top >= 5 below
  // means three values follow the slot.
  SQInteger top = sq_gettop(v);
  ScriptColour c = {0, 0, 0, 255};
  // The order of the tests matters: r, g, b also starts with an integer, so it must be tried
  // before the single 0xRRGGBB form. SetClothingColour(2, 255, 128, 0) has top 5 and gives
  // 0xFFFF8000.
  if (top < 3 || sq_gettype(v, 3) == OT_NULL) {
    colour = 0;
  } else if (script_read_colour(v, 3, &c)) {
    colour = CLOTHING_COLOUR_SET | (c.r << 16) | (c.g << 8) | c.b;
  } else if (top >= 5 && script_arg_is_number(v, 3) && script_arg_is_number(v, 4) && script_arg_is_number(v, 5)) {
    colour = CLOTHING_COLOUR_SET | (clamp_byte(script_arg_int64(v, 3, 0)) << 16) |
             (clamp_byte(script_arg_int64(v, 4, 0)) << 8) | clamp_byte(script_arg_int64(v, 5, 0));
  } else if (sq_gettype(v, 3) == OT_INTEGER) {
    // The mask drops whatever the script put in the top byte, so 0x80112233 is stored as
    // 0xFF112233.
    colour = CLOTHING_COLOUR_SET | (script_arg_bits32(v, 3, 0) & 0xFFFFFFu);
  } else {
    return push_bool(v, false);
  }
  uint32_t& stored = rec(id).clothing_colour[slot];
  // Setting the same colour again succeeds without sending the clothing a second time.
  if (stored != colour) {
    stored = colour;
    net_player_send_clothing(id, -1);
  }
  return push_bool(v, true);
}

// Returning 0 pushes no value, so the script sees null for a bad slot as well as for an empty one.
SQInteger mth_GetClothing(HSQUIRRELVM v, int32_t id) {
  int32_t slot = 0;
  const PlayerRecord& p = rec(id);
  if (!clothing_slot(v, 2, &slot) || !p.clothing_item[slot][0]) return 0;
  sq_pushstring(v, p.clothing_item[slot], -1);
  return 1;
}

// 0xRRGGBB, -1 when none or the slot is bad.
SQInteger mth_GetClothingColour(HSQUIRRELVM v, int32_t id) {
  int32_t slot = 0;
  uint32_t colour = clothing_slot(v, 2, &slot) ? rec(id).clothing_colour[slot] : 0;
  // The test looks at the whole stored value, marker byte included, so black gives 0 and an unset
  // colour gives -1.
  sq_pushinteger(v, colour ? static_cast<SQInteger>(colour & 0xFFFFFFu) : -1);
  return 1;
}

SQInteger mth_ResetClothing(HSQUIRRELVM v, int32_t id) {
  PlayerRecord& p = rec(id);
  // Without an argument the range covers all slots; with one, first and last are both that slot. A
  // bad slot resets nothing.
  int32_t first = 0, last = PLAYER_CLOTHING_SLOTS - 1;
  if (sq_gettop(v) >= 2) {
    if (!clothing_slot(v, 2, &first)) return 0;
    last = first;
  }
  for (int32_t slot = first; slot <= last; ++slot) {
    p.clothing_item[slot][0] = '\0';
    p.clothing_colour[slot] = 0;
  }
  // Sent even when the slots were already empty, unlike in the two setters.
  net_player_send_clothing(id, -1);
  return 0;
}

// Spawn(): with the player's spawn class.
SQInteger mth_Spawn(HSQUIRRELVM, int32_t id) {
  // Without spawn classes there is nothing to spawn with, so the call does nothing. RespawnAt
  // differs: it still runs then.
  if (is_npc_slot(id) || g_state.world.spawn_class_count <= 0) return 0;
  int32_t cls = spawn_class_of(id);
  // Team and colour are taken over before the player is told his class and before spawn_finish
  // runs.
  take_class_team_colour(id, cls);
  uint8_t buf[4];
  Writer w(buf, sizeof buf);
  w.i32(cls);
  net_out_to_player(id, MSG_SPAWN_CLASS, buf, w.size());
  spawn_finish(id, cls);
  return 0;
}

// RespawnAt(Vector [, angle])
SQInteger mth_RespawnAt(HSQUIRRELVM v, int32_t id) {
  PlayerRecord& p = rec(id);
  ScriptVector pos = {p.pos.x, p.pos.y, p.pos.z};
  if (is_npc_slot(id) || !script_read_vector(v, 2, &pos)) return 0;
  // Without an angle the player keeps his present one, read here before the record is overwritten.
  float angle = script_arg_float(v, 3, p.angle);
  p.pos = {pos.x, pos.y, pos.z};
  p.angle = angle;
  int32_t cls = spawn_class_of(id);
  // With an empty class table the team and colour stay as they are, and spawn_finish gets class 0.
  if (g_state.world.spawn_class_count > 0) take_class_team_colour(id, cls);
  uint8_t buf[16];
  Writer w(buf, sizeof buf);
  w.f32(pos.x);
  w.f32(pos.y);
  w.f32(pos.z);
  w.f32(angle);
  net_out_to_player(id, MSG_RESPAWN_AT, buf, w.size());
  spawn_finish(id, cls);
  return 0;
}

SQInteger mth_ForceToSpawnScreen(HSQUIRRELVM, int32_t id) {
  if (is_npc_slot(id)) return 0;
  // With this flag cleared, AttachTo refuses the player.
  rec(id).spawned = 0;
  net_out_to_player(id, MSG_SPAWN_SCREEN, nullptr, 0);
  return 0;
}

SQInteger mth_GetWeaponAmmoAtSlot(HSQUIRRELVM v, int32_t id) {
  // A missing, negative or too large slot yields 0, the same answer as an empty slot.
  int64_t slot = script_arg_int64(v, 2, -1);
  sq_pushinteger(v, slot >= 0 && slot < MAX_WEAPON_AMMO_SLOTS ? rec(id).ammo[slot] : 0);
  return 1;
}

// SetAnim(anim) or SetAnim(group, anim [, speed])
SQInteger mth_SetAnim(HSQUIRRELVM v, int32_t id) {
  SQInteger top = sq_gettop(v);
  int32_t group = 0, anim = 0;
  // Top includes the player object, so SetAnim(5) has top 2 and means group 0, animation 5, while
  // SetAnim(3, 5, 50) means group 3, animation 5 at speed 50. The speed is read from index 4 in
  // both forms and falls back to 100.
  if (top >= 3) {
    group = script_arg_int32(v, 2, 0);
    anim = script_arg_int32(v, 3, 0);
  } else {
    anim = script_arg_int32(v, 2, 0);
  }
  float speed = script_arg_float(v, 4, static_cast<float>(ANIM_SPEED_DEFAULT));
  if (is_npc_slot(id)) {
    // Stored for the NPC update once NPCs exist; checked here already.
    if (group < 0 || group > NPC_ANIM_GROUP_MAX || anim < 0 || anim > NPC_ANIM_MAX) return 0;
    return 0;
  }
  uint8_t buf[16];
  Writer w(buf, sizeof buf);
  w.i32(id);
  w.i32(group);
  w.i32(anim);
  w.f32(speed);
  net_out_to_all(ID_PLAY_ANIM, buf, w.size());
  return 0;
}

// --- NPC-only members (the NPC subsystem does the work; every one does
// nothing for a Player that is not an NPC).
SQInteger mth_Remove(HSQUIRRELVM, int32_t id) {
  if (is_npc_slot(id)) npc_remove(id);
  return 0;
}
SQInteger mth_Respawn(HSQUIRRELVM, int32_t id) {
  if (is_npc_slot(id)) npc_respawn(id, clock_ms());
  return 0;
}
// SetObjective(kind [, Vector | Player]): kinds 0..4; 1 and 2 take an
// optional point, 3 and 4 a player.
SQInteger mth_SetObjective(HSQUIRRELVM v, int32_t id) {
  if (!is_npc_slot(id)) return 0;
  int64_t objective = script_arg_int64(v, 2, -1);
  ScriptVector at = {0, 0, 0};
  // Index 3 is tried both as a point and as a player. The NPC code gets a null point when it is no
  // Vector, and target -1 when the argument is absent; the kind is passed on unchecked.
  bool has_point = script_read_vector(v, 3, &at);
  WorldVec3 point = {at.x, at.y, at.z};
  int32_t target = script_arg_present(v, 3) ? script_arg_player(v, 3) : -1;
  npc_set_objective(id, objective, has_point ? &point : nullptr, target);
  return 0;
}
// The vehicle comes first and the point second here, whereas SetDriveTo has no vehicle and reads
// its point from index 2.
SQInteger mth_DriveTo(HSQUIRRELVM v, int32_t id) {
  ScriptVector at = {0, 0, 0};
  if (!is_npc_slot(id) || !script_read_vector(v, 3, &at)) return 0;
  npc_drive_to(id, script_arg_vehicle(v, 2), WorldVec3{at.x, at.y, at.z});
  return 0;
}
SQInteger mth_SetDriveTo(HSQUIRRELVM v, int32_t id) {
  ScriptVector at = {0, 0, 0};
  if (!is_npc_slot(id) || !script_read_vector(v, 2, &at)) return push_bool(v, false);
  return push_bool(v, npc_set_drive_to(id, WorldVec3{at.x, at.y, at.z}, script_arg_float(v, 3, 0.0f)));
}
SQInteger mth_EnterVehicle(HSQUIRRELVM v, int32_t id) {
  // The && keeps the NPC call from running for a connected player, who simply gets false.
  // LeaveVehicle relies on the same.
  return push_bool(v, is_npc_slot(id) && npc_enter_vehicle(id, script_arg_vehicle(v, 2)));
}
SQInteger mth_LeaveVehicle(HSQUIRRELVM v, int32_t id) { return push_bool(v, is_npc_slot(id) && npc_leave_vehicle(id)); }
SQInteger mth_SetCruiseSpeed(HSQUIRRELVM v, int32_t id) {
  if (is_npc_slot(id)) npc_set_cruise_speed(id, script_arg_float(v, 2, 0.0f));
  return 0;
}
SQInteger mth_SetDrivingStyle(HSQUIRRELVM v, int32_t id) {
  if (is_npc_slot(id)) npc_set_driving_style(id, script_arg_int64(v, 2, 0));
  return 0;
}

SQInteger mth_RemoveLimb(HSQUIRRELVM v, int32_t id) {
  if (is_npc_slot(id)) return 0;
  uint8_t buf[8];
  Writer w(buf, sizeof buf);
  w.i32(id);
  // The limb number is passed on as given, with 0 when it is missing.
  w.i32(script_arg_int32(v, 2, 0));
  net_out_to_all(MSG_REMOVE_LIMB, buf, w.size());
  return 0;
}

// --- The object editor.
// BeginObjectEditing(object | object id [, allow = true])
SQInteger mth_BeginObjectEditing(HSQUIRRELVM v, int32_t id) {
  // The global EditObject also ends up here, after removing its player argument, so the object is
  // at index 2 in both cases.
  if (is_npc_slot(id)) return push_bool(v, false);
  // Kept in 64 bits until world_object_valid has seen it, so that a large id is not cut down to
  // some other object's id first.
  int64_t object = -1;
  if (script_arg_present(v, 2) && sq_gettype(v, 2) == OT_INTEGER)
    object = script_arg_int64(v, 2, -1);
  else
    object = script_arg_entity(v, 2, SCRIPT_CLASS_OBJECT);
  if (!world_object_valid(object)) return push_bool(v, false);
  bool allow = script_arg_bool(v, 3, true);
  rec(id).edited_object = static_cast<int32_t>(object);
  script_object_editor_opened(id);
  uint8_t buf[5];
  Writer w(buf, sizeof buf);
  w.i32(static_cast<int32_t>(object));
  w.u8(allow ? 1 : 0);
  net_out_to_player(id, ID_OBJECT_EDITOR_OPEN, buf, w.size());
  return push_bool(v, true);
}

// Object selection, the decal editor, the graffiti editor and the object editor are separate
// states. Each one that was active is ended and sends its own cancel message, so a call can send
// several, or none when nothing was open.
SQInteger mth_CancelEdit(HSQUIRRELVM, int32_t id) {
  PlayerRecord& p = rec(id);
  const uint8_t zero = 0;
  if (p.selecting_object) {
    p.selecting_object = 0;
    net_out_to_player(id, ID_OBJECT_EDITOR_CANCEL, &zero, 1);
  }
  if (vehicle_bind::decal_editor_end(id)) net_out_to_player(id, ID_OBJECT_EDITOR_CANCEL, &zero, 1);
  if (graffiti_editor_end(id)) net_out_to_player(id, ID_OBJECT_EDITOR_CANCEL, &zero, 1);
  // Object 0 counts as being edited; -1 is the value for none.
  if (p.edited_object >= 0) {
    p.edited_object = -1;
    net_out_to_player(id, ID_OBJECT_EDITOR_CANCEL, &zero, 1);
  }
  return 0;
}

SQInteger mth_SelectObject(HSQUIRRELVM v, int32_t id) {
  if (is_npc_slot(id)) return push_bool(v, false);
  // The flag stays set after this call; CancelEdit uses it to tell whether a selection has to be
  // cancelled.
  rec(id).selecting_object = 1;
  const uint8_t zero = 0;
  net_out_to_player(id, ID_OBJECT_SELECT_START, &zero, 1);
  return push_bool(v, true);
}

SQInteger mth_IsEditingObject(HSQUIRRELVM v, int32_t id) {
  return push_bool(v, !is_npc_slot(id) && rec(id).edited_object >= 0);
}

// fn_player_media.cpp
SQInteger mth_AttachTo(HSQUIRRELVM v, int32_t id);
// Declared here because the shared header lists only the editor methods, and the table below needs
// these names too.
SQInteger mth_Detach(HSQUIRRELVM v, int32_t id);
SQInteger mth_PlayAudioStream(HSQUIRRELVM v, int32_t id);
SQInteger mth_PlaySFX(HSQUIRRELVM v, int32_t id);
SQInteger mth_StopAudioStream(HSQUIRRELVM v, int32_t id);

// Binds each row to the player tag and the script_player_exists check, so a row states only its
// method and failure value. Keep that value in line with what the method returns on its own
// refusals, such as -1 for GetClothingColour.
#define PLAYER_METHOD(name, failure) SCRIPT_METHOD(SCRIPT_TAG_PLAYER, script_player_exists, name, failure)
#define PLAYER_METHOD_ALIAS(script_name, name, failure) \
  SCRIPT_METHOD_ALIAS(SCRIPT_TAG_PLAYER, script_player_exists, script_name, name, failure)

// Alias rows give one method a second script name, so a change to SetClothingColour,
// GetClothingColour or BeginObjectEditing affects both names.
const ScriptMethodEntry PLAYER_METHODS[] = {
    PLAYER_METHOD(SetWeapon, SCRIPT_FAIL_NULL),
    PLAYER_METHOD(CheckFileHash, SCRIPT_FAIL_FALSE),
    PLAYER_METHOD(ClearWeapons, SCRIPT_FAIL_NULL),
    PLAYER_METHOD(RemoveFromVehicle, SCRIPT_FAIL_NULL),
    PLAYER_METHOD(AttachTo, SCRIPT_FAIL_FALSE),
    PLAYER_METHOD(Detach, SCRIPT_FAIL_NULL),
    PLAYER_METHOD(SetClothing, SCRIPT_FAIL_FALSE),
    PLAYER_METHOD(SetClothingColour, SCRIPT_FAIL_FALSE),
    PLAYER_METHOD_ALIAS("SetClothingColor", SetClothingColour, SCRIPT_FAIL_FALSE),
    PLAYER_METHOD(GetClothing, SCRIPT_FAIL_NULL),
    PLAYER_METHOD(GetClothingColour, SCRIPT_FAIL_MINUS_ONE),
    PLAYER_METHOD_ALIAS("GetClothingColor", GetClothingColour, SCRIPT_FAIL_MINUS_ONE),
    PLAYER_METHOD(ResetClothing, SCRIPT_FAIL_NULL),
    PLAYER_METHOD(Spawn, SCRIPT_FAIL_NULL),
    PLAYER_METHOD(RespawnAt, SCRIPT_FAIL_NULL),
    PLAYER_METHOD(ForceToSpawnScreen, SCRIPT_FAIL_NULL),
    PLAYER_METHOD(GetWeaponAmmoAtSlot, SCRIPT_FAIL_ZERO),
    PLAYER_METHOD(SetAnim, SCRIPT_FAIL_NULL),
    PLAYER_METHOD(Remove, SCRIPT_FAIL_NULL),
    PLAYER_METHOD(Respawn, SCRIPT_FAIL_NULL),
    PLAYER_METHOD(SetObjective, SCRIPT_FAIL_NULL),
    PLAYER_METHOD(DriveTo, SCRIPT_FAIL_NULL),
    PLAYER_METHOD(SetDriveTo, SCRIPT_FAIL_FALSE),
    PLAYER_METHOD(EnterVehicle, SCRIPT_FAIL_FALSE),
    PLAYER_METHOD(LeaveVehicle, SCRIPT_FAIL_FALSE),
    PLAYER_METHOD(SetCruiseSpeed, SCRIPT_FAIL_NULL),
    PLAYER_METHOD(SetDrivingStyle, SCRIPT_FAIL_NULL),
    PLAYER_METHOD(RemoveLimb, SCRIPT_FAIL_NULL),
    PLAYER_METHOD(BeginObjectEditing, SCRIPT_FAIL_FALSE),
    PLAYER_METHOD_ALIAS("EditObject", BeginObjectEditing, SCRIPT_FAIL_FALSE),
    PLAYER_METHOD(CancelEdit, SCRIPT_FAIL_NULL),
    PLAYER_METHOD(SelectObject, SCRIPT_FAIL_FALSE),
    PLAYER_METHOD(IsEditingObject, SCRIPT_FAIL_FALSE),
    PLAYER_METHOD(PlayAudioStream, SCRIPT_FAIL_FALSE),
    PLAYER_METHOD(PlaySFX, SCRIPT_FAIL_FALSE),
    PLAYER_METHOD(StopAudioStream, SCRIPT_FAIL_TRUE),
};
// Computed here because the header declares the array without a size, so other files cannot count
// its rows.
const size_t PLAYER_METHOD_COUNT = SCRIPT_COUNT(PLAYER_METHODS);

}  // namespace player_bind
