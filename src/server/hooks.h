// Calls the main loop makes into subsystems that are not built yet. Each
// does nothing until its subsystem replaces it.
#pragma once

#include "world/world_setup.h"    // world_setup_load, world_weapons_load
void bans_load();                 // banlist.xml
void media_set_loading();
void media_set_running();
void ext_modules_pulse();         // native modules, every due tick
void ext_plugins_frame(float elapsed_seconds);
void console_input_start();
void console_input_stop();
