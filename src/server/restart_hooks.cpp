#include "server/restart_hooks.h"

#include <cstdio>

namespace {

struct RestartHooks {
  ServerRestartHook hooks[SERVER_RESTART_HOOKS_MAX];
  int count;
};

RestartHooks g_restart_hooks;

}  // namespace

bool server_restart_hook_add(const char* name, ServerRestartHook hook) {
  if (!hook) return false;
  for (int i = 0; i < g_restart_hooks.count; ++i)
    if (g_restart_hooks.hooks[i] == hook) return true;
  if (g_restart_hooks.count >= SERVER_RESTART_HOOKS_MAX) {
    printf("WARNING: no room to register %s for the update restart\n", name ? name : "a subsystem");
    return false;
  }
  g_restart_hooks.hooks[g_restart_hooks.count++] = hook;
  return true;
}

void server_restart_hooks_run() {
  // A hook may register again while it runs; the count is taken first and
  // cleared before any hook is called, so each runs exactly once.
  int count = g_restart_hooks.count;
  g_restart_hooks.count = 0;
  for (int i = count - 1; i >= 0; --i) g_restart_hooks.hooks[i]();
}

int server_restart_hook_count() { return g_restart_hooks.count; }
