/* A test module: counts its loads and the server's ticks, holds instances
 * with a release hook, and reads and writes floats through every float
 * slot. It also exports VcmpPluginInit: a library with both entry points is
 * a native module. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <quillmark/qm_module.h>
#include <stdio.h>

static const ModuleApiTable* api;
static int tag;
/* Kept across loads on purpose: the image stays mapped, so a second SQLoad
 * in the same process sees the count of the first. */
static int loads_in_process;
static int pulses;

static void say(const char* text) {
  printf("TM: %s\n", text);
  fflush(stdout);
}

static SQInteger tm_loads(HSQUIRRELVM v) {
  api->sq_pushinteger(v, loads_in_process);
  return 1;
}

static SQInteger held_release(SQUserPointer p, SQInteger size) {
  (void)p;
  (void)size;
  say("release hook ran");
  return 1;
}

/* TmHold(): an instance whose release hook lives in this module. */
static SQInteger tm_hold(HSQUIRRELVM v) {
  api->sq_pushroottable(v);
  api->sq_pushstring(v, "TmHeld", -1);
  if (SQ_FAILED(api->sq_get(v, -2))) return api->sq_throwerror(v, "no TmHeld");
  api->sq_createinstance(v, -1);
  api->sq_setinstanceup(v, -1, &tag);
  api->sq_setreleasehook(v, -1, held_release);
  return 1;
}

/* TmFloats(x): [slot 45, slot 117, slot 106, slot 32 of 0.1, slot 116 of 0.1,
 * slot 117 on a string (left untouched: -7)]. */
static SQInteger tm_floats(HSQUIRRELVM v) {
  SQFloat32 narrow = 0;
  double wide = 0, untouched = -7;
  HSQOBJECT o;
  api->sq_getfloat(v, 2, &narrow);
  api->sq_getfloat64(v, 2, &wide);
  api->sq_getstackobj(v, 2, &o);
  SQFloat32 from_object = api->sq_objtofloat(&o);
  api->sq_newarray(v, 0);
  api->sq_pushfloat64(v, (double)narrow);
  api->sq_arrayappend(v, -2);
  api->sq_pushfloat64(v, wide);
  api->sq_arrayappend(v, -2);
  api->sq_pushfloat64(v, (double)from_object);
  api->sq_arrayappend(v, -2);
  api->sq_pushfloat(v, 0.1f);
  api->sq_arrayappend(v, -2);
  api->sq_pushfloat64(v, 0.1);
  api->sq_arrayappend(v, -2);
  api->sq_pushstring(v, "text", -1);
  api->sq_getfloat64(v, -1, &untouched);
  api->sq_pop(v, 1);
  api->sq_pushfloat64(v, untouched);
  api->sq_arrayappend(v, -2);
  return 1;
}

/* TmSeesSquirrel(): whether the process exports Squirrel's functions, which
 * a module's own copy of Squirrel could then collide with. */
static SQInteger tm_sees_squirrel(HSQUIRRELVM v) {
  api->sq_pushbool(v, dlsym(RTLD_DEFAULT, "sq_open") ? SQTrue : SQFalse);
  return 1;
}

static void function_add(HSQUIRRELVM v, const char* name, SQFUNCTION f) {
  api->sq_pushstring(v, name, -1);
  api->sq_newclosure(v, f, 0);
  api->sq_setnativeclosurename(v, -1, name);
  api->sq_newslot(v, -3, SQFalse);
}

QM_MODULE_EXPORT int QM_CALL SQLoad(HSQUIRRELVM v, const ModuleApiTable* table) {
  api = table;
  pulses = 0;
  ++loads_in_process;
  char line[64];
  snprintf(line, sizeof line, "SQLoad %d", loads_in_process);
  say(line);
  api->sq_pushroottable(v);
  function_add(v, "TmLoads", tm_loads);
  function_add(v, "TmHold", tm_hold);
  function_add(v, "TmFloats", tm_floats);
  function_add(v, "TmSeesSquirrel", tm_sees_squirrel);
  api->sq_pushstring(v, "TmHeld", -1);
  api->sq_newclass(v, SQFalse);
  api->sq_newslot(v, -3, SQFalse);
  /* Leftovers on the stack must not disturb the server. */
  api->sq_pushinteger(v, 99);
  return 0;
}

QM_MODULE_EXPORT int QM_CALL SQPulse(void) {
  if (++pulses == 3) say("pulse 3");
  return 0;
}

QM_MODULE_EXPORT int QM_CALL SQUnload(void) {
  say("SQUnload");
  return 0;
}

QM_MODULE_EXPORT int QM_CALL VcmpPluginInit(void) {
  say("VcmpPluginInit must not run");
  return 0;
}
