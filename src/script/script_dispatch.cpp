// Event dispatch: calling a handler whatever parameter count it declares,
// and combining the handlers of several folders that define one event.
#include "script/script_dispatch.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "script/script_bind.h"
#include "script/script_entities.h"
#include "script/script_root.h"
#include "script/script_stack.h"
#include "script/script_vm.h"
#include "server/clock.h"

namespace {

// The failure line is printed at most this often: a handler that throws on
// every movement record must not flood the console.
constexpr int32_t SCRIPT_FAILURE_LINE_MS = 3000;
// Free variables searched for a chained earlier handler.
constexpr SQUnsignedInteger SCRIPT_CHAIN_FREEVARS = 64;
// Declared parameter counts above this are treated as "no arity": nulls are
// never pushed by the thousand.
constexpr SQInteger SCRIPT_ARITY_MAX = 256;

struct ScriptDispatchState {
  std::map<std::string, std::vector<HSQOBJECT>> lists;  // handlers of 2+ folders
  std::map<std::string, HSQOBJECT> dispatchers;         // the native in the root table
  uint32_t failure_line_time;
  bool failure_line_printed;
};
ScriptDispatchState g_dispatch;

bool script_same_object(const HSQOBJECT& a, const HSQOBJECT& b) {
  return a._type == b._type && a._unVal.pRefCounted == b._unVal.pRefCounted;
}

bool script_is_callable_type(SQObjectType t) { return t == OT_CLOSURE || t == OT_NATIVECLOSURE; }

// A script closure declared with "..." takes any number of arguments
// (what its getinfos() reports as a parameter list that ends in "...").
bool script_closure_has_varargs(HSQUIRRELVM v, SQInteger idx) {
  if (sq_gettype(v, idx) != OT_CLOSURE) return false;
  HSQOBJECT closure;
  sq_getstackobj(v, idx, &closure);
  return script_closure_is_varargs(closure);
}

void script_failure_line(SQInteger provided, SQInteger arity) {
  uint32_t now = clock_ms();
  if (g_dispatch.failure_line_printed &&
      static_cast<uint32_t>(now - g_dispatch.failure_line_time) <= static_cast<uint32_t>(SCRIPT_FAILURE_LINE_MS))
    return;
  g_dispatch.failure_line_printed = true;
  g_dispatch.failure_line_time = now;
  printf("SCRIPT: event call failed: providedArgs=%d handlerArity=%d (closureInfo=%s)\n", static_cast<int>(provided),
         static_cast<int>(arity), arity >= 0 ? "ok" : "failed");
  fflush(stdout);
}

// The combined dispatcher: runs every folder's handler of its event in load
// order and folds their answers (any false wins, then any true).
SQInteger script_dispatcher_call(HSQUIRRELVM v) {
  SQInteger top = sq_gettop(v);
  const SQChar* name = nullptr;
  if (top < 2 || SQ_FAILED(sq_getstring(v, top, &name))) return 0;
  auto it = g_dispatch.lists.find(name);
  if (it == g_dispatch.lists.end()) return 0;
  SQInteger n = top - 2;  // arguments after `this`, before the free variable
  std::vector<HSQOBJECT> copy = it->second;
  for (HSQOBJECT& h : copy) sq_addref(v, &h);
  bool any_false = false, any_true = false;
  for (HSQOBJECT& h : copy) {
    if (script_vm() != v) break;
    SQInteger base = sq_gettop(v);
    if (SQ_FAILED(script_stack_reserve(v, n + 4))) break;
    sq_pushobject(v, h);
    for (SQInteger i = 1; i <= n + 1; ++i) sq_push(v, i);
    if (SQ_SUCCEEDED(script_event_call(v, n, true))) {
      SQObjectType t = sq_gettype(v, -1);
      if (t == OT_INTEGER) {
        SQInteger r = 0;
        sq_getinteger(v, -1, &r);
        (r == 0 ? any_false : any_true) = true;
      } else if (t == OT_BOOL) {
        SQBool b = SQFalse;
        sq_getbool(v, -1, &b);
        (b ? any_true : any_false) = true;
      }
    }
    sq_settop(v, base);
  }
  for (HSQOBJECT& h : copy) sq_release(v, &h);
  if (any_false) {
    sq_pushbool(v, SQFalse);
    return 1;
  }
  if (any_true) {
    sq_pushbool(v, SQTrue);
    return 1;
  }
  return 0;
}

void script_root_set(HSQUIRRELVM v, const std::string& name, const HSQOBJECT& value) {
  SQInteger top = sq_gettop(v);
  sq_pushroottable(v);
  sq_pushstring(v, name.c_str(), -1);
  sq_pushobject(v, value);
  sq_newslot(v, -3, SQFalse);
  sq_settop(v, top);
}

void script_root_delete(HSQUIRRELVM v, const std::string& name) {
  SQInteger top = sq_gettop(v);
  sq_pushroottable(v);
  sq_pushstring(v, name.c_str(), -1);
  sq_deleteslot(v, -2, SQFalse);
  sq_settop(v, top);
}

// The root slot holds exactly this object.
bool script_root_holds(HSQUIRRELVM v, const std::string& name, const HSQOBJECT& value) {
  SQInteger top = sq_gettop(v);
  sq_pushroottable(v);
  sq_pushstring(v, name.c_str(), -1);
  bool same = false;
  if (SQ_SUCCEEDED(sq_rawget(v, -2))) {
    HSQOBJECT current;
    sq_getstackobj(v, -1, &current);
    same = script_same_object(current, value);
  }
  sq_settop(v, top);
  return same;
}

HSQOBJECT script_dispatcher_create(HSQUIRRELVM v, const std::string& name) {
  SQInteger top = sq_gettop(v);
  sq_pushstring(v, name.c_str(), -1);
  sq_newclosure(v, script_dispatcher_call, 1);
  sq_setnativeclosurename(v, -1, name.c_str());
  HSQOBJECT dispatcher;
  sq_getstackobj(v, -1, &dispatcher);
  sq_addref(v, &dispatcher);
  sq_settop(v, top);
  return dispatcher;
}

void script_list_drop(HSQUIRRELVM v, const std::string& name) {
  auto list = g_dispatch.lists.find(name);
  if (list != g_dispatch.lists.end()) {
    for (HSQOBJECT& h : list->second) sq_release(v, &h);
    g_dispatch.lists.erase(list);
  }
  auto d = g_dispatch.dispatchers.find(name);
  if (d != g_dispatch.dispatchers.end()) {
    sq_release(v, &d->second);
    g_dispatch.dispatchers.erase(d);
  }
}

// The new closure keeps the old handler as one of its free variables: the
// script chains it itself.
bool script_closure_chains(HSQUIRRELVM v, const HSQOBJECT& closure, const HSQOBJECT& old) {
  if (closure._type != OT_CLOSURE) return false;
  SQInteger top = sq_gettop(v);
  bool found = false;
  if (SQ_SUCCEEDED(script_stack_reserve(v, 3))) {
    sq_pushobject(v, closure);
    for (SQUnsignedInteger i = 0; i < SCRIPT_CHAIN_FREEVARS && !found; ++i) {
      if (!sq_getfreevariable(v, -1, i)) break;
      HSQOBJECT value;
      sq_getstackobj(v, -1, &value);
      found = script_same_object(value, old);
      sq_pop(v, 1);
    }
  }
  sq_settop(v, top);
  return found;
}

const HSQOBJECT* script_snapshot_find(const ScriptHandlerSnapshot& s, const std::string& name) {
  auto it =
      std::lower_bound(s.entries.begin(), s.entries.end(), name,
                       [](const std::pair<std::string, HSQOBJECT>& e, const std::string& n) { return e.first < n; });
  if (it == s.entries.end() || it->first != name) return nullptr;
  return &it->second;
}

}  // namespace

