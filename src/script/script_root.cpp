// Root-table reads with interned names, straight from the VM's own table.
#include "script/script_root.h"

#include <cstddef>
#include <cstdint>

#include "script/script_bind.h"
#include "sqpcheader.h"
#include "sqvm.h"
#include "sqtable.h"
#include "sqfuncproto.h"
#include "sqclosure.h"

namespace {

// Interned names of events, classes and members (a power of two; at most
// half of it is used, so a probe ends quickly).
constexpr size_t SCRIPT_ROOT_KEYS = 256;

struct ScriptRootKey {
  const char* name;  // null: free slot
  HSQOBJECT key;
};

struct ScriptRootKeys {
  HSQUIRRELVM vm;  // the VM the strings belong to
  size_t count;
  ScriptRootKey slots[SCRIPT_ROOT_KEYS];
};
ScriptRootKeys g_root_keys;

size_t script_root_slot_of(const char* name) {
  uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(name)) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(h >> 40) & (SCRIPT_ROOT_KEYS - 1);
}

// The strings of another VM are only forgotten: that VM is gone.
void script_root_keys_forget() {
  for (ScriptRootKey& k : g_root_keys.slots) k.name = nullptr;
  g_root_keys.count = 0;
  g_root_keys.vm = nullptr;
}

const HSQOBJECT* script_root_key_lookup(HSQUIRRELVM v, const char* name) {
  if (g_root_keys.vm != v) return nullptr;
  for (size_t at = script_root_slot_of(name); g_root_keys.slots[at].name; at = (at + 1) & (SCRIPT_ROOT_KEYS - 1))
    if (g_root_keys.slots[at].name == name) return &g_root_keys.slots[at].key;
  return nullptr;
}

// A raw read of the root table; ASK when it has a delegate.
ScriptRootProbe script_root_read(HSQUIRRELVM v, const HSQOBJECT& key, SQObjectPtr* value) {
  if (sq_type(v->_roottable) != OT_TABLE) return SCRIPT_ROOT_ASK;
  SQTable* root = _table(v->_roottable);
  if (root->_delegate) return SCRIPT_ROOT_ASK;
  return root->Get(static_cast<const SQObjectPtr&>(key), *value) ? SCRIPT_ROOT_FOUND : SCRIPT_ROOT_MISSING;
}

}  // namespace

ScriptRootProbe script_root_find(HSQUIRRELVM v, const char* name, HSQOBJECT* out) {
  const HSQOBJECT* key = script_root_key_lookup(v, name);
  if (!key) return SCRIPT_ROOT_ASK;
  SQObjectPtr value;
  ScriptRootProbe probe = script_root_read(v, *key, &value);
  // The table keeps its own reference: the value lives as long as the slot.
  // Copied field by field: the table has just written them one by one, and
  // one wide read of both would wait for those stores to retire.
  if (probe == SCRIPT_ROOT_FOUND) {
    out->_type = value._type;
    out->_unVal = value._unVal;
  }
  return probe;
}

bool script_root_push(HSQUIRRELVM v, const char* name) {
  if (const HSQOBJECT* key = script_root_key(v, name)) {
    SQObjectPtr value;
    ScriptRootProbe probe = script_root_read(v, *key, &value);
    if (probe == SCRIPT_ROOT_FOUND) v->Push(value);
    if (probe != SCRIPT_ROOT_ASK) return probe == SCRIPT_ROOT_FOUND;
  }
  SQInteger top = sq_gettop(v);
  sq_pushroottable(v);
  sq_pushstring(v, name, -1);
  if (!script_table_get(v, -2)) {
    sq_settop(v, top);
    return false;
  }
  sq_remove(v, -2);
  return true;
}

const HSQOBJECT* script_root_key(HSQUIRRELVM v, const char* name) {
  if (g_root_keys.vm != v) script_root_keys_forget();
  size_t at = script_root_slot_of(name);
  for (; g_root_keys.slots[at].name; at = (at + 1) & (SCRIPT_ROOT_KEYS - 1))
    if (g_root_keys.slots[at].name == name) return &g_root_keys.slots[at].key;
  if (g_root_keys.count >= SCRIPT_ROOT_KEYS / 2) return nullptr;
  ScriptRootKey& k = g_root_keys.slots[at];
  sq_pushstring(v, name, -1);
  sq_getstackobj(v, -1, &k.key);
  sq_addref(v, &k.key);
  sq_pop(v, 1);
  k.name = name;
  g_root_keys.vm = v;
  ++g_root_keys.count;
  return &k.key;
}

void script_root_keys_release(HSQUIRRELVM v) {
  if (g_root_keys.vm != v) return;
  for (ScriptRootKey& k : g_root_keys.slots)
    if (k.name) sq_release(v, &k.key);
  script_root_keys_forget();
}

bool script_closure_is_varargs(const HSQOBJECT& closure) {
  return sq_type(closure) == OT_CLOSURE && _closure(closure)->_function->_varparams;
}
