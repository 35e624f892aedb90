// The Player class and the global functions that act on players.
#pragma once
#include <squirrel.h>

#include "script/script_bind.h"

// Global functions of the player family: PlayAudioStreamForPlayer,
// StopAudioStreamForPlayer, PlaySFX, BeginObjectEditing, EditObject,
// CancelEdit, SelectObject, ToggleRealMoney, IsRealMoney. They share their
// work with the Player methods, so they live here and not in the global
// library (whose row comes earlier in the registration list).
void script_player_functions_register(HSQUIRRELVM v);
