// The object family: ObjectClass (its record is declared with the other
// entity classes in script_entities.h) and CreateObject, FindObject and
// GetObjectCount.
#pragma once
#include <squirrel.h>

void script_object_functions_register(HSQUIRRELVM v);
