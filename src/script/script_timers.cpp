// Script timers: NewTimer and the Timer class. The script tick runs the due
// timers on the main thread; a timer's function is called through the event
// call, so its arguments are adapted to what the function declares.
#include <cstdio>
#include <cstring>

#include "script/script_dispatch.h"
#include "script/script_folders.h"
#include "script/script_hooks.h"
#include "script/script_stack.h"
#include "script/script_stores.h"
#include "script/script_vm.h"
#include "server/clock.h"

namespace {

constexpr size_t SCRIPT_TIMER_NAME_MAX = 63;

struct ScriptTimer {
  bool active;
  bool paused;
  int32_t repeat;  // remaining runs; 0 runs until deleted
  int32_t interval;
  uint32_t last_run;
  char function[SCRIPT_TIMER_NAME_MAX + 1];  // used when there is no closure
  bool has_closure;
  HSQOBJECT closure;
  int32_t arg_count;
  HSQOBJECT args[SCRIPT_TIMER_ARGS_MAX];
  int16_t owner;
  // Counts the slot's uses, so a run can tell whether its callback freed
  // the timer (and perhaps a new one took the slot).
  uint32_t generation;
};

ScriptTimer g_timers[SCRIPT_TIMERS_MAX];
uint32_t (*g_timer_clock)() = clock_ms;

uint32_t script_timer_now() { return g_timer_clock(); }

bool script_timer_slot(int64_t id) { return id >= 0 && id < SCRIPT_TIMERS_MAX; }

// A Timer instance holds a handle of the slot and the slot's use count, so
// an instance kept after its timer ran out (a single-run timer frees itself)
// does not stop or change the next timer that takes the slot.
constexpr int32_t TIMER_HANDLE_USES = 1 << 23;  // handles stay below 2^30

int32_t script_timer_handle(int32_t slot) {
  return static_cast<int32_t>(g_timers[slot].generation % TIMER_HANDLE_USES) * SCRIPT_TIMERS_MAX + slot;
}

// The live timer the handle names, null for one that is gone.
ScriptTimer* script_timer_of(int32_t handle) {
  ScriptTimer* t = &g_timers[handle % SCRIPT_TIMERS_MAX];
  uint32_t uses = static_cast<uint32_t>(handle / SCRIPT_TIMERS_MAX);
  return t->active && t->generation % TIMER_HANDLE_USES == uses ? t : nullptr;
}

// The class accepts every handle: a deleted timer still answers Active
// (false) and Elapsed (0).
bool script_timer_exists(int64_t id) {
  return id >= 0 && id < static_cast<int64_t>(TIMER_HANDLE_USES) * SCRIPT_TIMERS_MAX;
}

void script_timer_release(HSQUIRRELVM v, ScriptTimer* t) {
  if (v) {
    if (t->has_closure) sq_release(v, &t->closure);
    for (int32_t i = 0; i < t->arg_count; ++i) sq_release(v, &t->args[i]);
  }
  uint32_t generation = t->generation + 1;
  memset(t, 0, sizeof *t);
  t->generation = generation;
}

// Interval and count come as 64-bit script integers: clamped, not narrowed,
// so 2^31 does not turn into a negative interval that fires every tick.
int32_t script_timer_clamp(HSQUIRRELVM v, SQInteger idx, int32_t fallback) {
  return script_arg_clamped(v, idx, 0, INT32_MAX, fallback);
}

SQInteger sq_NewTimer(HSQUIRRELVM v) {
  int16_t owner = script_folder_of_caller(v);
  SQObjectType kind = sq_gettype(v, 2);
  const char* name = nullptr;
  if (kind == OT_STRING) {
    name = script_arg_string(v, 2, "");
    // A cut name would call another function.
    if (strlen(name) > SCRIPT_TIMER_NAME_MAX) {
      sq_pushnull(v);
      return 1;
    }
  } else if (kind != OT_CLOSURE && kind != OT_NATIVECLOSURE) {
    sq_pushnull(v);
    return 1;
  }
  int32_t slot = -1;
  for (int32_t i = 0; i < SCRIPT_TIMERS_MAX && slot < 0; ++i)
    if (!g_timers[i].active) slot = i;
  if (slot < 0) {
    printf("SCRIPT: Max timers (%d) reached\n", SCRIPT_TIMERS_MAX);
    fflush(stdout);
    sq_pushnull(v);
    return 1;
  }
  ScriptTimer* t = &g_timers[slot];
  uint32_t generation = t->generation;
  memset(t, 0, sizeof *t);
  t->generation = generation + 1;
  t->active = true;
  t->interval = script_timer_clamp(v, 3, 1000);
  t->repeat = script_timer_clamp(v, 4, 1);
  t->last_run = script_timer_now();
  t->owner = owner > 0 ? owner : 0;
  if (name) {
    snprintf(t->function, sizeof t->function, "%s", name);
  } else {
    sq_resetobject(&t->closure);
    sq_getstackobj(v, 2, &t->closure);
    sq_addref(v, &t->closure);
    t->has_closure = true;
  }
  SQInteger top = sq_gettop(v);
  for (SQInteger idx = 5; idx <= top && t->arg_count < SCRIPT_TIMER_ARGS_MAX; ++idx) {
    HSQOBJECT* arg = &t->args[t->arg_count++];
    sq_resetobject(arg);
    sq_getstackobj(v, idx, arg);
    sq_addref(v, arg);
  }
  script_push_entity(v, SCRIPT_CLASS_TIMER.name, script_timer_handle(slot));
  return 1;
}

// Pushes the timer's function; false when a named function is not there.
bool script_timer_push_function(HSQUIRRELVM v, const ScriptTimer& t) {
  if (t.has_closure) {
    sq_pushobject(v, t.closure);
    return true;
  }
  SQInteger top = sq_gettop(v);
  sq_pushroottable(v);
  sq_pushstring(v, t.function, -1);
  if (!script_table_get(v, -2)) {
    sq_settop(v, top);
    return false;
  }
  sq_remove(v, -2);
  return true;
}

void script_timer_run(HSQUIRRELVM v, int32_t slot) {
  ScriptTimer* t = &g_timers[slot];
  uint32_t generation = t->generation;
  SQInteger top = sq_gettop(v);
  if (SQ_SUCCEEDED(script_stack_reserve(v, SCRIPT_TIMER_ARGS_MAX + 4)) && script_timer_push_function(v, *t)) {
    sq_pushroottable(v);
    // Copied first: the callback may delete this timer, which releases them.
    int32_t n = t->arg_count;
    HSQOBJECT args[SCRIPT_TIMER_ARGS_MAX];
    for (int32_t i = 0; i < n; ++i) {
      args[i] = t->args[i];
      sq_pushobject(v, args[i]);
    }
    script_event_call(v, n, false);
  }
  if (script_vm() == v) sq_settop(v, top);
  // The callback freed the timer (and maybe another took the slot).
  if (t->generation != generation || !t->active) return;
  if (t->repeat > 0 && --t->repeat == 0) script_timer_release(script_vm(), t);
}

// --- The Timer class.
SQInteger pget_Elapsed(HSQUIRRELVM v, int32_t id) {
  const ScriptTimer* t = script_timer_of(id);
  sq_pushinteger(v, t ? clock_diff(script_timer_now(), t->last_run) : 0);
  return 1;
}
SQInteger pget_Interval(HSQUIRRELVM v, int32_t id) {
  const ScriptTimer* t = script_timer_of(id);
  sq_pushinteger(v, t ? t->interval : 0);
  return 1;
}
void pset_Interval(HSQUIRRELVM v, int32_t id, SQInteger value) {
  ScriptTimer* t = script_timer_of(id);
  if (!t || !script_arg_is_number(v, value)) return;
  t->interval = script_timer_clamp(v, value, t->interval);
}
SQInteger pget_Paused(HSQUIRRELVM v, int32_t id) {
  const ScriptTimer* t = script_timer_of(id);
  sq_pushbool(v, t && t->paused);
  return 1;
}
SQInteger pget_Active(HSQUIRRELVM v, int32_t id) {
  sq_pushbool(v, script_timer_of(id) != nullptr);
  return 1;
}

SQInteger mth_Delete(HSQUIRRELVM v, int32_t id) {
  if (ScriptTimer* t = script_timer_of(id)) script_timer_release(v, t);
  sq_pushnull(v);
  return 1;
}
SQInteger mth_Stop(HSQUIRRELVM v, int32_t id) {
  if (ScriptTimer* t = script_timer_of(id)) t->paused = true;
  sq_pushnull(v);
  return 1;
}
SQInteger mth_Start(HSQUIRRELVM v, int32_t id) {
  if (ScriptTimer* t = script_timer_of(id)) {
    t->paused = false;
    t->last_run = script_timer_now();
  }
  sq_pushnull(v);
  return 1;
}
SQInteger mth_Reset(HSQUIRRELVM v, int32_t id) {
  if (ScriptTimer* t = script_timer_of(id)) t->last_run = script_timer_now();
  sq_pushnull(v);
  return 1;
}

ScriptProperty TIMER_PROPERTIES[] = {
    SCRIPT_PROP_GET(Elapsed),
    SCRIPT_PROP(Interval),
    SCRIPT_PROP_GET(Paused),
    SCRIPT_PROP_GET(Active),
};
#define TIMER_METHOD(name) SCRIPT_METHOD(SCRIPT_TAG_TIMER, script_timer_exists, name, SCRIPT_FAIL_NULL)
const ScriptMethodEntry TIMER_METHODS[] = {
    TIMER_METHOD(Delete),
    TIMER_METHOD(Stop),
    TIMER_METHOD(Start),
    TIMER_METHOD(Reset),
};

const ScriptFunctionEntry TIMER_FUNCTIONS[] = {
    SCRIPT_FN(NewTimer),
};

}  // namespace

