/*
 * Connects native functions and entity classes to the Squirrel VM and moves values across its
 * stack. Registration fills the root and constant tables and sorts each class's property table;
 * script_entity_get and script_entity_set later search that table by name, so a class must be
 * registered before its properties are used. Entities travel as instances whose user pointer is
 * the id plus one, written by script_push_entity_from_class and undone by script_read_entity. The
 * argument readers report a wrong type through a fallback, false or -1 and raise no script error.
 */
#include "script/script_bind.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "script/script_entities.h"
#include "script/script_hooks.h"
#include "script/script_stack.h"

namespace {

// Needed before anything is pushed: with five values on the stack, -2 is turned into 4 and still
// names the same value after the top moves.
SQInteger script_abs_index(HSQUIRRELVM v, SQInteger idx) { return idx < 0 ? sq_gettop(v) + idx + 1 : idx; }

// A double truncated toward zero and saturated to 64 bits (a plain cast of a
// huge or NaN double is undefined).
int64_t script_double_to_int64(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775807.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}

// Reads a numeric member of an instance; leaves *out when it is missing or
// not a number.
void script_member_number(HSQUIRRELVM v, SQInteger idx, const char* name, double* out) {
  SQInteger top = sq_gettop(v);
  sq_pushstring(v, name, -1);
  if (SQ_SUCCEEDED(sq_get(v, idx))) {
    SQObjectType t = sq_gettype(v, -1);
    if (t == OT_INTEGER || t == OT_FLOAT) {
      SQFloat f = 0;
      sq_getfloat(v, -1, &f);
      *out = f;
    }
  } else {
    sq_reseterror(v);
  }
  sq_settop(v, top);
}

bool script_is_tagged(HSQUIRRELVM v, SQInteger idx, uint32_t tag, SQUserPointer* up) {
  if (sq_gettype(v, idx) != OT_INSTANCE) return false;
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, idx, &p, script_tag_pointer(tag)))) {
    sq_reseterror(v);
    return false;
  }
  if (up) *up = p;
  return true;
}

uint8_t script_colour_component(double d) {
  if (std::isnan(d) || d <= 0.0) return 0;
  if (d >= 255.0) return 255;
  return static_cast<uint8_t>(d);
}

// The target table or class must be on top of the stack; with name and closure pushed it sits at
// -3. It is on top again afterwards, ready for the next slot.
void script_closure_slot(HSQUIRRELVM v, const char* name, SQFUNCTION fn) {
  sq_pushstring(v, name, -1);
  sq_newclosure(v, fn, 0);
  sq_setnativeclosurename(v, -1, name);
  sq_newslot(v, -3, SQFalse);
}

// Every name bound, in order; a name bound again (a second VM start) is not
// listed twice.
std::vector<ScriptBoundName> g_bound;

void script_bound_add(const char* class_name, const char* name) {
  for (const ScriptBoundName& b : g_bound)
    if (strcmp(b.name, name) == 0 && ((!b.class_name && !class_name) ||
                                      (b.class_name && class_name && strcmp(b.class_name, class_name) == 0)))
      return;
  // Only the pointers are kept, so both names must live as long as the list.
  g_bound.push_back({class_name, name});
}

bool script_property_less(const ScriptProperty& a, const ScriptProperty& b) { return strcmp(a.name, b.name) < 0; }

// Entity classes refuse instances made by scripts: Player() or Vehicle()
// would otherwise name whatever entity the user pointer happens to hold.
SQInteger script_entity_constructor(HSQUIRRELVM v) {
  return script_throw(v, "entity instances are handed out by the server's functions and events; they cannot be made");
}

// An instance stores id + 1, so the zero that an instance the server did
// not make holds names no entity.
SQUserPointer script_entity_up(int64_t id) {
  return reinterpret_cast<SQUserPointer>(static_cast<intptr_t>(id + 1));
}

}  // namespace

ScriptStackGuard::ScriptStackGuard(HSQUIRRELVM v, SQInteger slots) : v_(v), top_(sq_gettop(v)), ok_(true) {
  if (SQ_FAILED(script_stack_reserve(v, slots))) {
    sq_reseterror(v);
    ok_ = false;
  }
}

