// The one Squirrel VM: opening, closing, the print and error functions, the
// script tick and the full reload.
#include "script/script_vm.h"

#include <sqstdaux.h>
#include <sqstdblob.h>
#include <sqstdio.h>
#include <sqstdmath.h>
#include <sqstdstring.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "script/fn_bans.h"
#include "script/fn_bots.h"
#include "script/fn_cinema.h"
#include "script/fn_blips.h"
#include "script/fn_zones.h"
#include "script/fn_effects.h"
#include "script/fn_graffiti.h"
#include "script/fn_markers.h"
#include "script/fn_objects.h"
#include "script/fn_pickups.h"
#include "script/fn_sounds.h"
#include "script/fn_switches.h"
#include "script/fn_player.h"
#include "script/fn_vehicle.h"
#include "script/fn_starter.h"
#include "script/fn_traffic.h"
#include "script/script_dispatch.h"
#include "script/script_element_data.h"
#include "script/script_folders.h"
#include "script/script_host.h"
#include "script/script_hooks.h"
#include "script/script_stores.h"
#include "script/script_values.h"
#include "server/console.h"
#include "server/hooks.h"
#include "traffic/traffic_control.h"
#include "world/world_state.h"

namespace {

// Initial VM stack, in slots.
constexpr SQInteger SCRIPT_VM_STACK = 1024;
// The VM's print buffer: longer text is cut.
constexpr size_t SCRIPT_PRINT_BUFFER = 4095;
// Console lines handed to onConsoleInput per tick.
constexpr int SCRIPT_CONSOLE_LINES_PER_TICK = 8;

// What the VM offers scripts, in registration order. The order is part of
// the scripting interface: a later row that binds a name already bound
// replaces it (the constants keep the last value of a name, the global
// functions HashTable, XmlDocument and XmlElement replace the class
// aliases), so every family registers from this one list.
struct ScriptRegistration {
  const char* family;
  void (*register_fn)(HSQUIRRELVM v);
};

const ScriptRegistration SCRIPT_REGISTRATION_ORDER[] = {
    {"classes", script_classes_register},            // in the class table's order, then the aliases
    {"constants", script_constants_register},        // the constant table
    {"globals", script_globals_register},            // the global function library
    {"values", script_value_functions_register},     // Vector2D
    {"starter", script_starter_functions_register},  // CreateVehicle, Message, MessagePlayer
    {"objects", script_object_functions_register},   // CreateObject, FindObject, GetObjectCount
    {"pickups", script_pickup_functions_register},   // CreatePickup, FindPickup, GetPickupCount
    {"markers", script_marker_functions_register},   // spheres and checkpoints
    {"blips", script_blip_functions_register},       // CreateBlip, CreateClientBlip, FindBlip, GetBlipCount
    {"zones", script_zone_functions_register},       // the GangZone functions
    {"switches", script_switch_functions_register},  // world switches, radio stations, display switches
    {"sounds", script_sound_functions_register},     // FindSound, PlayFrontEndTrack, StopFrontEndTrack
    {"effects", script_effect_functions_register},   // fires, explosions, garage doors
    {"graffiti", script_graffiti_functions_register},  // AddGraffiti ... EditGraffiti
    {"players", script_player_functions_register},   // global functions of the player family
    {"bots", script_bot_functions_register},         // bots and NPCs
    {"vehicles", script_vehicle_functions_register}, // what the Vehicle class keeps beside the records
    {"traffic", script_traffic_functions_register},  // TrafficPedClass, TrafficVehicleClass, traffic functions
    {"host", script_host_functions_register},        // folders and reloads
    {"modules", ext_module_functions_register},      // LoadModule
    {"bans", script_ban_functions_register},         // BanPlayer and the ban list
    {"cinema", script_cinema_functions_register},    // the cinema screens
    {"timers", script_timer_functions_register},     // NewTimer
    {"hashtables", script_hashtable_functions_register},  // HashTable replaces the class alias
    {"xml", script_xml_functions_register},          // XmlDocument, XmlElement replace the class aliases
    {"remote", script_remote_functions_register},    // remote functions and CallClientFunc
    {"print", script_print_functions_register},      // print and error replace the base library's
};

struct ScriptVmState {
  HSQUIRRELVM vm;
  bool reload_requested;
  bool content_changed;
};
ScriptVmState g_vm;

// Formats into buf and makes sure the text ends in exactly the line feed the
// console needs; returns the length.
size_t script_vm_format(char* buf, const char* format, va_list args) {
  int n = vsnprintf(buf, SCRIPT_PRINT_BUFFER, format, args);
  size_t len = n < 0 ? 0 : static_cast<size_t>(n);
  if (len >= SCRIPT_PRINT_BUFFER) len = SCRIPT_PRINT_BUFFER - 1;
  return len;
}

void script_vm_write(char* buf, size_t len) {
  if (len == 0 || buf[len - 1] != '\n') buf[len++] = '\n';
  fwrite(buf, 1, len, stdout);
  fflush(stdout);
}

}  // namespace