bool script_event_name_is(const char* name) {
  return name[0] == 'o' && name[1] == 'n' && name[2] >= 'A' && name[2] <= 'Z';
}

SQRESULT script_event_call(HSQUIRRELVM v, SQInteger n, bool want_result) {
  SQInteger handler = -(n + 2);
  SQUnsignedInteger params = 0, freevars = 0;
  SQInteger arity = -1;
  if (SQ_SUCCEEDED(sq_getclosureinfo(v, handler, &params, &freevars))) {
    // A native's parameter check is negative for a variable count and reads
    // here as a huge unsigned number: only a plain count is an arity.
    SQInteger p = static_cast<SQInteger>(params);
    if (p >= 2 && p <= SCRIPT_ARITY_MAX) arity = p - 1;
  } else {
    sq_reseterror(v);
  }
  // A closure declared with "..." has no arity. Asking costs a script call,
  // so it is asked only when the counts differ or the call failed: a
  // matching handler runs at the price of the plain call.
  bool varargs_known = false;
  if (arity >= 0 && arity != n) {
    varargs_known = true;
    if (script_closure_has_varargs(v, handler)) arity = -1;
  }

  SQInteger supplied = n;
  if (arity >= 0 && n < arity) {
    if (SQ_SUCCEEDED(script_stack_reserve(v, arity - n))) {
      for (; n < arity; ++n) sq_pushnull(v);
    }
  } else if (arity >= 0 && n > arity && freevars == 0) {
    sq_pop(v, n - arity);
    n = arity;
  }
  SQRESULT r = sq_call(v, n + 1, want_result ? SQTrue : SQFalse, SQTrue);
  if (SQ_FAILED(r)) {
    // A failed call leaves the handler on top of the stack.
    if (arity >= 0 && !varargs_known && script_closure_has_varargs(v, -1)) arity = -1;
    script_failure_line(supplied, arity);
  }
  return r;
}

