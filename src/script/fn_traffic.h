// The traffic family: TrafficPedClass and TrafficVehicleClass (instances
// hold the traffic id and stay usable as handles after the entity is gone),
// the global traffic functions, the spawn rules, the lift bridge and the
// TRAFFIC_ constants. Registered with the traffic functions, after the other
// classes.
#pragma once
#include <squirrel.h>

#include "script/script_bind.h"

extern const ScriptEntityClass SCRIPT_CLASS_TRAFFIC_PED;
extern const ScriptEntityClass SCRIPT_CLASS_TRAFFIC_VEHICLE;

bool script_traffic_ped_exists(int64_t id);
bool script_traffic_vehicle_exists(int64_t id);
// Instances, or null for an entity that is not present.
void script_push_traffic_ped(HSQUIRRELVM v, int64_t id);
void script_push_traffic_vehicle(HSQUIRRELVM v, int64_t id);

// The two classes (fn_traffic.cpp).
void script_traffic_classes_register(HSQUIRRELVM v);
// Classes, global functions and constants, in that order.
void script_traffic_functions_register(HSQUIRRELVM v);
