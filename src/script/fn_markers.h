// The marker family: SphereClass and CheckpointClass (declared with the
// other entity classes in script_entities.h) and their Create, Find and
// count functions.
#pragma once
#include <squirrel.h>

void script_marker_functions_register(HSQUIRRELVM v);