void script_handlers_snapshot(HSQUIRRELVM v, ScriptHandlerSnapshot* out) {
  out->entries.clear();
  SQInteger top = sq_gettop(v);
  sq_pushroottable(v);
  sq_pushnull(v);
  while (SQ_SUCCEEDED(sq_next(v, -2))) {
    const SQChar* key = nullptr;
    if (sq_gettype(v, -2) == OT_STRING && SQ_SUCCEEDED(sq_getstring(v, -2, &key)) && script_event_name_is(key) &&
        script_is_callable_type(sq_gettype(v, -1))) {
      HSQOBJECT value;
      sq_getstackobj(v, -1, &value);
      sq_addref(v, &value);
      out->entries.emplace_back(key, value);
    }
    sq_pop(v, 2);
  }
  sq_settop(v, top);
  std::sort(out->entries.begin(), out->entries.end(),
            [](const std::pair<std::string, HSQOBJECT>& a, const std::pair<std::string, HSQOBJECT>& b) {
              return a.first < b.first;
            });
}

void script_handlers_snapshot_release(HSQUIRRELVM v, ScriptHandlerSnapshot* snapshot) {
  for (auto& e : snapshot->entries) sq_release(v, &e.second);
  snapshot->entries.clear();
}

void script_handlers_merge(HSQUIRRELVM v, const ScriptHandlerSnapshot& before, const ScriptHandlerSnapshot& after,
                           std::vector<std::pair<std::string, HSQOBJECT>>* handlers) {
  for (const auto& entry : after.entries) {
    const HSQOBJECT* old = script_snapshot_find(before, entry.first);
    if (old && script_same_object(*old, entry.second)) continue;
    HSQOBJECT ref = entry.second;
    sq_addref(v, &ref);
    handlers->emplace_back(entry.first, ref);
  }
  for (const auto& entry : after.entries) {
    const std::string& name = entry.first;
    const HSQOBJECT* old = script_snapshot_find(before, name);
    if (!old || script_same_object(*old, entry.second)) continue;
    HSQOBJECT added = entry.second;
    if (script_closure_chains(v, added, *old)) continue;
    auto d = g_dispatch.dispatchers.find(name);
    if (d == g_dispatch.dispatchers.end() || !script_same_object(d->second, *old)) {
      script_list_drop(v, name);
      HSQOBJECT first = *old;
      sq_addref(v, &first);
      sq_addref(v, &added);
      g_dispatch.lists[name] = {first, added};
      HSQOBJECT dispatcher = script_dispatcher_create(v, name);
      g_dispatch.dispatchers[name] = dispatcher;
      script_root_set(v, name, dispatcher);
      printf("SCRIPT: %s is defined by more than one script - every handler will run\n", name.c_str());
      fflush(stdout);
    } else {
      sq_addref(v, &added);
      g_dispatch.lists[name].push_back(added);
      script_root_set(v, name, d->second);
    }
  }
}

void script_handler_remove(HSQUIRRELVM v, const std::string& name, const HSQOBJECT& closure) {
  auto list = g_dispatch.lists.find(name);
  if (list == g_dispatch.lists.end()) {
    if (script_root_holds(v, name, closure)) script_root_delete(v, name);
    return;
  }
  std::vector<HSQOBJECT>& entries = list->second;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (script_same_object(*it, closure)) {
      HSQOBJECT gone = *it;
      entries.erase(it);
      sq_release(v, &gone);
      break;
    }
  }
  if (entries.size() == 1) {
    script_root_set(v, name, entries[0]);
    script_list_drop(v, name);
  } else if (entries.empty()) {
    script_root_delete(v, name);
    script_list_drop(v, name);
  }
}