// Everything the guarded scope left on the stack goes, so a result to be returned must be pushed
// after the guard ends.
ScriptStackGuard::~ScriptStackGuard() { sq_settop(v_, top_); }

size_t script_bound_count() { return g_bound.size(); }
ScriptBoundName script_bound_at(size_t index) { return index < g_bound.size() ? g_bound[index] : ScriptBoundName{}; }

SQInteger script_failure_return(HSQUIRRELVM v, ScriptFailure failure) {
  switch (failure) {
    // A native function that returns 0 hands null to the script without pushing anything; the
    // other cases push one value and return 1.
    case SCRIPT_FAIL_NULL: return 0;
    case SCRIPT_FAIL_FALSE: sq_pushbool(v, SQFalse); return 1;
    case SCRIPT_FAIL_TRUE: sq_pushbool(v, SQTrue); return 1;
    case SCRIPT_FAIL_MINUS_ONE: sq_pushinteger(v, -1); return 1;
    case SCRIPT_FAIL_ZERO: sq_pushinteger(v, 0); return 1;
    case SCRIPT_FAIL_ZERO_FLOAT: sq_pushfloat(v, 0.0f); return 1;
    case SCRIPT_FAIL_EMPTY_STRING: sq_pushstring(v, "", 0); return 1;
  }
  return 0;
}

// --- Registration ---------------------------------------------------------------

void script_functions_register(HSQUIRRELVM v, const ScriptFunctionEntry* table, size_t count) {
  SQInteger top = sq_gettop(v);
  sq_pushroottable(v);
  for (size_t i = 0; i < count; ++i) {
    script_closure_slot(v, table[i].name, table[i].function);
    script_bound_add(nullptr, table[i].name);
  }
  sq_settop(v, top);
}

void script_constants_table_register(HSQUIRRELVM v, const ScriptConstantEntry* table, size_t count) {
  SQInteger top = sq_gettop(v);
  // Squirrel resolves constants while it compiles, so they must be registered before the scripts
  // that use them are compiled.
  sq_pushconsttable(v);
  for (size_t i = 0; i < count; ++i) {
    sq_pushstring(v, table[i].name, -1);
    sq_pushinteger(v, table[i].value);
    sq_newslot(v, -3, SQFalse);
  }
  sq_settop(v, top);
}

// After sorting, equal names stand next to each other, so one pass over neighbours finds a
// duplicate. The table is left sorted even when the result is false.
bool script_properties_sort(ScriptProperty* table, size_t count, const char** duplicate) {
  std::sort(table, table + count, script_property_less);
  for (size_t i = 1; i < count; ++i) {
    if (strcmp(table[i - 1].name, table[i].name) == 0) {
      if (duplicate) *duplicate = table[i].name;
      return false;
    }
  }
  return true;
}

// Binary search, valid only on a table that script_properties_sort has ordered. high is exclusive:
// with five entries the first probe is 2, and a name that sorts later moves low to 3. An empty
// table gives null at once.
const ScriptProperty* script_property_find(const ScriptProperty* table, size_t count, const char* name) {
  size_t low = 0, high = count;
  while (low < high) {
    size_t mid = low + (high - low) / 2;
    int c = strcmp(table[mid].name, name);
    if (c == 0) return &table[mid];
    if (c < 0)
      low = mid + 1;
    else
      high = mid;
  }
  return nullptr;
}

void script_entity_class_register(HSQUIRRELVM v, const ScriptEntityClass& cls, SQFUNCTION get, SQFUNCTION set) {
  const char* duplicate = nullptr;
  if (!script_properties_sort(cls.properties, cls.property_count, &duplicate)) {
    // A programming error in a family table; every start would show it.
    fprintf(stderr, "SCRIPT: %s names the property %s twice\n", cls.name, duplicate);
    abort();
  }
  for (size_t i = 0; i < cls.method_count; ++i) {
    for (size_t j = i + 1; j < cls.method_count; ++j) {
      if (strcmp(cls.methods[i].name, cls.methods[j].name) != 0) continue;
      fprintf(stderr, "SCRIPT: %s names the method %s twice\n", cls.name, cls.methods[i].name);
      abort();
    }
  }
  SQInteger top = sq_gettop(v);
  sq_pushroottable(v);
  sq_pushstring(v, cls.name, -1);
  sq_newclass(v, SQFalse);
  if (cls.element_data) script_element_methods_register(v);
  script_closure_slot(v, "constructor", script_entity_constructor);
  script_closure_slot(v, "_get", get);
  script_closure_slot(v, "_set", set);
  for (size_t i = 0; i < cls.method_count; ++i) {
    script_closure_slot(v, cls.methods[i].name, cls.methods[i].function);
    script_bound_add(cls.name, cls.methods[i].name);
  }
  // This tag is what script_is_tagged compares, so the readers recognise instances of the class by
  // it and not by its name.
  sq_settypetag(v, -1, script_tag_pointer(cls.tag));
  sq_newslot(v, -3, SQFalse);
  sq_settop(v, top);
}

