// The pickup family: PickupClass (declared with the other entity classes in
// script_entities.h) and CreatePickup, CreateWeaponPickup, FindPickup and
// GetPickupCount.
#pragma once
#include <squirrel.h>

void script_pickup_functions_register(HSQUIRRELVM v);
