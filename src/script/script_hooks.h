// Calls the script host makes into subsystems that are not built yet
// (modules, timers, element data, constants, the global library, the client
// content catalogue, custom models). Each does nothing until its subsystem
// takes it over: the subsystem then deletes the stub from script_hooks.cpp
// and defines the function in its own file.
#pragma once
#include <squirrel.h>

#include <cstddef>
#include <cstdint>

// Native modules.
void ext_module_api_fill();            // before the VM opens, once
void ext_modules_load_configured();    // the `plugins` list, after the VM opened
void ext_modules_unload_all();         // before the VM closes
void ext_module_functions_register(HSQUIRRELVM v);  // LoadModule

// Registration at VM start, after the classes.
void script_constants_register(HSQUIRRELVM v);
void script_globals_register(HSQUIRRELVM v);
// SetElementData, GetElementData, RemoveElementData on the class at -1.
void script_element_methods_register(HSQUIRRELVM v);

// Teardown at VM close.
void script_element_data_clear_all();  // and tell every client
void script_timers_free_all();
void script_hashtables_release_all();
void script_remote_functions_forget_all();
void script_xml_pools_mark_empty();

// The console command queue (typed lines for the main thread).
bool console_command_queue_pop(char* line, size_t size);

// Timers, every tick while the VM is open.
void script_timers_run_due();

// Client content catalogue and custom models.
void content_server_entries_rebuild();
void content_version_invalidate();
void content_custom_models_clear();
// The first pass over a folder's manifest: <vehicle>, <object>, <skin>,
// <weapon>. Appends the ids of what it added.
void content_folder_first_pass(const char* folder, int32_t* vehicles, size_t vehicle_capacity, size_t* vehicle_count,
                               int32_t* weapons, size_t weapon_capacity, size_t* weapon_count);
// Prints the custom object count line for the objects since the last call.
void content_custom_objects_report();
void content_custom_vehicles_remove(const int32_t* ids, size_t count);
void content_custom_weapons_remove(const int32_t* ids, size_t count);
// With the world reset of a reload, before the weapon data is read again.
void content_custom_weapons_clear();
