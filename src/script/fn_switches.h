// The client world switches (trains, islands, the passenger switches), the
// radio station list, and the display switches of players (improved car
// camera, blip style).
#pragma once
#include <squirrel.h>

void script_switch_functions_register(HSQUIRRELVM v);
