// The binding framework every script function and class is written against.
//
// Rules applied once, here, so that a binding only fetches its arguments,
// calls the world_/net_ function and pushes the result:
//   - `this` is at stack index 1, the first argument at index 2 (also for
//     global functions, whose `this` is the root table);
//   - a missing argument, or one of another type, leaves the binding's
//     default; integers are accepted where floats are wanted and floats
//     (truncated toward zero) where integers are wanted;
//   - script integers are 64-bit; one reader per kind of integer:
//       ids, indexes, counts, sizes, worlds: script_arg_int64 and a range
//         check as 64-bit values before narrowing (2^32 + 5 must not find
//         entity 5), or script_arg_clamped where the binding clamps;
//       plain numbers stored in 32 bits (score, skin, model, money in whole
//         units): script_arg_int32, saturated to the 32-bit range;
//       colours, bit masks and the 32-bit "none" markers (-1): the low 32
//         bits, script_arg_bits32 / script_arg_low32, so 0xFFFFFFFF is -1 as
//         it was for 32-bit scripts;
//   - entity arguments are instances of the tagged entity classes; they are
//     checked against the pools on every use (script_arg_entity);
//   - bindings do not raise script errors except where their family names
//     one (script_throw);
//   - room on the VM stack: a native gets only a few free slots. Every native
//     that pushes in a loop or recursively (printers, array and table
//     builders, XML walks, element data) opens a ScriptStackGuard first,
//     which reserves the slots and puts the stack top back on exit. Never
//     call sq_reservestack directly: it leaves the captured locals of running
//     closures behind when it moves the stack (script_stack_reserve does
//     not).
//
// Global functions. A binding is a SQFUNCTION named sq_<ScriptName>; a family
// registers its functions from one table built with SCRIPT_FN, so the name
// the scripts see and the C++ function cannot drift apart:
//
//   static SQInteger sq_GetPlayerCount(HSQUIRRELVM v) { ... }
//   static const ScriptFunctionEntry FUNCTIONS[] = {
//       SCRIPT_FN(GetPlayerCount),
//       SCRIPT_FN_ALIAS("GetPlayers", GetPlayerCount),
//   };
//   script_functions_register(v, FUNCTIONS, SCRIPT_COUNT(FUNCTIONS));
//
// The families are registered in one ordered list (script_vm.cpp), so the
// order in which names are bound, and which of two equal names wins, is
// written down in one place.
//
// Entity classes. Each family's file defines its class record with its own
// property table and method table; the checks every member shares live here:
//
//   static SQInteger pget_Health(HSQUIRRELVM v, int32_t id) { ...push...; return 1; }
//   static void pset_Health(HSQUIRRELVM v, int32_t id, SQInteger value) { ... }
//   static ScriptProperty PROPERTIES[] = {
//       SCRIPT_PROP(Health),              // pget_Health, pset_Health
//       SCRIPT_PROP_GET(ID),              // read-only
//       SCRIPT_PROP_ALIAS("Color", Colour),
//   };
//   static SQInteger mth_Spawn(HSQUIRRELVM v, int32_t id) { ... }   // id is valid
//   #define PLAYER_METHOD(name, fail) SCRIPT_METHOD(SCRIPT_TAG_PLAYER, script_player_exists, name, fail)
//   static const ScriptMethodEntry METHODS[] = {
//       PLAYER_METHOD(Spawn, SCRIPT_FAIL_NULL),
//       PLAYER_METHOD(CheckFileHash, SCRIPT_FAIL_FALSE),
//   };
//   extern const ScriptEntityClass SCRIPT_CLASS_PLAYER;
//   const ScriptEntityClass SCRIPT_CLASS_PLAYER = SCRIPT_ENTITY_CLASS(
//       PLAYER, "PlayerClass", "Player", SCRIPT_TAG_PLAYER, script_player_exists, PROPERTIES, METHODS, true);
//
// A family takes its class over by moving the record out of
// script_entities.cpp into its own file (the registration order stays in
// script_classes.cpp). A family split over several files declares its
// setters and method table in an internal header (fn_player_internal.h).
//
// A method's trampoline reads `this` with the class's tag and checks that the
// entity exists; otherwise the method's failure value is returned and the
// method body never runs. Property tables are sorted at registration and
// searched by halves; a name that occurs twice (aliases included) stops the
// server at start. Entity classes get a native constructor that refuses
// script-made instances, and an instance holds id + 1 as its user pointer,
// so an instance the server did not hand out (a script subclass whose own
// constructor skipped ours) holds 0 and names nothing.
#pragma once
#include <squirrel.h>

