// The plugin host: libraries that export VcmpPluginInit. They share the
// module table's name list and limit (ext_modules.h); this host keeps its
// own table of plugin records, record 0 being the server itself
// ("SQHost2"). The event entry points are called from the script event
// raisers just before the script event; those that return bool return false
// when a plugin freed the player's slot meanwhile (the script event must
// then not run), and the chat one also when a plugin blocked the line.
#pragma once
#include <cstdint>

#include "quillmark/qm_plugin.h"

constexpr int EXT_PLUGIN_MAX = 32;  // records, record 0 included

struct PluginRecord {
  bool in_use;
  bool built_in;
  char file[128];
  void* library;
  QmPluginInfo info;
  QmPluginCallbacks callbacks;
  const void** exports;
  size_t export_count;
};

// The shared state of the host and its server function table.
struct PluginHostState {
  bool set_up;
  PluginRecord records[EXT_PLUGIN_MAX];
  int count;  // records used from the start of the table
  uint32_t last_error;
};
extern PluginHostState g_plugin_host;

// Fills the one server function table (ext_plugins_api.cpp).
void ext_plugin_functions_fill(QmPluginFunctions* table);
// The export of record 0.
const void** ext_plugin_sqhost2_exports();
// Every plugin's command callback, in record order.
void ext_plugins_command(uint32_t identifier, const char* text);
// A connected human player in slot 0..254: the only ids plugins see.
bool ext_plugin_player_ok(int32_t player);

// Event entry points (one call line each in the event raisers).
bool ext_plugins_player_join(int32_t player);
void ext_plugins_player_leave(int32_t player, int32_t part_reason);
bool ext_plugins_player_spawn(int32_t player);
bool ext_plugins_player_death(int32_t player, int32_t reason);
bool ext_plugins_player_enter_vehicle(int32_t player, int32_t vehicle, int32_t seat);
bool ext_plugins_player_exit_vehicle(int32_t player, int32_t vehicle);
bool ext_plugins_player_chat(int32_t player, const char* text);
bool ext_plugins_player_command(int32_t player, const char* command, const char* text);
void ext_plugins_frame(float elapsed_seconds);
// The published leave reason for a part reason of the server.
int32_t ext_plugin_leave_reason(int32_t part_reason);
