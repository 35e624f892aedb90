// Calls the main loop makes into subsystems that are not built yet. Each
// does nothing until its subsystem replaces it.
#pragma once

#include "world/world_setup.h"    // world_setup_load, world_weapons_load
void media_set_loading();         // media/media_server.cpp
void media_set_running();
void ext_modules_pulse();         // native modules, every due tick
void ext_plugins_frame(float elapsed_seconds);