#include <cstddef>
#include <cstdint>

// --- Type tags: four ASCII characters, the first in the most significant byte.
constexpr uint32_t script_tag(const char (&text)[5]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(text[3]));
}
constexpr uint32_t SCRIPT_TAG_VECTOR = script_tag("VCTR");
constexpr uint32_t SCRIPT_TAG_PLAYER = script_tag("PLRT");
constexpr uint32_t SCRIPT_TAG_VEHICLE = script_tag("VHCT");
constexpr uint32_t SCRIPT_TAG_OBJECT = script_tag("OBJT");
constexpr uint32_t SCRIPT_TAG_PICKUP = script_tag("PCKU");
constexpr uint32_t SCRIPT_TAG_COLOUR = script_tag("CLR0");
constexpr uint32_t SCRIPT_TAG_SPHERE = script_tag("SPHR");
constexpr uint32_t SCRIPT_TAG_CHECKPOINT = script_tag("CHKP");
constexpr uint32_t SCRIPT_TAG_BLIP = script_tag("BLIP");
constexpr uint32_t SCRIPT_TAG_SOUND = script_tag("SNDS");
constexpr uint32_t SCRIPT_TAG_TIMER = script_tag("TMRT");
constexpr uint32_t SCRIPT_TAG_HASHTABLE = script_tag("HSHT");
constexpr uint32_t SCRIPT_TAG_XML_DOCUMENT = script_tag("XMLD");
constexpr uint32_t SCRIPT_TAG_XML_ELEMENT = script_tag("XMLE");
constexpr uint32_t SCRIPT_TAG_TRAFFIC_PED = script_tag("TPED");
constexpr uint32_t SCRIPT_TAG_TRAFFIC_VEHICLE = script_tag("TVEH");

inline SQUserPointer script_tag_pointer(uint32_t tag) {
  return reinterpret_cast<SQUserPointer>(static_cast<uintptr_t>(tag));
}

// --- Registration tables.
struct ScriptFunctionEntry {
  const char* name;
  SQFUNCTION function;
};
#define SCRIPT_FN(name) ScriptFunctionEntry{#name, sq_##name}
// A second script name for an existing binding (SetComponentColor).
#define SCRIPT_FN_ALIAS(script_name, name) ScriptFunctionEntry{script_name, sq_##name}
#define SCRIPT_COUNT(table) (sizeof(table) / sizeof((table)[0]))

// Registers native closures (no free variables, no parameter check) in the
// root table, and records the names for the binding list below.
void script_functions_register(HSQUIRRELVM v, const ScriptFunctionEntry* table, size_t count);

// Integer constants. Registered into the constant table in table order, so
// a name that occurs twice keeps its last value.
struct ScriptConstantEntry {
  const char* name;
  int32_t value;
};
void script_constants_table_register(HSQUIRRELVM v, const ScriptConstantEntry* table, size_t count);

// Every name bound so far, in registration order: global functions (class
// null) and the methods of each class. The hostile-call test walks it.
struct ScriptBoundName {
  const char* class_name;  // null for a global function
  const char* name;
};
size_t script_bound_count();
ScriptBoundName script_bound_at(size_t index);

