// The bot and NPC functions of the global library: CreateBot, DestroyBot,
// BotKeys, BotAngle, BotTeleport, BotWeapon, BotAimAt, BotDamage, CreateNPC,
// FindNPC and DestroyNPC (IsBot lives with the player lookups).
#pragma once
#include <squirrel.h>

void script_bot_functions_register(HSQUIRRELVM v);
