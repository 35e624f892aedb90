// Bots and NPCs for scripts. A bot or an NPC is passed as a Player or as its
// slot number; a slot that is not a bot (for the bot functions) or not an
// NPC (for the NPC functions) is ignored.
#include "script/fn_bots.h"

#include <cmath>

#include "script/script_bind.h"
#include "script/script_owned.h"
#include "server/clock.h"
#include "traffic/traffic_bots.h"
#include "traffic/traffic_npcs.h"

namespace {

using script_result::push_bool;

// Turns script calls into calls on the bot and NPC code in traffic. A function that acts on an
// existing bot or NPC resolves its first argument, at stack index 2, through arg_bot or arg_npc;
// both give -1 for a slot of the wrong kind, and the caller then leaves the traffic code alone.
// The functions that create or find one answer through push_player_or_null, where a negative slot
// becomes null.
int32_t arg_bot(HSQUIRRELVM v, SQInteger idx) {
  int32_t slot = script_arg_player_or_id(v, idx);
  return bot_is_bot(slot) ? slot : -1;
}

int32_t arg_npc(HSQUIRRELVM v, SQInteger idx) {
  int32_t slot = script_arg_player_or_id(v, idx);
  return npc_is_npc(slot) ? slot : -1;
}

SQInteger push_player_or_null(HSQUIRRELVM v, int32_t slot) {
  if (slot < 0)
    sq_pushnull(v);
  else
    script_push_player(v, slot);
  return 1;
}

// CreateBot([name = "Bot", skin = 0, x, y, z, angle])
SQInteger sq_CreateBot(HSQUIRRELVM v) {
  const char* name = script_arg_string(v, 2, "Bot");
  int32_t skin = script_arg_int32(v, 3, 0);
  float x = script_arg_float(v, 4, 0.0f), y = script_arg_float(v, 5, 0.0f), z = script_arg_float(v, 6, 0.0f);
  float angle = script_arg_float(v, 7, 0.0f);
  // A single NaN or infinite value refuses the bot before bot_create sees it, and the script gets
  // null.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || !std::isfinite(angle)) return push_player_or_null(v, -1);
  return push_player_or_null(v, bot_create(name, skin, x, y, z, angle));
}

SQInteger sq_DestroyBot(HSQUIRRELVM v) {
  int32_t bot = arg_bot(v, 2);
  if (bot >= 0) bot_remove(bot);
  return 0;
}

SQInteger sq_BotKeys(HSQUIRRELVM v) {
  int32_t bot = arg_bot(v, 2);
  // A missing key argument passes 0, unlike BotAngle, which does nothing without a number.
  if (bot >= 0) bot_set_keys(bot, script_arg_bits32(v, 3, 0));
  return 0;
}

SQInteger sq_BotAngle(HSQUIRRELVM v) {
  int32_t bot = arg_bot(v, 2);
  double angle = 0;
  if (bot >= 0 && script_arg_number(v, 3, &angle)) bot_set_angle(bot, static_cast<float>(angle));
  return 0;
}

SQInteger sq_BotTeleport(HSQUIRRELVM v) {
  int32_t bot = arg_bot(v, 2);
  double x = 0, y = 0, z = 0;
  // All three must be numbers before the bot moves, so a partial position does not send it to a
  // zero coordinate.
  if (bot >= 0 && script_arg_number(v, 3, &x) && script_arg_number(v, 4, &y) && script_arg_number(v, 5, &z))
    bot_teleport(bot, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
  return 0;
}

SQInteger sq_BotWeapon(HSQUIRRELVM v) {
  int32_t bot = arg_bot(v, 2);
  if (bot >= 0) bot_set_weapon(bot, script_arg_int64(v, 3, -1), script_arg_int64(v, 4, 0));
  return 0;
}

// BotAimAt(bot [, x, y, z]): all three numbers aim there; fewer stop aiming.
SQInteger sq_BotAimAt(HSQUIRRELVM v) {
  int32_t bot = arg_bot(v, 2);
  if (bot < 0) return 0;
  double x = 0, y = 0, z = 0;
  // BotAimAt(bot, 10, 20) fails at z, so on is false. The call below is still made, as that is how
  // aiming stops.
  bool on = script_arg_number(v, 3, &x) && script_arg_number(v, 4, &y) && script_arg_number(v, 5, &z);
  bot_aim_at(bot, on, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
  return 0;
}

// BotDamage(bot, amount [, attacker])
SQInteger sq_BotDamage(HSQUIRRELVM v) {
  int32_t bot = arg_bot(v, 2);
  double amount = 0;
  if (bot < 0 || !script_arg_number(v, 3, &amount)) return 0;
  int32_t attacker = script_arg_present(v, 4) ? script_arg_player(v, 4) : -1;
  // The attacker must be below MAX_PLAYER_IDS; a higher slot counts as no attacker, and the damage
  // is still dealt.
  if (attacker >= MAX_PLAYER_IDS) attacker = -1;
  bot_damage_from_script(bot, static_cast<float>(amount), attacker, clock_ms());
  return 0;
}

// CreateNPC(skin, x, y, z, angle) or CreateNPC(skin, Vector, angle)
SQInteger sq_CreateNPC(HSQUIRRELVM v) {
  int32_t skin = script_arg_int32(v, 2, 0);
  ScriptVector pos = {0, 0, 0};
  SQInteger used = 0;
  if (!script_arg_position(v, 3, &pos, &used)) return push_player_or_null(v, -1);
  // The angle follows the position, whose length varies: a Vector takes one argument and puts it
  // at index 4, three numbers put it at index 6.
  float angle = script_arg_float(v, 3 + used, 0.0f);
  return push_player_or_null(v, npc_create(skin, pos.x, pos.y, pos.z, angle, clock_ms()));
}

// FindNPC(number 0..63 or slot 255..318)
SQInteger sq_FindNPC(HSQUIRRELVM v) {
  int64_t id = script_arg_int64(v, 2, -1);
  // Numbers and slots do not overlap, so one argument serves both: 258 is checked as a slot, while
  // 3 is looked up as an NPC number. The cast to 32 bits comes after npc_is_npc has accepted the
  // id.
  int32_t slot = id >= NPC_FIRST_SLOT ? (npc_is_npc(id) ? static_cast<int32_t>(id) : -1) : npc_slot_of_number(id);
  return push_player_or_null(v, slot);
}

SQInteger sq_DestroyNPC(HSQUIRRELVM v) {
  int32_t npc = arg_npc(v, 2);
  // npc_remove runs only for a real NPC slot; anything else answers false.
  return push_bool(v, npc >= 0 && npc_remove(npc));
}

// CreateNPC is the one entry bound to an owned pool; CreateBot is registered as a plain function.
const ScriptFunctionEntry BOT_FUNCTIONS[] = {
    SCRIPT_FN(CreateBot),   SCRIPT_FN(DestroyBot), SCRIPT_FN(BotKeys),   SCRIPT_FN(BotAngle),
    SCRIPT_FN(BotTeleport), SCRIPT_FN(BotWeapon),  SCRIPT_FN(BotAimAt),  SCRIPT_FN(BotDamage),
    SCRIPT_FN_OWNED(CreateNPC, SCRIPT_POOL_NPC),   SCRIPT_FN(FindNPC),   SCRIPT_FN(DestroyNPC),
};

}  // namespace

void script_bot_functions_register(HSQUIRRELVM v) {
  script_functions_register(v, BOT_FUNCTIONS, SCRIPT_COUNT(BOT_FUNCTIONS));
}
