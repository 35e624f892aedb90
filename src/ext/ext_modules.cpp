// Loading, pulsing and unloading native modules. Everything here runs on the
// main thread, which also runs every script.
//
// Images stay mapped: every module is opened with RTLD_NODELETE before its
// SQLoad runs. Script globals may still hold instances a module created when
// the modules are unloaded (the VM closes after them), and their release
// hooks run inside sq_close; with the image kept they never jump into
// unmapped code. A module that is loaded again after a reload therefore
// finds its old static state, which is why SQLoad must start from scratch.
#include "ext/ext_modules.h"

#include <dlfcn.h>
#include <strings.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "script/script_vm.h"
#include "server/config.h"
#include "server/files.h"

namespace {

struct ExtModuleState {
  ModuleEntry entries[EXT_MODULE_MAX];
  int count;
};
ExtModuleState g_modules;

const char* const EXT_MODULE_FOLDERS[] = {"Modules", "modules", "plugins", "Plugins"};

bool ext_name_ends_with(const char* name, size_t len, const char* suffix) {
  size_t n = strlen(suffix);
  return len > n && strcasecmp(name + len - n, suffix) == 0;
}

// The file name looked for in each folder: ".dll" becomes ".so", a name
// without either suffix gets ".so".
bool ext_module_file_name(const char* name, char* out, size_t out_size) {
  size_t len = strlen(name);
  int n;
  if (ext_name_ends_with(name, len, ".so"))
    n = snprintf(out, out_size, "%s", name);
  else if (ext_name_ends_with(name, len, ".dll"))
    n = snprintf(out, out_size, "%.*s.so", static_cast<int>(len - 4), name);
  else
    n = snprintf(out, out_size, "%s.so", name);
  return n > 0 && static_cast<size_t>(n) < out_size;
}

bool ext_file_readable(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  fclose(f);
  return true;
}

bool ext_module_already_loaded(const char* name) {
  for (int i = 0; i < g_modules.count; ++i)
    if (g_modules.entries[i].active && strcasecmp(g_modules.entries[i].name, name) == 0) return true;
  return false;
}

void ext_module_explain_failure(const char* path, const char* error) {
  // The loader's text starts with the path itself more often than not.
  size_t path_len = strlen(path);
  const char* reason = error;
  if (strncmp(error, path, path_len) == 0 && error[path_len] == ':' && error[path_len + 1] == ' ')
    reason = error + path_len + 2;
  printf("MODULE: Failed to load %s (%s)\n", path, reason);
  if (strstr(error, "wrong ELF class"))
    printf("MODULE:   wrong architecture - this server is 64-bit, use the 64-bit build of the module\n");
  else if (strstr(error, "cannot open shared object file"))
    printf("MODULE:   a library that %s depends on was not found - put it next to the module "
           "(modules find their libraries through RUNPATH $ORIGIN)\n",
           path);
}

ModuleEntry* ext_module_append(const char* name, void* library) {
  ModuleEntry* e = &g_modules.entries[g_modules.count++];
  memset(e, 0, sizeof *e);
  snprintf(e->name, sizeof e->name, "%s", name);
  e->library = library;
  e->active = true;
  return e;
}

// SQLoad present: the library becomes a module.
bool ext_module_start(const char* name, void* library, void* load_symbol) {
  // Keep the image for the life of the process from here on (see the top
  // of this file); the extra handle is dropped at once.
  char path_buf[PATH_MAX];
  Dl_info info;
  if (dladdr(load_symbol, &info) && info.dli_fname &&
      snprintf(path_buf, sizeof path_buf, "%s", info.dli_fname) < static_cast<int>(sizeof path_buf)) {
    if (void* pin = dlopen(path_buf, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(pin);
  }
  QmModuleLoadFunction load = reinterpret_cast<QmModuleLoadFunction>(load_symbol);
  HSQUIRRELVM v = script_vm();
  SQInteger top = sq_gettop(v);
  int result = load(v, ext_module_api());
  sq_settop(v, top);
  if (result < 0) {
    printf("MODULE: SQLoad failed for %s\n", name);
    dlclose(library);
    return false;
  }
  // SQLoad may itself have loaded modules (through LoadModule) until the
  // table is full.
  if (g_modules.count >= EXT_MODULE_MAX) {
    printf("MODULE: Max modules (%d) reached, cannot load %s\n", EXT_MODULE_MAX, name);
    dlclose(library);
    return false;
  }
  ModuleEntry* e = ext_module_append(name, library);
  e->load = load;
  e->unload = reinterpret_cast<QmModuleHookFunction>(dlsym(library, "SQUnload"));
  e->callback = reinterpret_cast<QmModuleHookFunction>(dlsym(library, "SQCallback"));
  e->pulse = reinterpret_cast<QmModuleHookFunction>(dlsym(library, "SQPulse"));
  printf("MODULE: Loaded %s\n", name);
  return true;
}

bool ext_name_is_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; }

// LoadModule takes names from scripts: a name must stay a plain file name in
// the module folders, so that no script can open an arbitrary library and
// run its constructors.
bool ext_module_name_is_plain(const char* name) {
  return !strchr(name, '/') && !strchr(name, '\\') && !strchr(name, ':') && !strstr(name, "..");
}

SQInteger sq_LoadModule(HSQUIRRELVM v) {
  const SQChar* name = nullptr;
  if (sq_gettop(v) < 2 || sq_gettype(v, 2) != OT_STRING || SQ_FAILED(sq_getstring(v, 2, &name))) {
    sq_pushbool(v, SQFalse);
    return 1;
  }
  bool ok;
  if (strlen(name) != static_cast<size_t>(sq_getsize(v, 2)) || !ext_module_name_is_plain(name)) {
    printf("MODULE: LoadModule: %s is not a module name (no paths)\n", name);
    ok = false;
  } else {
    ok = ext_module_load(name);
  }
  sq_pushbool(v, ok ? SQTrue : SQFalse);
  return 1;
}

}  // namespace

bool ext_module_resolve(const char* name, char* out, size_t out_size) {
  char file[EXT_MODULE_NAME_MAX + 8];
  if (!ext_module_file_name(name, file, sizeof file)) return false;
  for (const char* folder : EXT_MODULE_FOLDERS) {
    char candidate[PATH_MAX];
    if (snprintf(candidate, sizeof candidate, "%s/%s", folder, file) >= static_cast<int>(sizeof candidate)) continue;
    // Exact name first, then the same name in another letter case: modules
    // copied over from Windows keep their names.
    char found[PATH_MAX];
    if (!files_resolve_nocase(candidate, found, sizeof found)) continue;
    if (!ext_file_readable(found)) continue;
    if (snprintf(out, out_size, "%s", found) >= static_cast<int>(out_size)) return false;
    return true;
  }
  return false;
}

bool ext_module_load(const char* name) {
  if (!name || !name[0] || !script_vm()) return false;
  if (g_modules.count >= EXT_MODULE_MAX) {
    printf("MODULE: Max modules (%d) reached, cannot load %s\n", EXT_MODULE_MAX, name);
    return false;
  }
  if (ext_module_already_loaded(name)) {
    printf("MODULE: %s is already loaded\n", name);
    return true;
  }
  if (strlen(name) > EXT_MODULE_NAME_MAX) {
    printf("MODULE: %.40s... is too long for a module name (at most %zu characters)\n", name, EXT_MODULE_NAME_MAX);
    return false;
  }
  char relative[PATH_MAX];
  if (!ext_module_resolve(name, relative, sizeof relative)) {
    printf("MODULE: %s not found (looked in Modules/, plugins/)\n", name);
    return false;
  }
  char absolute[PATH_MAX];
  const char* path = realpath(relative, absolute) ? absolute : relative;
  // A path with a slash: dlopen opens exactly this file, never a library of
  // the same name from the system's search path.
  char opened[PATH_MAX + 2];
  if (!strchr(path, '/')) {
    snprintf(opened, sizeof opened, "./%s", path);
    path = opened;
  }
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* error = dlerror();
    ext_module_explain_failure(path, error ? error : "unknown error");
    return false;
  }
  void* load = dlsym(library, "SQLoad");
  if (load) return ext_module_start(name, library, load);
  if (dlsym(library, "VcmpPluginInit")) {
    if (!ext_plugin_host_start(library, name, path)) {
      dlclose(library);
      return false;
    }
    // A plugin's start may have loaded modules (through SQHost2) until the
    // table is full: the plugin host still owns and unloads it.
    if (g_modules.count >= EXT_MODULE_MAX) {
      printf("MODULE: Max modules (%d) reached, %s stays out of the module list\n", EXT_MODULE_MAX, name);
      return true;
    }
    ModuleEntry* e = ext_module_append(name, library);
    e->plugin = true;
    return true;
  }
  printf("MODULE: %s exports neither SQLoad (native module) nor VcmpPluginInit (VC:MP plugin)\n", path);
  dlclose(library);
  return false;
}