void script_entity_class_register(HSQUIRRELVM v, const ScriptEntityClass& cls) {
  script_entity_class_register(v, cls, cls.get, cls.set);
}

namespace {

// The value a property reads for an id that names no live entity.
SQInteger script_neutral_push(HSQUIRRELVM v, ScriptNeutral neutral, SQInteger (*get)(HSQUIRRELVM, int32_t), int64_t id) {
  switch (neutral) {
    case SCRIPT_NEUTRAL_NULL: sq_pushnull(v); return 1;
    case SCRIPT_NEUTRAL_ZERO: sq_pushinteger(v, 0); return 1;
    case SCRIPT_NEUTRAL_FLOAT: sq_pushfloat(v, 0.0f); return 1;
    case SCRIPT_NEUTRAL_FALSE: sq_pushbool(v, SQFalse); return 1;
    case SCRIPT_NEUTRAL_VECTOR: script_push_vector(v, 0.0f, 0.0f, 0.0f); return 1;
    // A property that needs nothing but the id still answers for a dead entity. Its getter runs
    // with no entity behind it, so a getter marked this way must not touch the record.
    case SCRIPT_NEUTRAL_ID:
      // Instances only ever hold ids the server handed out (32-bit).
      if (id > INT32_MAX) break;
      return get(v, static_cast<int32_t>(id));
  }
  sq_pushnull(v);
  return 1;
}

}  // namespace

// The instance is at index 1 and the property name at 2. A foreign instance, an unknown name and a
// property without a getter all read as null, not as an error. A dead entity is answered by
// script_neutral_push, a live one by the property's getter.
SQInteger script_entity_get(HSQUIRRELVM v, const ScriptEntityClass& cls) {
  int64_t id = script_read_entity(v, 1, cls.tag);
  const SQChar* key = nullptr;
  if (id < 0 || sq_gettype(v, 2) != OT_STRING || SQ_FAILED(sq_getstring(v, 2, &key))) {
    sq_pushnull(v);
    return 1;
  }
  const ScriptProperty* p = script_property_find(cls.properties, cls.property_count, key);
  if (!p || !p->get) {
    sq_pushnull(v);
    return 1;
  }
  if (!cls.exists(id)) return script_neutral_push(v, p->neutral, p->get, id);
  return p->get(v, static_cast<int32_t>(id));
}

// Refusals are silent: a dead entity, an unknown name or a property without a setter changes
// nothing. The setters rely on the existence check made here, and find the assigned value at index
// 3.
SQInteger script_entity_set(HSQUIRRELVM v, const ScriptEntityClass& cls) {
  int64_t id = script_read_entity(v, 1, cls.tag);
  const SQChar* key = nullptr;
  if (id < 0 || sq_gettype(v, 2) != OT_STRING || SQ_FAILED(sq_getstring(v, 2, &key)) || !cls.exists(id)) return 0;
  if (sq_gettop(v) < 3) return 0;
  const ScriptProperty* p = script_property_find(cls.properties, cls.property_count, key);
  if (p && p->set) p->set(v, static_cast<int32_t>(id), 3);
  return 0;
}

// --- Arguments --------------------------------------------------------------------

bool script_arg_present(HSQUIRRELVM v, SQInteger idx) { return idx >= 1 && idx <= sq_gettop(v); }

bool script_arg_is_number(HSQUIRRELVM v, SQInteger idx) {
  if (!script_arg_present(v, idx)) return false;
  SQObjectType t = sq_gettype(v, idx);
  return t == OT_INTEGER || t == OT_FLOAT;
}