void script_handlers_release_all(HSQUIRRELVM v) {
  script_root_keys_release(v);
  for (auto& list : g_dispatch.lists)
    for (HSQOBJECT& h : list.second) sq_release(v, &h);
  for (auto& d : g_dispatch.dispatchers) sq_release(v, &d.second);
  g_dispatch.lists.clear();
  g_dispatch.dispatchers.clear();
}

// --- Raising -----------------------------------------------------------------

ScriptEventRaise::ScriptEventRaise(const char* name) {
  HSQUIRRELVM v = script_vm();
  if (!v) return;
  // Most events have no handler: that answer costs one probe and no stack.
  HSQOBJECT handler;
  ScriptRootProbe probe = script_root_find(v, name, &handler);
  if (probe == SCRIPT_ROOT_MISSING) return;
  top_ = sq_gettop(v);
  // The event may be raised from inside a native call, whose frame has only
  // a few spare slots: the largest event needs its handler, `this`, twelve
  // arguments and the nulls of arity adaptation.
  if (SQ_FAILED(script_stack_reserve(v, 24))) {
    sq_settop(v, top_);
    return;
  }
  if (probe == SCRIPT_ROOT_FOUND)
    sq_pushobject(v, handler);
  else if (!script_root_push(v, name))
    return;
  sq_pushroottable(v);
  vm_ = v;
}

ScriptEventRaise::~ScriptEventRaise() {
  // A handler may have closed the VM (never during a raise today, but the
  // stack of a closed VM must not be touched).
  if (vm_ && script_vm() == vm_) sq_settop(vm_, top_);
}

void ScriptEventRaise::arg_int(int64_t value) {
  sq_pushinteger(vm_, static_cast<SQInteger>(value));
  ++args_;
}
void ScriptEventRaise::arg_float(float value) {
  sq_pushfloat(vm_, static_cast<SQFloat>(value));
  ++args_;
}
void ScriptEventRaise::arg_bool(bool value) {
  sq_pushbool(vm_, value ? SQTrue : SQFalse);
  ++args_;
}
void ScriptEventRaise::arg_string(const char* text) {
  sq_pushstring(vm_, text ? text : "", -1);
  ++args_;
}
void ScriptEventRaise::arg_null() {
  sq_pushnull(vm_);
  ++args_;
}
void ScriptEventRaise::arg_player(int32_t id) { arg_entity(SCRIPT_CLASS_PLAYER.name, id); }
void ScriptEventRaise::arg_player_or_null(int32_t id) {
  if (script_player_connected(id))
    arg_player(id);
  else
    arg_null();
}
void ScriptEventRaise::arg_entity(const char* class_name, int32_t id) {
  // The class is found by its interned name each time, as a by-name lookup
  // would find it.
  if (script_root_push(vm_, class_name))
    script_push_entity_from_class(vm_, id);
  else
    sq_pushnull(vm_);
  ++args_;
}
void ScriptEventRaise::arg_vector(float x, float y, float z) {
  arg_entity("VectorClass", 0);
  if (sq_gettype(vm_, -1) != OT_INSTANCE) return;
  static const char* const names[3] = {"x", "y", "z"};
  const float values[3] = {x, y, z};
  for (int i = 0; i < 3; ++i) {
    const HSQOBJECT* key = script_root_key(vm_, names[i]);
    if (key)
      sq_pushobject(vm_, *key);
    else
      sq_pushstring(vm_, names[i], -1);
    sq_pushfloat(vm_, static_cast<SQFloat>(values[i]));
    if (SQ_FAILED(sq_set(vm_, -3))) {
      sq_reseterror(vm_);
      sq_pop(vm_, 2);
    }
  }
}

bool ScriptEventRaise::call(bool want_result) {
  if (!vm_) return false;
  called_ok_ = SQ_SUCCEEDED(script_event_call(vm_, args_, want_result)) && want_result;
  return called_ok_;
}

bool ScriptEventRaise::result_bool(bool fallback, bool other) const {
  if (!vm_ || !called_ok_ || script_vm() != vm_) return fallback;
  switch (sq_gettype(vm_, -1)) {
    case OT_INTEGER: {
      SQInteger r = 0;
      sq_getinteger(vm_, -1, &r);
      return r != 0;
    }
    case OT_BOOL: {
      SQBool b = SQFalse;
      sq_getbool(vm_, -1, &b);
      return b != SQFalse;
    }
    default:
      return other;
  }
}

void script_failure_line_reset() { g_dispatch.failure_line_printed = false; }
