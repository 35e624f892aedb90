// Bans and custom skins for scripts: BanPlayer and SyncPlayerSkins.
#include "script/fn_bans.h"
#include "script/script_bind.h"
#include "script/script_entities.h"
#include "session/net_bans.h"
#include "world/world_state.h"

namespace {

// BanPlayer(player): bans the player's address and removes the player; a
// bot is removed as well (its "address" is listed, and never matches a
// connection). NPCs are not banned.
SQInteger sq_BanPlayer(HSQUIRRELVM v) {
  int32_t player = script_arg_player(v, 2);
  if (player < 0 || player > SCRIPT_PLAYER_ID_MAX) return 0;
  net_player_ban(player);
  return 0;
}

// SyncPlayerSkins(on): whether players' own skins are taken and relayed.
// Returns the new setting; without a bool nothing changes and it is false.
SQInteger sq_SyncPlayerSkins(HSQUIRRELVM v) {
  if (!script_arg_present(v, 2) || sq_gettype(v, 2) != OT_BOOL) {
    sq_pushbool(v, SQFalse);
    return 1;
  }
  bool on = script_arg_bool(v, 2, false);
  g_state.settings.sync_custom_skins = on ? 1 : 0;
  sq_pushbool(v, on ? SQTrue : SQFalse);
  return 1;
}

const ScriptFunctionEntry BAN_FUNCTIONS[] = {
    SCRIPT_FN(BanPlayer),
    SCRIPT_FN(SyncPlayerSkins),
};

}  // namespace

void script_ban_functions_register(HSQUIRRELVM v) {
  script_functions_register(v, BAN_FUNCTIONS, SCRIPT_COUNT(BAN_FUNCTIONS));
}
