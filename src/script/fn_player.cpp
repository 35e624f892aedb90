// PlayerClass: the scripts' view of a connected player or an NPC (ids
// 0..254 players and bots, 255..318 NPCs). Instances hold only the id; the
// class's members read and write the player record.
#include "script/fn_player.h"

#include "script/script_entities.h"
#include "world/world_state.h"

namespace {

SQInteger pget_ID(HSQUIRRELVM v, int32_t id) {
  sq_pushinteger(v, id);
  return 1;
}

SQInteger pget_Name(HSQUIRRELVM v, int32_t id) {
  sq_pushstring(v, g_state.players[id].name, -1);
  return 1;
}

ScriptProperty PLAYER_PROPERTIES[] = {
    SCRIPT_PROP_GET(ID),
    SCRIPT_PROP_GET(Name),
};

const ScriptMethodEntry PLAYER_METHODS[1] = {};

}  // namespace

const ScriptEntityClass SCRIPT_CLASS_PLAYER = {
    "PlayerClass",
    "Player",
    SCRIPT_TAG_PLAYER,
    script_player_exists,
    PLAYER_PROPERTIES,
    SCRIPT_COUNT(PLAYER_PROPERTIES),
    PLAYER_METHODS,
    0,
    true,
    script_entity_get_of<&SCRIPT_CLASS_PLAYER>,
    script_entity_set_of<&SCRIPT_CLASS_PLAYER>,
};

void script_player_functions_register(HSQUIRRELVM) {}
