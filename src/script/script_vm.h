// The script host: one Squirrel VM on the main thread.
#pragma once

void script_vm_start();
void script_vm_close();
// Loads the script folders listed in QM/content.xml.
void script_folders_load_all();
// Remembers the world settings that a script reload restores.
void script_snapshot_world_defaults();
// Once per due tick: pending reloads, queued console lines, timers.
void script_tick();