// Only integers and floats are taken; a bool or a numeric string is refused and *out keeps its
// value. A float goes through script_double_to_int64: 2.9 gives 2, -2.9 gives -2 and NaN gives 0.
bool script_arg_integer(HSQUIRRELVM v, SQInteger idx, int64_t* out) {
  if (!script_arg_present(v, idx)) return false;
  SQObjectType t = sq_gettype(v, idx);
  if (t == OT_INTEGER) {
    SQInteger i = 0;
    sq_getinteger(v, idx, &i);
    *out = i;
    return true;
  }
  if (t == OT_FLOAT) {
    SQFloat f = 0;
    sq_getfloat(v, idx, &f);
    *out = script_double_to_int64(f);
    return true;
  }
  return false;
}

int64_t script_arg_int64(HSQUIRRELVM v, SQInteger idx, int64_t fallback) {
  int64_t value = fallback;
  script_arg_integer(v, idx, &value);
  return value;
}

// Wraps where script_arg_int32 saturates: 4294967295 gives -1 here and 2147483647 there.
int32_t script_arg_low32(HSQUIRRELVM v, SQInteger idx, int32_t fallback) {
  int64_t value = 0;
  if (!script_arg_integer(v, idx, &value)) return fallback;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value) & 0xFFFFFFFFu));
}

// low and high must fit in 32 bits, as the result is narrowed after clamping.
int32_t script_arg_clamped(HSQUIRRELVM v, SQInteger idx, int64_t low, int64_t high, int32_t fallback) {
  int64_t value = 0;
  if (!script_arg_integer(v, idx, &value)) return fallback;
  if (value < low) value = low;
  if (value > high) value = high;
  return static_cast<int32_t>(value);
}

int32_t script_arg_int32(HSQUIRRELVM v, SQInteger idx, int32_t fallback) {
  return script_arg_clamped(v, idx, INT32_MIN, INT32_MAX, fallback);
}

uint32_t script_arg_bits32(HSQUIRRELVM v, SQInteger idx, uint32_t fallback) {
  int64_t value = 0;
  if (!script_arg_integer(v, idx, &value)) return fallback;
  return static_cast<uint32_t>(static_cast<uint64_t>(value) & 0xFFFFFFFFu);
}

// Integers pass through SQFloat too, so where that is a 32-bit float 16777217 arrives as 16777216.
// NaN and infinity are passed on for the caller to judge.
bool script_arg_number(HSQUIRRELVM v, SQInteger idx, double* out) {
  if (!script_arg_is_number(v, idx)) return false;
  SQFloat f = 0;
  sq_getfloat(v, idx, &f);
  *out = f;
  return true;
}

double script_arg_double(HSQUIRRELVM v, SQInteger idx, double fallback) {
  double value = fallback;
  script_arg_number(v, idx, &value);
  return value;
}

float script_arg_float(HSQUIRRELVM v, SQInteger idx, float fallback) {
  double value = 0;
  if (!script_arg_number(v, idx, &value)) return fallback;
  return static_cast<float>(value);
}

bool script_arg_bool(HSQUIRRELVM v, SQInteger idx, bool fallback) {
  if (!script_arg_present(v, idx) || sq_gettype(v, idx) != OT_BOOL) return fallback;
  SQBool b = SQFalse;
  sq_getbool(v, idx, &b);
  return b != SQFalse;
}

// The pointer leads into the VM's own string, so copy the text if it must outlast the value on the
// stack.
const char* script_arg_string(HSQUIRRELVM v, SQInteger idx, const char* fallback) {
  if (!script_arg_present(v, idx) || sq_gettype(v, idx) != OT_STRING) return fallback;
  const SQChar* s = nullptr;
  if (SQ_FAILED(sq_getstring(v, idx, &s))) return fallback;
  return s;
}

// Tells the id without asking whether the entity still exists. An instance with a null user
// pointer comes out as -1, the same as a wrong type.
int64_t script_read_entity(HSQUIRRELVM v, SQInteger idx, uint32_t tag) {
  if (!script_arg_present(v, idx)) return -1;
  SQUserPointer up = nullptr;
  if (!script_is_tagged(v, idx, tag, &up)) return -1;
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(up)) - 1;
}

