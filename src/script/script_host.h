// Internal to the script host: the pieces script_vm.cpp ties together.
#pragma once
#include <squirrel.h>

#include <cstdint>

// Classes (script_classes.cpp), in their fixed order, then the aliases.
void script_classes_register(HSQUIRRELVM v);
// Global functions of the host itself: print, error, LoadScript and the
// other folder functions, Vector2D (script_fn_host.cpp).
void script_host_functions_register(HSQUIRRELVM v);
// The server's print and error, which replace the base library's.
void script_print_functions_register(HSQUIRRELVM v);

// Runtime and compile error handlers that report through the error function.
void script_error_handlers_install(HSQUIRRELVM v);

// The reload itself (run by the script tick).
void script_reload_run();

// Unload: removes the entities the folder owns, pool by pool in the fixed
// order (vehicles, objects, pickups, markers, blips, NPCs, gang zones), and
// marks the freed vehicle, object and pickup slots for reuse. Returns how
// many still existed.
int script_folder_remove_entities(int16_t owner);
