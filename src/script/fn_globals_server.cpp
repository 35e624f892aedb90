// Server settings and player lookups for scripts: the name, password and
// rules a browser sees, player counts, finding players and vehicles, kicks.
#include <cstring>

#include "script/fn_globals.h"
#include "script/script_bind.h"
#include "script/script_entities.h"
#include "server/text.h"
#include "session/net_join.h"
#include "session/net_messages.h"
#include "world/world_msgs.h"
#include "world/world_rules.h"
#include "world/world_state.h"

namespace {

// Reads and changes server settings and rules, and finds, counts and kicks players for scripts.
// Settings and player records live in the shared g_state, which these natives read directly, so
// ids are range-checked before they index it. Lookups report a miss as null, -1 inside the code
// standing for nobody, while the rule natives and the bot test answer with a bool. The last
// function loads the whole global library by calling each family's register function in turn.
constexpr size_t SERVER_NAME_MAX = 63;

SQInteger sq_SetPassword(HSQUIRRELVM v) {
  const char* text = script_arg_string(v, 2, "");
  // A missing text is not skipped as it is in SetServerName: the fallback replaces the stored
  // password too. No message is sent from here.
  text_copy(g_state.settings.password, sizeof g_state.settings.password, text);
  return 0;
}

SQInteger sq_SetServerName(HSQUIRRELVM v) {
  const char* text = script_arg_string(v, 2, nullptr);
  // Without a text the current name stays and no message goes out.
  if (!text) return 0;
  WorldSettings& s = g_state.settings;
  text_copy_n(s.server_name, sizeof s.server_name, text, strnlen(text, SERVER_NAME_MAX));
  // Sends the stored copy, not the script's text, so players see the same name that GetServerName
  // returns, cut to 63 bytes.
  net_out_to_all(ID_SERVER_NAME, s.server_name, strnlen(s.server_name, SERVER_NAME_MAX));
  return 0;
}

SQInteger sq_GetServerName(HSQUIRRELVM v) {
  const WorldSettings& s = g_state.settings;
  // The explicit length is bounded by the field's size, so the read cannot run past it.
  sq_pushstring(v, s.server_name, static_cast<SQInteger>(strnlen(s.server_name, sizeof s.server_name)));
  return 1;
}

SQInteger sq_GetMaxPlayers(HSQUIRRELVM v) {
  sq_pushinteger(v, g_state.settings.player_limit);
  return 1;
}

// Counts connected people only; bots hold ids in the same range and are skipped. Scripts reach it
// as both GetPlayerCount and GetPlayers.
SQInteger sq_GetPlayerCount(HSQUIRRELVM v) {
  int32_t count = 0;
  for (int32_t id = 0; id <= SCRIPT_PLAYER_ID_MAX; ++id)
    if (script_player_connected(id) && !g_state.players[id].is_bot) ++count;
  sq_pushinteger(v, count);
  return 1;
}

SQInteger sq_SetServerRule(HSQUIRRELVM v) {
  const char* key = script_arg_string(v, 2, nullptr);
  const char* value = script_arg_string(v, 3, nullptr);
  // world_rule_set runs only when both texts are present; otherwise the script gets false and no
  // rule is touched.
  bool ok = key && value && world_rule_set(key, value);
  sq_pushbool(v, ok ? SQTrue : SQFalse);
  return 1;
}

SQInteger sq_DeleteServerRule(HSQUIRRELVM v) {
  const char* key = script_arg_string(v, 2, nullptr);
  sq_pushbool(v, key && world_rule_delete(key) ? SQTrue : SQFalse);
  return 1;
}

// --- Players and vehicles ----------------------------------------------------

int32_t arg_player(HSQUIRRELVM v, SQInteger idx) {
  int32_t player = script_arg_player(v, idx);
  return player >= 0 && player <= SCRIPT_PLAYER_ID_MAX ? player : -1;
}

// Compares every other connected player, bots included, and pushes null when the argument is bad
// or nobody else is there.
SQInteger sq_GetClosestPlayer(HSQUIRRELVM v) {
  int32_t from = arg_player(v, 2);
  int32_t best = -1;
  double best_distance = 0;
  if (from >= 0) {
    const WorldVec3& a = g_state.players[from].pos;
    for (int32_t id = 0; id <= SCRIPT_PLAYER_ID_MAX; ++id) {
      if (id == from || !script_player_connected(id)) continue;
      const WorldVec3& b = g_state.players[id].pos;
      // Widening before the subtraction keeps the small differences between far-off coordinates
      // that float arithmetic could round away.
      double dx = static_cast<double>(a.x) - b.x, dy = static_cast<double>(a.y) - b.y,
             dz = static_cast<double>(a.z) - b.z;
      // Squared distances keep the same order as real ones, so no square root is needed: offsets
      // (3, 4, 0) give 25 and beat (5, 0, 1) with 26.
      double d = dx * dx + dy * dy + dz * dz;
      // A negative best marks the first candidate, so best_distance needs no large starting value.
      // On a tie the lower id stays.
      if (best < 0 || d < best_distance) {
        best = id;
        best_distance = d;
      }
    }
  }
  script_push_player_or_null(v, best);
  return 1;
}

SQInteger sq_FindPlayer(HSQUIRRELVM v) {
  int64_t id = 0;
  // An integer argument is settled here and does not fall through to the name search. The range is
  // checked in 64 bits before the cast, so a huge id cannot wrap onto a real player.
  if (script_arg_integer(v, 2, &id)) {
    script_push_player_or_null(v, id >= 0 && id <= SCRIPT_PLAYER_ID_MAX ? static_cast<int32_t>(id) : -1);
    return 1;
  }
  // A name longer than the field matches nobody.
  const char* name = script_arg_string(v, 2, nullptr);
  int32_t found = -1;
  if (name && strnlen(name, PLAYER_NAME_SIZE) < PLAYER_NAME_SIZE) {
    // The comparison is exact and case-sensitive, and the loop ends at the first match, so the
    // lowest id wins.
    for (int32_t p = 0; p <= SCRIPT_PLAYER_ID_MAX && found < 0; ++p)
      if (script_player_connected(p) && strcmp(g_state.players[p].name, name) == 0) found = p;
  }
  script_push_player_or_null(v, found);
  return 1;
}

SQInteger sq_FindVehicle(HSQUIRRELVM v) {
  int64_t id = script_arg_int64(v, 2, -1);
  // The order matters: world_vehicle_get is asked only once the id is known to be in range.
  if (id < 0 || id >= MAX_VEHICLES || !world_vehicle_get(id)) {
    sq_pushnull(v);
    return 1;
  }
  script_push_vehicle(v, static_cast<int32_t>(id));
  return 1;
}

// Bots have no connection: the kick takes them through their own removal.
SQInteger sq_KickPlayer(HSQUIRRELVM v) {
  int32_t player = arg_player(v, 2);
  if (player < 0) return 0;
  const char* reason = script_arg_string(v, 3, nullptr);
  // An absent and an empty reason are both handed on as null, so the kick sees one form of "no
  // reason".
  net_player_kick(player, false, reason && reason[0] ? reason : nullptr);
  return 0;
}

SQInteger sq_IsBot(HSQUIRRELVM v) {
  int32_t player = arg_player(v, 2);
  // The index is read only after the player test; a bad argument answers false.
  sq_pushbool(v, player >= 0 && g_state.players[player].is_bot ? SQTrue : SQFalse);
  return 1;
}

const ScriptFunctionEntry SERVER_FUNCTIONS[] = {
    SCRIPT_FN(SetPassword),    SCRIPT_FN(SetServerName),    SCRIPT_FN(GetServerName),
    SCRIPT_FN(GetMaxPlayers),  SCRIPT_FN_ALIAS("GetPlayers", GetPlayerCount), SCRIPT_FN(GetPlayerCount),
    SCRIPT_FN(SetServerRule),  SCRIPT_FN(DeleteServerRule),
};

const ScriptFunctionEntry PLAYER_LOOKUP_FUNCTIONS[] = {
    SCRIPT_FN(GetClosestPlayer), SCRIPT_FN(FindPlayer), SCRIPT_FN(FindVehicle),
    SCRIPT_FN(KickPlayer),       SCRIPT_FN(IsBot),
};

}  // namespace

void script_globals_server_register(HSQUIRRELVM v) {
  script_functions_register(v, SERVER_FUNCTIONS, SCRIPT_COUNT(SERVER_FUNCTIONS));
}

void script_globals_players_register(HSQUIRRELVM v) {
  script_functions_register(v, PLAYER_LOOKUP_FUNCTIONS, SCRIPT_COUNT(PLAYER_LOOKUP_FUNCTIONS));
}

// The global library in the order its families are listed for scripts.
void script_globals_register(HSQUIRRELVM v) {
  // Messages, screen and camera come from one file but are loaded at separate places in this
  // sequence, as are the server and player families here.
  script_globals_messages_register(v);
  script_globals_lookup_register(v);
  script_globals_screen_register(v);
  script_globals_world_register(v);
  script_globals_server_register(v);
  script_globals_camera_register(v);
  script_globals_players_register(v);
  script_globals_rules_register(v);
  script_globals_util_register(v);
}
