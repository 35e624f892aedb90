#include "script/script_vm.h"

#include "world/world_state.h"

void script_vm_start() {}
void script_vm_close() {}
void script_folders_load_all() {}
void script_snapshot_world_defaults() { g_state.settings_at_start = g_state.settings; }
void script_tick() {}
