// The Player class and the global functions that act on players.
#pragma once
#include <squirrel.h>

#include "script/script_bind.h"

// Global functions of the player family.
void script_player_functions_register(HSQUIRRELVM v);