HSQUIRRELVM script_vm() { return g_vm.vm; }
void script_reload_request() { g_vm.reload_requested = true; }
bool script_reload_pending() { return g_vm.reload_requested; }
void script_content_changed_set() { g_vm.content_changed = true; }

void script_vm_print(HSQUIRRELVM, const SQChar* format, ...) {
  char buf[SCRIPT_PRINT_BUFFER + 1];
  va_list args;
  va_start(args, format);
  size_t len = script_vm_format(buf, format, args);
  va_end(args);
  script_vm_write(buf, len);
}

void script_vm_error(HSQUIRRELVM, const SQChar* format, ...) {
  char buf[SCRIPT_PRINT_BUFFER + 1];
  va_list args;
  va_start(args, format);
  size_t len = script_vm_format(buf, format, args);
  va_end(args);
  buf[len] = '\0';
  console_log_write_lines(CONSOLE_LOG_SCRIPT, buf);
  script_vm_write(buf, len);
}

bool script_vm_start() {
  if (g_vm.vm) return true;
  ext_module_api_fill();
  HSQUIRRELVM v = sq_open(SCRIPT_VM_STACK);
  if (!v) {
    printf("SCRIPT: Failed to initialise the Squirrel VM\n");
    return false;
  }
  sq_setprintfunc(v, script_vm_print, script_vm_error);
  script_error_handlers_install(v);

  sq_pushroottable(v);
  sqstd_register_stringlib(v);
  sqstd_register_mathlib(v);
  sqstd_register_bloblib(v);
  sqstd_register_iolib(v);
  sq_pop(v, 1);

  for (const ScriptRegistration& row : SCRIPT_REGISTRATION_ORDER) row.register_fn(v);
  sq_settop(v, 0);

  g_vm.vm = v;
  printf("SCRIPT: Squirrel VM initialised\n");
  ext_modules_load_configured();
  return true;
}

void script_vm_close() {
  script_element_data_clear_all();
  ext_modules_unload_all();
  script_timers_free_all();
  HSQUIRRELVM v = g_vm.vm;
  if (!v) return;
  script_folders_free_all(v);
  script_hashtables_release_all();
  script_remote_functions_forget_all();
  script_xml_pools_mark_empty();
  script_handlers_release_all(v);
  // Scripts see a closed VM from here on, also from release hooks that run
  // inside sq_close.
  g_vm.vm = nullptr;
  sq_close(v);
  printf("SCRIPT: Squirrel VM closed\n");
}

void script_snapshot_world_defaults() {
  g_state.settings_at_start = g_state.settings;
  traffic_settings_snapshot();
}

void script_tick() {
  if (g_vm.reload_requested) {
    script_reload_run();
    return;
  }
  if (g_vm.content_changed) {
    g_vm.content_changed = false;
    script_players_rejoin_for_content();
  }
  char line[1024];
  for (int i = 0; i < SCRIPT_CONSOLE_LINES_PER_TICK && console_command_queue_pop(line, sizeof line); ++i)
    script_console_input(line);
  if (g_vm.vm) script_timers_run_due();
}

// The reload: the old scripts say goodbye to the players, the VM and the
// world start over from the state at the end of start-up, and every player
// joins again into the new scripts.
void script_reload_run() {
  g_vm.reload_requested = false;
  g_vm.content_changed = false;
  printf("SCRIPT: Reloading all scripts...\n");
  fflush(stdout);
  script_players_reload_part();
  script_vm_close();
  script_world_reset_for_reload();
  script_owner_tables_clear();
  script_client_lists_clear();
  if (script_vm_start()) {
    // The content file and the weapon data again; the colour table read at
    // start is kept.
    world_setup_reload();
    media_set_loading();
    content_custom_models_clear();
    content_version_invalidate();
    script_folders_load_all();
    media_set_running();
  }
  script_players_reload_rejoin();
  printf("SCRIPT: Scripts reloaded - the players start the join over\n");
  fflush(stdout);
}
