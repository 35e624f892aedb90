// The Vehicle class.
#pragma once
#include <squirrel.h>

// Installs what the class keeps beside the vehicle records (the tables per
// vehicle id and the component colours a vehicle's details carry); the
// class itself is registered with the other entity classes.
void script_vehicle_functions_register(HSQUIRRELVM v);
