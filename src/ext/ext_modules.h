// The native module host: finds module libraries by name, opens them, hands
// each SQLoad the VM and the one module API table, pulses them every tick
// and unloads them all when the VM is torn down. The same table of loaded
// names also holds the libraries that turned out to be hosted plugins, so
// one name list and one limit cover both kinds.
#pragma once
#include <squirrel.h>

#include <cstddef>

#include "quillmark/qm_module.h"

constexpr int EXT_MODULE_MAX = 32;
constexpr size_t EXT_MODULE_NAME_MAX = 127;

struct ModuleEntry {
  char name[EXT_MODULE_NAME_MAX + 1];  // as requested (not the resolved path)
  void* library;                       // dlopen handle
  QmModuleLoadFunction load;
  QmModuleHookFunction unload;    // or null
  QmModuleHookFunction callback;  // or null; recorded, never called
  QmModuleHookFunction pulse;     // or null
  bool active;
  bool plugin;  // a hosted plugin: the plugin host owns its library
};

// The table every module receives; filled once before the first VM opens.
void ext_module_api_fill();
const ModuleApiTable* ext_module_api();

// Resolves a module name to the file that would be loaded: the first of
// Modules/, modules/, plugins/, Plugins/ that holds it. A name ending in
// ".so" or ".dll" (any case) has an extension; ".dll" becomes ".so",
// otherwise ".so" is appended. False when no folder holds it.
bool ext_module_resolve(const char* name, char* out, size_t out_size);
// Loads one module by name: true when it is loaded now or was already.
bool ext_module_load(const char* name);
// The `plugins` setting, in list order; separators are blanks, tabs, commas
// and semicolons.
void ext_modules_load_list(const char* list);
void ext_modules_load_configured();
// Every tick: SQPulse of every active module, entries added during the walk
// included.
void ext_modules_pulse();
// Before the VM closes: plugins first, then SQUnload of every module in
// table order. The images stay mapped until the process ends (see the .cpp).
void ext_modules_unload_all();

// LoadModule(name) in the root table.
void ext_module_functions_register(HSQUIRRELVM v);

// The loaded entries, for tests and the console.
int ext_module_count();
const ModuleEntry* ext_module_entry(int index);

// Hosted plugins (libraries exporting only VcmpPluginInit). The plugin host
// takes the library or refuses it (and says why); it unloads its plugins
// before the modules are unloaded.
bool ext_plugin_host_start(void* library, const char* name, const char* path);
void ext_plugins_unload_all();
