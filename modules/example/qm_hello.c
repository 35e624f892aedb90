/*
 * qm_hello: the smallest useful native module. Scripts get
 * Hello(name) -> "Hello, <name>!" and HelloTicks() -> the number of server
 * ticks since the module was loaded.
 *
 * Build it on its own (only the module header is needed):
 *   cc -std=c11 -O2 -fPIC -shared -fvisibility=hidden -Wl,--no-undefined \
 *      -I<quillmark>/include qm_hello.c -o qm_hello.so
 * then copy qm_hello.so to the server's Modules/ folder and add qm_hello to
 * `plugins` in server.conf (or call LoadModule("qm_hello") from a script).
 */
#include <quillmark/qm_module.h>
#include <stdio.h>

static const ModuleApiTable* api;
static SQInteger ticks;

static SQInteger hello(HSQUIRRELVM v) {
  const SQChar* name = "world";
  if (api->sq_gettop(v) >= 2 && api->sq_gettype(v, 2) == OT_STRING) api->sq_getstring(v, 2, &name);
  char text[256];
  snprintf(text, sizeof text, "Hello, %s!", name);
  api->sq_pushstring(v, text, -1);
  return 1;
}

static SQInteger hello_ticks(HSQUIRRELVM v) {
  api->sq_pushinteger(v, ticks);
  return 1;
}

static void register_function(HSQUIRRELVM v, const char* name, SQFUNCTION f) {
  api->sq_pushstring(v, name, -1);
  api->sq_newclosure(v, f, 0);
  api->sq_setnativeclosurename(v, -1, name);
  api->sq_newslot(v, -3, SQFalse);
}

QM_MODULE_EXPORT int QM_CALL SQLoad(HSQUIRRELVM v, const ModuleApiTable* table) {
  /* The image may be kept from an earlier load: start over. */
  api = table;
  ticks = 0;
  api->sq_pushroottable(v);
  register_function(v, "Hello", hello);
  register_function(v, "HelloTicks", hello_ticks);
  api->sq_pop(v, 1);
  return 0;
}

QM_MODULE_EXPORT int QM_CALL SQPulse(void) {
  ++ticks;
  return 0;
}

QM_MODULE_EXPORT int QM_CALL SQUnload(void) { return 0; }