// Properties of an entity class, matched by exact name (case-sensitive, no
// prefixes). get pushes the value of the existing entity id and returns 1;
// set reads the value at stack index `value` and ignores what it cannot use.
// Either may be null (read-only or write-only property).
// What a property reads when the instance's id names no live entity. Most
// classes read null; a class whose gone entities read a neutral value of the
// property's type (vehicles) says so per row, so no getter has to test.
enum ScriptNeutral : uint8_t {
  SCRIPT_NEUTRAL_NULL,
  SCRIPT_NEUTRAL_ZERO,    // integer 0
  SCRIPT_NEUTRAL_FLOAT,   // 0.0
  SCRIPT_NEUTRAL_FALSE,
  SCRIPT_NEUTRAL_VECTOR,  // Vector(0, 0, 0)
  SCRIPT_NEUTRAL_ID,      // the getter runs anyway: it reads only the id
};
struct ScriptProperty {
  const char* name;
  SQInteger (*get)(HSQUIRRELVM v, int32_t id);
  void (*set)(HSQUIRRELVM v, int32_t id, SQInteger value);
  ScriptNeutral neutral = SCRIPT_NEUTRAL_NULL;
};
#define SCRIPT_PROP(name) ScriptProperty{#name, pget_##name, pset_##name}
#define SCRIPT_PROP_GET(name) ScriptProperty{#name, pget_##name, nullptr}
#define SCRIPT_PROP_SET(name) ScriptProperty{#name, nullptr, pset_##name}
// A second spelling of a property (Color for Colour); takes what it has.
#define SCRIPT_PROP_ALIAS(script_name, name) ScriptProperty{script_name, pget_##name, pset_##name}
#define SCRIPT_PROP_ALIAS_GET(script_name, name) ScriptProperty{script_name, pget_##name, nullptr}
// The same rows with the value a gone entity reads (SCRIPT_NEUTRAL_*).
#define SCRIPT_PROP_N(name, neutral) ScriptProperty{#name, pget_##name, pset_##name, neutral}
#define SCRIPT_PROP_GET_N(name, neutral) ScriptProperty{#name, pget_##name, nullptr, neutral}
#define SCRIPT_PROP_ALIAS_N(script_name, name, neutral) ScriptProperty{script_name, pget_##name, pset_##name, neutral}
#define SCRIPT_PROP_ALIAS_GET_N(script_name, name, neutral) ScriptProperty{script_name, pget_##name, nullptr, neutral}
// Sorts a table by name (registration does it); false when a name occurs
// twice, naming it in *duplicate.
bool script_properties_sort(ScriptProperty* table, size_t count, const char** duplicate);
// Exact lookup in a sorted table; null when no property has the name.
const ScriptProperty* script_property_find(const ScriptProperty* table, size_t count, const char* name);

// What a method returns when `this` is not a live entity of its class (or
// an early check in the method fails): each method's table entry states it.
enum ScriptFailure : uint8_t {
  SCRIPT_FAIL_NULL,
  SCRIPT_FAIL_FALSE,
  SCRIPT_FAIL_MINUS_ONE,
  SCRIPT_FAIL_ZERO,
  SCRIPT_FAIL_TRUE,
  SCRIPT_FAIL_ZERO_FLOAT,
  SCRIPT_FAIL_EMPTY_STRING,
};
// Pushes the failure value; returns the native's result count.
SQInteger script_failure_return(HSQUIRRELVM v, ScriptFailure failure);

using ScriptMethodFn = SQInteger (*)(HSQUIRRELVM v, int32_t id);
struct ScriptMethodEntry {
  const char* name;
  SQFUNCTION function;  // the trampoline
  ScriptFailure failure;
};

// The id held by an instance of the tagged class, -1 for anything else.
int64_t script_read_entity(HSQUIRRELVM v, SQInteger idx, uint32_t tag);

