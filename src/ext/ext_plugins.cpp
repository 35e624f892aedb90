// The plugin host: loading and unloading plugins, and calling their
// callbacks on server events. Everything runs on the main thread.
//
// Images stay mapped for the life of the process, as module images do: a
// plugin may have added Squirrel objects with release hooks through SQHost2,
// and those hooks run when the VM closes, after the plugins were unloaded.
#include "ext/ext_plugins.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "ext/ext_modules.h"
#include "net/net_host.h"
#include "script/script_vm.h"
#include "session/net_join.h"
#include "world/world_state.h"

PluginHostState g_plugin_host;

namespace {

QmPluginFunctions g_plugin_functions;

// Every callback walk: records from 1 in order, skipping free records and
// null pointers. The count is read on every step, so a plugin loaded from
// inside a callback is called in the same walk.
template <typename F>
void ext_plugins_each(F&& call) {
  for (int i = 1; i < g_plugin_host.count; ++i) {
    PluginRecord& r = g_plugin_host.records[i];
    if (r.in_use) call(r);
  }
}

void ext_plugin_host_set_up() {
  memset(&g_plugin_host, 0, sizeof g_plugin_host);
  ext_plugin_functions_fill(&g_plugin_functions);
  PluginRecord& host = g_plugin_host.records[0];
  host.in_use = true;
  host.built_in = true;
  snprintf(host.file, sizeof host.file, "%s", "(built-in)");
  host.info.struct_size = sizeof host.info;
  host.info.plugin_id = 0;
  snprintf(host.info.name, sizeof host.info.name, "%s", "SQHost2");
  host.info.plugin_version = 256;
  host.info.api_major = QM_PLUGIN_API_MAJOR;
  host.info.api_minor = QM_PLUGIN_API_MINOR;
  host.callbacks.struct_size = sizeof host.callbacks;
  host.exports = ext_plugin_sqhost2_exports();
  host.export_count = 1;
  g_plugin_host.count = 1;
  g_plugin_host.set_up = true;
}

// Keeps the library's image mapped from now on (see the top of this file).
void ext_plugin_pin(void* symbol) {
  Dl_info info;
  if (!dladdr(symbol, &info) || !info.dli_fname) return;
  if (void* pin = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(pin);
}

// A slot keeps its player when it is still connected with the same
// generation: a callback may have kicked or banned him.
struct PluginSlotCheck {
  int32_t player;
  uint32_t generation;
  explicit PluginSlotCheck(int32_t p) : player(p), generation(0) {
    if (const NetSession* s = net_session_get(p)) generation = s->generation;
  }
  bool still() const {
    const NetSession* s = net_session_get(player);
    return s && s->generation == generation && ext_plugin_player_ok(player);
  }
};

}  // namespace

bool ext_plugin_player_ok(int32_t player) {
  if (player < 0 || player >= MAX_PLAYER_IDS || !net_session_connected(player)) return false;
  const PlayerRecord* p = world_player_get(player);
  return p && !p->is_bot && !p->is_npc;
}

int32_t ext_plugin_leave_reason(int32_t part_reason) {
  switch (part_reason) {
    case PARTREASON_TIMEOUT: return QM_PLUGIN_LEAVE_TIMEOUT;
    case PARTREASON_KICKED:
    case PARTREASON_BANNED: return QM_PLUGIN_LEAVE_KICK;
    case PARTREASON_CRASHED: return QM_PLUGIN_LEAVE_CRASH;
    default: return QM_PLUGIN_LEAVE_QUIT;
  }
}

bool ext_plugin_host_start(void* library, const char* name, const char* path) {
  (void)path;
  void* init_symbol = dlsym(library, "VcmpPluginInit");
  if (!init_symbol) return false;
  if (!g_plugin_host.set_up) ext_plugin_host_set_up();
  if (g_plugin_host.count >= EXT_PLUGIN_MAX) {
    printf("PLUGIN: too many plugins, cannot load %s\n", name);
    return false;
  }
  ext_plugin_pin(init_symbol);
  int id = g_plugin_host.count;
  PluginRecord& r = g_plugin_host.records[id];
  memset(&r, 0, sizeof r);
  snprintf(r.file, sizeof r.file, "%s", name);
  r.library = library;
  r.info.struct_size = sizeof r.info;
  r.info.plugin_id = static_cast<uint32_t>(id);
  r.callbacks.struct_size = sizeof r.callbacks;
  // The record is reserved during the init call, so that a plugin asking
  // for its own id (or loading another) sees a consistent table; it is
  // counted as in use only once the init succeeded.
  g_plugin_host.count = id + 1;
  g_plugin_functions.struct_size = sizeof g_plugin_functions;
  QmPluginInitFunction init = reinterpret_cast<QmPluginInitFunction>(init_symbol);
  if (init(&g_plugin_functions, &r.callbacks, &r.info) == 0) {
    printf("PLUGIN: %s refused to start (VcmpPluginInit returned 0)\n", name);
    memset(&r, 0, sizeof r);
    if (g_plugin_host.count == id + 1) g_plugin_host.count = id;
    return false;
  }
  // The plugin may have scribbled over the fields the server owns.
  r.info.struct_size = sizeof r.info;
  r.info.plugin_id = static_cast<uint32_t>(id);
  r.callbacks.struct_size = sizeof r.callbacks;
  if (r.info.api_major != QM_PLUGIN_API_MAJOR)
    printf("PLUGIN: %s was built for plugin API %u.%u, this server speaks %d.%d - trying anyway\n", name,
           static_cast<unsigned>(r.info.api_major), static_cast<unsigned>(r.info.api_minor), QM_PLUGIN_API_MAJOR,
           QM_PLUGIN_API_MINOR);
  r.info.name[sizeof r.info.name - 1] = '\0';
  if (!r.info.name[0]) snprintf(r.info.name, sizeof r.info.name, "%s", name);
  r.in_use = true;
  if (r.callbacks.plugin_init && r.callbacks.plugin_init() == 0) {
    printf("PLUGIN: %s failed to initialise\n", name);
    memset(&r, 0, sizeof r);
    if (g_plugin_host.count == id + 1) g_plugin_host.count = id;
    return false;
  }
  printf("PLUGIN: Loaded %s (\"%s\", id %u)\n", name, r.info.name, r.info.plugin_id);
  if (script_vm() && r.callbacks.plugin_command) r.callbacks.plugin_command(QM_PLUGIN_LOADED_COMMAND, "");
  return true;
}

void ext_plugins_unload_all() {
  if (!g_plugin_host.set_up) return;
  for (int i = g_plugin_host.count - 1; i >= 1; --i) {
    PluginRecord& r = g_plugin_host.records[i];
    if (!r.in_use) continue;
    if (r.callbacks.plugin_shutdown) r.callbacks.plugin_shutdown();
    r.in_use = false;
    // The image stays mapped (pinned at load); this drops the handle.
    if (r.library) dlclose(r.library);
    printf("PLUGIN: Unloaded %s\n", r.file);
  }
  memset(&g_plugin_host, 0, sizeof g_plugin_host);
  fflush(stdout);
}

void ext_plugins_command(uint32_t identifier, const char* text) {
  ext_plugins_each([&](PluginRecord& r) {
    if (r.callbacks.plugin_command) r.callbacks.plugin_command(identifier, text);
  });
}

void ext_plugins_frame(float elapsed_seconds) {
  ext_plugins_each([&](PluginRecord& r) {
    if (r.callbacks.frame) r.callbacks.frame(elapsed_seconds);
  });
}

bool ext_plugins_player_join(int32_t player) {
  if (!g_plugin_host.set_up || !ext_plugin_player_ok(player)) return true;
  PluginSlotCheck check(player);
  ext_plugins_each([&](PluginRecord& r) {
    if (r.callbacks.player_join && check.still()) r.callbacks.player_join(player);
  });
  return check.still();
}

void ext_plugins_player_leave(int32_t player, int32_t part_reason) {
  if (!g_plugin_host.set_up || !ext_plugin_player_ok(player)) return;
  int32_t reason = ext_plugin_leave_reason(part_reason);
  ext_plugins_each([&](PluginRecord& r) {
    if (r.callbacks.player_leave) r.callbacks.player_leave(player, reason);
  });
}

bool ext_plugins_player_spawn(int32_t player) {
  if (!g_plugin_host.set_up || !ext_plugin_player_ok(player)) return true;
  PluginSlotCheck check(player);
  ext_plugins_each([&](PluginRecord& r) {
    if (r.callbacks.player_spawn && check.still()) r.callbacks.player_spawn(player);
  });
  return check.still();
}

bool ext_plugins_player_death(int32_t player, int32_t reason) {
  if (!g_plugin_host.set_up || !ext_plugin_player_ok(player)) return true;
  PluginSlotCheck check(player);
  ext_plugins_each([&](PluginRecord& r) {
    if (r.callbacks.player_death && check.still()) r.callbacks.player_death(player, -1, reason, 0);
  });
  return check.still();
}

bool ext_plugins_player_enter_vehicle(int32_t player, int32_t vehicle, int32_t seat) {
  if (!g_plugin_host.set_up || !ext_plugin_player_ok(player)) return true;
  PluginSlotCheck check(player);
  ext_plugins_each([&](PluginRecord& r) {
    if (r.callbacks.player_enter_vehicle && check.still()) r.callbacks.player_enter_vehicle(player, vehicle, seat);
  });
  return check.still();
}

bool ext_plugins_player_exit_vehicle(int32_t player, int32_t vehicle) {
  if (!g_plugin_host.set_up || !ext_plugin_player_ok(player)) return true;
  PluginSlotCheck check(player);
  ext_plugins_each([&](PluginRecord& r) {
    if (r.callbacks.player_exit_vehicle && check.still()) r.callbacks.player_exit_vehicle(player, vehicle);
  });
  return check.still();
}

bool ext_plugins_player_chat(int32_t player, const char* text) {
  if (!g_plugin_host.set_up || !ext_plugin_player_ok(player)) return true;
  PluginSlotCheck check(player);
  bool allowed = true;
  // Every plugin hears the line, even after one has blocked it.
  ext_plugins_each([&](PluginRecord& r) {
    if (r.callbacks.player_chat && check.still() && r.callbacks.player_chat(player, text ? text : "") == 0)
      allowed = false;
  });
  return allowed && check.still();
}

bool ext_plugins_player_command(int32_t player, const char* command, const char* text) {
  if (!g_plugin_host.set_up || !ext_plugin_player_ok(player)) return true;
  char line[512];
  if (text && text[0])
    snprintf(line, sizeof line, "%s %s", command ? command : "", text);
  else
    snprintf(line, sizeof line, "%s", command ? command : "");
  PluginSlotCheck check(player);
  ext_plugins_each([&](PluginRecord& r) {
    if (r.callbacks.player_command && check.still()) r.callbacks.player_command(player, line);
  });
  return check.still();
}
