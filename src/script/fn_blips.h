// The blip family: BlipClass (declared with the other entity classes in
// script_entities.h) and CreateBlip, CreateClientBlip, FindBlip and
// GetBlipCount.
#pragma once
#include <squirrel.h>

void script_blip_functions_register(HSQUIRRELVM v);