template <uint32_t Tag, bool (*Exists)(int64_t), ScriptMethodFn Method, ScriptFailure Failure>
SQInteger script_method_trampoline(HSQUIRRELVM v) {
  int64_t id = script_read_entity(v, 1, Tag);
  if (id < 0 || !Exists(id)) return script_failure_return(v, Failure);
  return Method(v, static_cast<int32_t>(id));
}
#define SCRIPT_METHOD(tag, exists, name, failure) \
  ScriptMethodEntry{#name, script_method_trampoline<tag, exists, mth_##name, failure>, failure}
#define SCRIPT_METHOD_ALIAS(tag, exists, script_name, name, failure) \
  ScriptMethodEntry{script_name, script_method_trampoline<tag, exists, mth_##name, failure>, failure}

// An entity class: instances hold the id, exists() tells whether the id
// names a live entity (checked by _get, _set and every method).
struct ScriptEntityClass {
  const char* name;   // "PlayerClass"
  const char* alias;  // "Player", or null
  uint32_t tag;
  bool (*exists)(int64_t id);
  ScriptProperty* properties;  // sorted at registration
  size_t property_count;
  const ScriptMethodEntry* methods;
  size_t method_count;
  bool element_data;  // gets SetElementData, GetElementData, RemoveElementData
  SQFUNCTION get;     // the class's own _get and _set natives
  SQFUNCTION set;
};

// _get and _set for a class: property lookup with the rules above. Never
// raise an error: a misspelled property reads null and writes nothing.
SQInteger script_entity_get(HSQUIRRELVM v, const ScriptEntityClass& cls);
SQInteger script_entity_set(HSQUIRRELVM v, const ScriptEntityClass& cls);
template <const ScriptEntityClass* Cls>
SQInteger script_entity_get_of(HSQUIRRELVM v) {
  return script_entity_get(v, *Cls);
}
template <const ScriptEntityClass* Cls>
SQInteger script_entity_set_of(HSQUIRRELVM v) {
  return script_entity_set(v, *Cls);
}
// The record of an entity class defined in a family file: `record` is the
// name of the ScriptEntityClass variable (SCRIPT_CLASS_<record>), declared
// extern before.
#define SCRIPT_ENTITY_CLASS(record, name, alias, tag, exists, properties, methods, element_data)               \
  ScriptEntityClass {                                                                                          \
    name, alias, tag, exists, properties, SCRIPT_COUNT(properties), methods, SCRIPT_COUNT(methods),           \
        element_data, script_entity_get_of<&SCRIPT_CLASS_##record>, script_entity_set_of<&SCRIPT_CLASS_##record> \
  }
// Creates the class in the root table with its constructor, metamethods,
// methods and tag; sorts the property table and checks it for duplicates.
void script_entity_class_register(HSQUIRRELVM v, const ScriptEntityClass& cls);
// The older form with the natives given apart (kept for callers that built
// their record without them).
void script_entity_class_register(HSQUIRRELVM v, const ScriptEntityClass& cls, SQFUNCTION get, SQFUNCTION set);
// Declares the _get/_set natives of a class object defined elsewhere.
#define SCRIPT_ENTITY_METAMETHODS(cls)                                                \
  static SQInteger cls##_get(HSQUIRRELVM v) { return script_entity_get(v, cls); }     \
  static SQInteger cls##_set(HSQUIRRELVM v) { return script_entity_set(v, cls); }

// --- Room on the stack: reserves `slots` on entry (false from ok() when the
// VM cannot grow its stack, for example inside a metamethod) and puts the
// stack top back on exit.
class ScriptStackGuard {
 public:
  ScriptStackGuard(HSQUIRRELVM v, SQInteger slots);
  ~ScriptStackGuard();
  ScriptStackGuard(const ScriptStackGuard&) = delete;
  ScriptStackGuard& operator=(const ScriptStackGuard&) = delete;
  bool ok() const { return ok_; }

 private:
  HSQUIRRELVM v_;
  SQInteger top_;
  bool ok_;
};

// --- Reading arguments. idx counts from 1 (`this`).
bool script_arg_present(HSQUIRRELVM v, SQInteger idx);
bool script_arg_is_number(HSQUIRRELVM v, SQInteger idx);
// Integer or float (truncated toward zero, saturated to 64 bits; NaN is 0).
bool script_arg_integer(HSQUIRRELVM v, SQInteger idx, int64_t* out);
int64_t script_arg_int64(HSQUIRRELVM v, SQInteger idx, int64_t fallback);
// Clamped in 64 bits, then narrowed.
int32_t script_arg_clamped(HSQUIRRELVM v, SQInteger idx, int64_t low, int64_t high, int32_t fallback);
// Saturated to the 32-bit range (counts, numbers stored in 32 bits).
int32_t script_arg_int32(HSQUIRRELVM v, SQInteger idx, int32_t fallback);
// The low 32 bits: colours and masks (0xFFFFFFFF is -1, "none").
uint32_t script_arg_bits32(HSQUIRRELVM v, SQInteger idx, uint32_t fallback);
// The same bits as a signed value: colour indexes and fields whose "none"
// is -1 (0xFFFFFFFF reads -1).
int32_t script_arg_low32(HSQUIRRELVM v, SQInteger idx, int32_t fallback);
bool script_arg_number(HSQUIRRELVM v, SQInteger idx, double* out);
double script_arg_double(HSQUIRRELVM v, SQInteger idx, double fallback);
float script_arg_float(HSQUIRRELVM v, SQInteger idx, float fallback);
bool script_arg_bool(HSQUIRRELVM v, SQInteger idx, bool fallback);
// Only real strings; the pointer lives while the value is on the stack.
const char* script_arg_string(HSQUIRRELVM v, SQInteger idx, const char* fallback);

// The id when the instance names a live entity of the class, else -1.
int32_t script_arg_entity(HSQUIRRELVM v, SQInteger idx, const ScriptEntityClass& cls);
// A Player argument that names a connected player or an NPC (0..318), -1.
int32_t script_arg_player(HSQUIRRELVM v, SQInteger idx);
// A Player instance or a plain player id.
int32_t script_arg_player_or_id(HSQUIRRELVM v, SQInteger idx);
int32_t script_arg_vehicle(HSQUIRRELVM v, SQInteger idx);

struct ScriptVector {
  float x, y, z;
};
// A Vector instance: members that are missing or not numbers keep the
// values already in *out. False (and *out untouched) for anything else.
bool script_read_vector(HSQUIRRELVM v, SQInteger idx, ScriptVector* out);
// A Vector at idx, or three numbers from idx on; *used receives the number
// of stack slots taken (1 or 3). False when neither form is there.
bool script_arg_position(HSQUIRRELVM v, SQInteger idx, ScriptVector* out, SQInteger* used);

struct ScriptColour {
  uint8_t r, g, b, a;
};
// A Colour instance: components clamped to 0..255 and truncated; r, g, b
// default to 0 and a to 128.
bool script_read_colour(HSQUIRRELVM v, SQInteger idx, ScriptColour* out);
// A Colour instance or an integer 0xRRGGBB (alpha 255). Anything else leaves
// *out (the binding's default colour) and returns false.
bool script_arg_colour(HSQUIRRELVM v, SQInteger idx, ScriptColour* out);

// --- Pushing values.
// A new instance of the class stored in the root table under class_name,
// holding id; null when the root table has no such class (a script that
// replaced PlayerClass gets null from then on).
// Push one value and return 1, the last statement of most getters and
// methods: `return script_result::push_int(v, x);`.
namespace script_result {
inline SQInteger push_int(HSQUIRRELVM v, int64_t value) {
  sq_pushinteger(v, static_cast<SQInteger>(value));
  return 1;
}
inline SQInteger push_float(HSQUIRRELVM v, float value) {
  sq_pushfloat(v, static_cast<SQFloat>(value));
  return 1;
}
inline SQInteger push_bool(HSQUIRRELVM v, bool value) {
  sq_pushbool(v, value ? SQTrue : SQFalse);
  return 1;
}
}  // namespace script_result

void script_push_entity(HSQUIRRELVM v, const char* class_name, int64_t id);
// The class on top of the stack is replaced by a new instance of it that
// names entity id, or by null when it is not a class.
void script_push_entity_from_class(HSQUIRRELVM v, int64_t id);
void script_push_player(HSQUIRRELVM v, int32_t id);
// Null for negative ids, ids above 254 and slots that hold no player.
void script_push_player_or_null(HSQUIRRELVM v, int32_t id);
void script_push_vehicle(HSQUIRRELVM v, int32_t id);
void script_push_vector(HSQUIRRELVM v, float x, float y, float z);
void script_push_colour(HSQUIRRELVM v, int32_t r, int32_t g, int32_t b, int32_t a);
// 0xRRGGBBAA values read back by scripts keep their 32-bit sign.
inline void script_push_rgba(HSQUIRRELVM v, uint32_t rgba) {
  sq_pushinteger(v, static_cast<SQInteger>(static_cast<int32_t>(rgba)));
}

// With the table at idx and a key on top: replaces the key by the slot's
// value, as the VM's normal get does (a table's delegate included). The raw
// lookup comes first, so a missing slot does not build an error message.
bool script_table_get(HSQUIRRELVM v, SQInteger idx);

// Raises a script error with the message (the function name and the rule).
SQInteger script_throw(HSQUIRRELVM v, const char* message);