const ScriptEntityClass SCRIPT_CLASS_TIMER = SCRIPT_ENTITY_CLASS(TIMER, "TimerClass", "Timer", SCRIPT_TAG_TIMER,
                                                                 script_timer_exists, TIMER_PROPERTIES,
                                                                 TIMER_METHODS, false);

void script_timer_functions_register(HSQUIRRELVM v) {
  script_functions_register(v, TIMER_FUNCTIONS, SCRIPT_COUNT(TIMER_FUNCTIONS));
}

void script_timers_clock_set(uint32_t (*clock)()) { g_timer_clock = clock ? clock : clock_ms; }

void script_timers_run_at(uint32_t now) {
  HSQUIRRELVM v = script_vm();
  if (!v) return;
  for (int32_t i = 0; i < SCRIPT_TIMERS_MAX; ++i) {
    ScriptTimer* t = &g_timers[i];
    if (!t->active || t->paused) continue;
    if (clock_diff(now, t->last_run) < t->interval) continue;
    // No catching up: a late timer runs once and starts its interval anew.
    t->last_run = now;
    script_timer_run(v, i);
    if (script_vm() != v) return;
  }
}

void script_timers_run_due() { script_timers_run_at(script_timer_now()); }

bool script_timer_active(int64_t id) { return script_timer_slot(id) && g_timers[id].active; }

void script_timers_in_use(bool out[SCRIPT_TIMERS_MAX]) {
  for (int32_t i = 0; i < SCRIPT_TIMERS_MAX; ++i) out[i] = g_timers[i].active;
}

void script_timer_free(int32_t id) {
  if (script_timer_active(id)) script_timer_release(script_vm(), &g_timers[id]);
}

void script_timers_free_named(const std::vector<std::string>& names) {
  for (int32_t i = 0; i < SCRIPT_TIMERS_MAX; ++i) {
    const ScriptTimer& t = g_timers[i];
    if (!t.active || t.has_closure) continue;
    for (const std::string& name : names)
      if (name == t.function) {
        script_timer_free(i);
        break;
      }
  }
}

void script_timers_free_owner(int16_t owner) {
  if (owner <= 0) return;
  for (int32_t i = 0; i < SCRIPT_TIMERS_MAX; ++i)
    if (g_timers[i].active && g_timers[i].owner == owner) script_timer_free(i);
}

void script_timers_free_all() {
  HSQUIRRELVM v = script_vm();
  for (ScriptTimer& t : g_timers)
    if (t.active) script_timer_release(v, &t);
}
