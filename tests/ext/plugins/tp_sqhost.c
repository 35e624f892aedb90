/*
 * A plugin that extends the server's scripts through plugin 0 (SQHost2):
 * PluginAdd(a, b) for scripts, and a userdata with a release hook kept in
 * the root table, which runs when the VM closes after the plugin was
 * unloaded.
 */
#include <quillmark/qm_module.h>
#include <quillmark/qm_plugin.h>
#include <stdio.h>

static QmPluginFunctions* fn;
static const ModuleApiTable* api;

static SQInteger plugin_add(HSQUIRRELVM v) {
  SQInteger a = 0, b = 0;
  api->sq_getinteger(v, 2, &a);
  api->sq_getinteger(v, 3, &b);
  api->sq_pushinteger(v, a + b);
  return 1;
}

static SQInteger held_release(SQUserPointer p, SQInteger size) {
  (void)size;
  /* The plugin is unloaded by now: no server functions, plain output. */
  printf("SQPLUGIN: release hook ran (%d)\n", *(int*)p);
  fflush(stdout);
  return 0;
}

static uint8_t on_init(void) {
  int32_t host = fn->plugin_find("SQHost2");
  size_t count = 0;
  const void** tables = fn->exports_get(host, &count);
  if (host != 0 || !tables || count != 1) return 0;
  const QmSqHost2Export* e = (const QmSqHost2Export*)tables[0];
  api = *(const ModuleApiTable**)e->api_table_variable();
  HSQUIRRELVM v = *(HSQUIRRELVM*)e->vm_variable();
  if (!api || !v) return 0;
  SQInteger top = api->sq_gettop(v);
  api->sq_pushroottable(v);
  api->sq_pushstring(v, "PluginAdd", -1);
  api->sq_newclosure(v, plugin_add, 0);
  api->sq_setparamscheck(v, 3, ".ii");
  api->sq_newslot(v, -3, SQFalse);
  api->sq_pushstring(v, "plugin_held", -1);
  int* p = (int*)api->sq_newuserdata(v, sizeof(int));
  *p = 7;
  api->sq_setreleasehook(v, -1, held_release);
  api->sq_newslot(v, -3, SQFalse);
  api->sq_settop(v, top);
  fn->log("sqplugin ready");
  return 1;
}

QM_MODULE_EXPORT uint32_t VcmpPluginInit(QmPluginFunctions* functions, QmPluginCallbacks* callbacks,
                                         QmPluginInfo* info) {
  fn = functions;
  api = NULL;
  info->api_major = 2;
  callbacks->plugin_init = on_init;
  return 1;
}
