// Message, MessagePlayer, CreateVehicle and CreateObject.
#pragma once
#include <squirrel.h>

void script_starter_functions_register(HSQUIRRELVM v);
