// The gang zone family: GangZoneCreate, GangZoneDestroy, IsValidGangZone,
// the Show, Hide, Flash and StopFlash functions for one player and for all,
// IsPlayerInGangZone and GetGangZoneAt. Zones are integer ids.
#pragma once
#include <squirrel.h>

void script_zone_functions_register(HSQUIRRELVM v);
