// The first world and chat functions a game mode needs: creating vehicles
// and chat messages (objects have their family in fn_objects.cpp). Their families grow around them.
#include <cstdio>
#include <cstring>
#include <string>

#include "session/net_messages.h"
#include "net/net_send.h"
#include "script/fn_starter.h"
#include "script/script_bind.h"
#include "script/script_entities.h"
#include "script/script_owned.h"
#include "world/world_state.h"

namespace {

// Chat text travels without a terminator in one message.
constexpr size_t SCRIPT_CHAT_MAX = 65535;

// CreateVehicle(model, Vector | x, y, z, angle, colour1, colour2): the angle
// in degrees; missing colours are -1 (the model's own colours). Colour
// indexes are read through their low 32 bits, so 0xFFFFFFFF is -1 as it was
// for 32-bit scripts.
SQInteger sq_CreateVehicle(HSQUIRRELVM v) {
  int32_t model = script_arg_int32(v, 2, 0);
  ScriptVector pos = {0.0f, 0.0f, 0.0f};
  SQInteger used = 0;
  if (!script_arg_position(v, 3, &pos, &used)) used = 3;
  SQInteger next = 3 + used;
  float angle = script_arg_float(v, next, 0.0f);
  int32_t colour1 = script_arg_low32(v, next + 1, -1);
  int32_t colour2 = script_arg_low32(v, next + 2, -1);
  int id = world_vehicle_create(model, pos.x, pos.y, pos.z, angle, colour1, colour2);
  if (id < 0) {
    sq_pushnull(v);
    return 1;
  }
  script_push_vehicle(v, id);
  return 1;
}

// Message(text): one chat line to every connected player.
SQInteger sq_Message(HSQUIRRELVM v) {
  const char* text = script_arg_string(v, 2, nullptr);
  if (!text) return 0;
  net_broadcast_all(ID_CHAT, text, static_cast<int32_t>(strnlen(text, SCRIPT_CHAT_MAX)));
  return 0;
}

// MessagePlayer(text, player [, colour]): the text behind a colour code,
// white unless a colour is given.
SQInteger sq_MessagePlayer(HSQUIRRELVM v) {
  const char* text = script_arg_string(v, 2, "");
  int32_t player = script_arg_player(v, 3);
  if (player < 0 || player > SCRIPT_PLAYER_ID_MAX) return 0;
  ScriptColour colour = {255, 255, 255, 255};
  script_arg_colour(v, 4, &colour);
  char code[16];
  snprintf(code, sizeof code, "[#%02X%02X%02X]", colour.r, colour.g, colour.b);
  std::string line = code;
  line.append(text, strnlen(text, SCRIPT_CHAT_MAX));
  if (line.size() > SCRIPT_CHAT_MAX) line.resize(SCRIPT_CHAT_MAX);
  net_send_to_player(player, ID_CHAT, line.data(), static_cast<int32_t>(line.size()));
  return 0;
}

const ScriptFunctionEntry STARTER_FUNCTIONS[] = {
    SCRIPT_FN(Message),
    SCRIPT_FN(MessagePlayer),
    SCRIPT_FN_OWNED(CreateVehicle, SCRIPT_POOL_VEHICLE),
};

}  // namespace

void script_starter_functions_register(HSQUIRRELVM v) {
  script_functions_register(v, STARTER_FUNCTIONS, SCRIPT_COUNT(STARTER_FUNCTIONS));
}
