// Fires, explosions and garage doors: CreateFire, CreateExplosion,
// ExtinguishFire, ExtinguishAllFires, OpenGarage and CloseGarage. The
// clients run them; the server keeps no state of them.
#pragma once
#include <squirrel.h>

void script_effect_functions_register(HSQUIRRELVM v);