int32_t script_arg_entity(HSQUIRRELVM v, SQInteger idx, const ScriptEntityClass& cls) {
  int64_t id = script_read_entity(v, idx, cls.tag);
  if (id < 0 || !cls.exists(id)) return -1;
  return static_cast<int32_t>(id);
}

int32_t script_arg_player(HSQUIRRELVM v, SQInteger idx) { return script_arg_entity(v, idx, SCRIPT_CLASS_PLAYER); }

int32_t script_arg_player_or_id(HSQUIRRELVM v, SQInteger idx) {
  // Only a true integer counts as an id: a float such as 3.0 falls through to the instance check
  // and gives -1.
  if (script_arg_present(v, idx) && sq_gettype(v, idx) == OT_INTEGER) {
    int64_t id = script_arg_int64(v, idx, -1);
    return script_player_exists(id) ? static_cast<int32_t>(id) : -1;
  }
  return script_arg_player(v, idx);
}

int32_t script_arg_vehicle(HSQUIRRELVM v, SQInteger idx) { return script_arg_entity(v, idx, SCRIPT_CLASS_VEHICLE); }

bool script_read_vector(HSQUIRRELVM v, SQInteger idx, ScriptVector* out) {
  if (!script_arg_present(v, idx)) return false;
  idx = script_abs_index(v, idx);
  if (!script_is_tagged(v, idx, SCRIPT_TAG_VECTOR, nullptr)) return false;
  // Starts from the caller's values, so a member that is missing or not a number keeps what *out
  // held. Callers choose the default that way: zeros in read_vector_finite, NAN in arg_corner.
  double x = out->x, y = out->y, z = out->z;
  script_member_number(v, idx, "x", &x);
  script_member_number(v, idx, "y", &y);
  script_member_number(v, idx, "z", &z);
  out->x = static_cast<float>(x);
  out->y = static_cast<float>(y);
  out->z = static_cast<float>(z);
  return true;
}

// used tells how many arguments were taken, 1 for a Vector and 3 for numbers. All three numbers
// are checked before any is stored, so false leaves *out as it was.
bool script_arg_position(HSQUIRRELVM v, SQInteger idx, ScriptVector* out, SQInteger* used) {
  ScriptVector vec = {0.0f, 0.0f, 0.0f};
  if (script_read_vector(v, idx, &vec)) {
    *out = vec;
    if (used) *used = 1;
    return true;
  }
  if (script_arg_is_number(v, idx) && script_arg_is_number(v, idx + 1) && script_arg_is_number(v, idx + 2)) {
    out->x = script_arg_float(v, idx, 0.0f);
    out->y = script_arg_float(v, idx + 1, 0.0f);
    out->z = script_arg_float(v, idx + 2, 0.0f);
    if (used) *used = 3;
    return true;
  }
  return false;
}

bool script_read_colour(HSQUIRRELVM v, SQInteger idx, ScriptColour* out) {
  if (!script_arg_present(v, idx)) return false;
  idx = script_abs_index(v, idx);
  if (!script_is_tagged(v, idx, SCRIPT_TAG_COLOUR, nullptr)) return false;
  // These are the values for missing members, so a colour without an alpha gets 128.
  double r = 0, g = 0, b = 0, a = 128;
  script_member_number(v, idx, "r", &r);
  script_member_number(v, idx, "g", &g);
  script_member_number(v, idx, "b", &b);
  script_member_number(v, idx, "a", &a);
  out->r = script_colour_component(r);
  out->g = script_colour_component(g);
  out->b = script_colour_component(b);
  out->a = script_colour_component(a);
  return true;
}

bool script_arg_colour(HSQUIRRELVM v, SQInteger idx, ScriptColour* out) {
  if (script_read_colour(v, idx, out)) return true;
  if (script_arg_present(v, idx) && sq_gettype(v, idx) == OT_INTEGER) {
    // 0xFF8000 gives 255, 128, 0 with alpha 255; bits above the low 24 are ignored.
    // arg_zone_colour keeps all 32 bits of an integer instead.
    uint32_t rgb = script_arg_bits32(v, idx, 0);
    out->r = static_cast<uint8_t>(rgb >> 16);
    out->g = static_cast<uint8_t>(rgb >> 8);
    out->b = static_cast<uint8_t>(rgb);
    out->a = 255;
    return true;
  }
  return false;
}

