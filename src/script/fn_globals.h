// The global function library: one registration per family file, called
// in order by script_globals_register (script_hooks.h), and the lookups
// other code shares.
#pragma once
#include <squirrel.h>

#include <cstdint>

void script_globals_messages_register(HSQUIRRELVM v);  // fn_globals_messages.cpp
void script_globals_screen_register(HSQUIRRELVM v);    // sounds, dialogs, border
void script_globals_camera_register(HSQUIRRELVM v);
void script_globals_lookup_register(HSQUIRRELVM v);    // fn_globals_lookup.cpp
void script_globals_world_register(HSQUIRRELVM v);     // fn_globals_world.cpp
void script_globals_rules_register(HSQUIRRELVM v);
void script_globals_server_register(HSQUIRRELVM v);    // fn_globals_server.cpp
void script_globals_players_register(HSQUIRRELVM v);
void script_globals_util_register(HSQUIRRELVM v);      // fn_globals_util.cpp

// "" for models without a name (outside 90..150).
const char* script_vehicle_name(int64_t model);
// -1 when the text names no model / weapon.
int32_t script_vehicle_model_of(const char* text);
int32_t script_weapon_id_of(const char* text);
// "" in the sea.
const char* script_district_name(float x, float y);
// Leading white space, a decimal number read whole in the C locale,
// trailing white space.
bool script_text_is_number(const char* text);
// GetTickCount counts from its next call again (tests).
void script_tick_origin_forget();
