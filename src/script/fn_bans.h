// BanPlayer and SyncPlayerSkins.
#pragma once
#include <squirrel.h>

void script_ban_functions_register(HSQUIRRELVM v);