void ext_modules_load_list(const char* list) {
  char copy[sizeof g_config.plugins];
  snprintf(copy, sizeof copy, "%s", list);
  char* p = copy;
  while (*p) {
    while (*p && ext_name_is_separator(*p)) ++p;
    if (!*p) break;
    char* word = p;
    while (*p && !ext_name_is_separator(*p)) ++p;
    if (*p) *p++ = '\0';
    ext_module_load(word);
  }
}

void ext_modules_load_configured() { ext_modules_load_list(g_config.plugins); }

void ext_modules_pulse() {
  // The count is read again after every call: a module loaded from inside
  // a pulse is pulsed in the same walk.
  for (int i = 0; i < g_modules.count; ++i) {
    const ModuleEntry& e = g_modules.entries[i];
    if (e.active && e.pulse) e.pulse();
  }
}

void ext_modules_unload_all() {
  ext_plugins_unload_all();
  for (int i = 0; i < g_modules.count; ++i) {
    ModuleEntry& e = g_modules.entries[i];
    if (!e.active || e.plugin) continue;
    if (e.unload) e.unload();
    // RTLD_NODELETE keeps the image mapped; this only drops our handle.
    dlclose(e.library);
    printf("MODULE: Unloaded %s\n", e.name);
  }
  for (int i = 0; i < g_modules.count; ++i) g_modules.entries[i].active = false;
  g_modules.count = 0;
  fflush(stdout);
}

void ext_module_functions_register(HSQUIRRELVM v) {
  sq_pushroottable(v);
  sq_pushstring(v, "LoadModule", -1);
  sq_newclosure(v, sq_LoadModule, 0);
  sq_setnativeclosurename(v, -1, "LoadModule");
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
}

int ext_module_count() { return g_modules.count; }
const ModuleEntry* ext_module_entry(int index) {
  return index >= 0 && index < g_modules.count ? &g_modules.entries[index] : nullptr;
}
