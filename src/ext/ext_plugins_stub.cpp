// Hosted plugins are not built yet: a library that only exports
// VcmpPluginInit is refused with a clear line, and there is nothing to
// unload. The plugin host replaces this file.
#include <cstdio>

#include "ext/ext_modules.h"

bool ext_plugin_host_start(void*, const char* name, const char*) {
  printf("PLUGIN: %s is a VC:MP plugin, but this server cannot host plugins yet\n", name);
  return false;
}

void ext_plugins_unload_all() {}
