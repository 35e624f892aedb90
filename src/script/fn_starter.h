// Message, MessagePlayer and CreateVehicle.
#pragma once
#include <squirrel.h>

void script_starter_functions_register(HSQUIRRELVM v);