// --- Pushing ------------------------------------------------------------------------

void script_push_entity(HSQUIRRELVM v, const char* class_name, int64_t id) {
  SQInteger top = sq_gettop(v);
  sq_pushroottable(v);
  sq_pushstring(v, class_name, -1);
  // The lookup replaces the name with the class. On failure the stack is wound back and a null
  // pushed, so one value is left either way.
  if (!script_table_get(v, -2)) {
    sq_settop(v, top);
    sq_pushnull(v);
    return;
  }
  sq_remove(v, -2);  // the root table
  script_push_entity_from_class(v, id);
}

void script_push_entity_from_class(HSQUIRRELVM v, int64_t id) {
  // The height without the class that the caller left on top: the class is used up, and an
  // instance or null takes its place.
  SQInteger top = sq_gettop(v) - 1;
  // sq_createinstance does not run the constructor, so instances can be made here although
  // script_entity_constructor throws.
  if (sq_gettype(v, -1) != OT_CLASS || SQ_FAILED(sq_createinstance(v, -1))) {
    sq_reseterror(v);
    sq_settop(v, top);
    sq_pushnull(v);
    return;
  }
  sq_setinstanceup(v, -1, script_entity_up(id));
  sq_remove(v, -2);  // the class
}

void script_push_player(HSQUIRRELVM v, int32_t id) { script_push_entity(v, SCRIPT_CLASS_PLAYER.name, id); }

void script_push_player_or_null(HSQUIRRELVM v, int32_t id) {
  if (!script_player_connected(id)) {
    sq_pushnull(v);
    return;
  }
  script_push_player(v, id);
}

void script_push_vehicle(HSQUIRRELVM v, int32_t id) { script_push_entity(v, SCRIPT_CLASS_VEHICLE.name, id); }

void script_push_vector(HSQUIRRELVM v, float x, float y, float z) {
  script_push_entity(v, "VectorClass", 0);
  if (sq_gettype(v, -1) != OT_INSTANCE) return;
  const char* names[3] = {"x", "y", "z"};
  const float values[3] = {x, y, z};
  for (int i = 0; i < 3; ++i) {
    sq_pushstring(v, names[i], -1);
    sq_pushfloat(v, static_cast<SQFloat>(values[i]));
    if (SQ_FAILED(sq_set(v, -3))) {
      sq_reseterror(v);
      // A failed sq_set leaves the key and value on the stack; both must go so that the instance
      // is on top again for the next member.
      sq_pop(v, 2);
    }
  }
}

void script_push_colour(HSQUIRRELVM v, int32_t r, int32_t g, int32_t b, int32_t a) {
  script_push_entity(v, "ColourClass", 0);
  if (sq_gettype(v, -1) != OT_INSTANCE) return;
  const char* names[4] = {"r", "g", "b", "a"};
  const int32_t values[4] = {r, g, b, a};
  for (int i = 0; i < 4; ++i) {
    sq_pushstring(v, names[i], -1);
    sq_pushfloat(v, static_cast<SQFloat>(values[i]));
    if (SQ_FAILED(sq_set(v, -3))) {
      sq_reseterror(v);
      sq_pop(v, 2);
    }
  }
}

// The key is on top on entry. On true the value has taken its place; on false the key is gone as
// well. The table's own slots are tried first, then its delegate.
bool script_table_get(HSQUIRRELVM v, SQInteger idx) {
  idx = script_abs_index(v, idx);
  sq_push(v, -1);  // the key, kept for the delegate lookup
  if (SQ_SUCCEEDED(sq_rawget(v, idx))) {
    sq_remove(v, -2);
    return true;
  }
  sq_getdelegate(v, idx);
  bool delegated = sq_gettype(v, -1) != OT_NULL;
  sq_pop(v, 1);
  if (delegated && SQ_SUCCEEDED(sq_get(v, idx))) return true;
  // sq_get has already popped the key when it fails; without a delegate it was not called, and the
  // key is still there.
  if (!delegated) sq_pop(v, 1);
  sq_reseterror(v);
  return false;
}

// sq_throwerror returns the error code, so a native function must return this result for the
// script to see the error.
SQInteger script_throw(HSQUIRRELVM v, const char* message) { return sq_throwerror(v, message); }
