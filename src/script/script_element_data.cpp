// Element data. The entity is read from `this` through its class's type
// tag, so only instances of the classes below carry data: a Vector, an
// instance of another family or of a module is refused, never taken as an id.
#include "script/script_element_data.h"

#include <map>
#include <string>
#include <utility>

#include "net/net_buffer.h"
#include "script/script_bind.h"
#include "script/fn_traffic.h"
#include "script/script_entities.h"
#include "script/script_hooks.h"
#include "session/net_messages.h"
#include "world/world_msgs.h"

namespace {

// Keeps named values per entity on the server and copies the ones marked sync to clients. The
// script methods resolve `this` to a kind and id, then read or change one shared map; a setter
// call that throws leaves both the map and the clients as they were. Later changes go out as
// single set or remove messages, while a joining player gets the synchronised entries replayed
// from the map. An entity has a record only while it holds at least one value, so removing the
// last value also removes the record.
enum : uint8_t { ELEMENT_BOOL = 1, ELEMENT_INTEGER = 2, ELEMENT_FLOAT = 3, ELEMENT_STRING = 4 };
enum : uint8_t { ELEMENT_OP_SET = 0, ELEMENT_OP_REMOVE = 1, ELEMENT_OP_REMOVE_ALL = 2 };

// The type field tells which one of b, i, f and text holds the value; the others keep their zero
// state. The sync flag stays on the server: it decides whether a message is sent and is not part
// of it.
struct ElementValue {
  uint8_t type;
  bool b;
  int32_t i;
  float f;
  std::string text;
  bool sync;
};
using ElementEntries = std::map<std::string, ElementValue>;
using ElementKey = std::pair<uint8_t, int32_t>;
// Keyed by kind and id together, because a vehicle 5 and an object 5 are different entities.
// Spheres and checkpoints share one kind since both come from the same marker records, where an id
// is one or the other.
std::map<ElementKey, ElementEntries> g_element_data;

struct ElementClassRow {
  uint32_t tag;
  uint8_t kind;
  bool (*exists)(int64_t id);
};
const ElementClassRow ELEMENT_CLASSES[] = {
    {SCRIPT_TAG_PLAYER, SCRIPT_ELEMENT_PLAYER, script_player_exists},
    {SCRIPT_TAG_VEHICLE, SCRIPT_ELEMENT_VEHICLE, script_vehicle_exists},
    {SCRIPT_TAG_OBJECT, SCRIPT_ELEMENT_OBJECT, script_object_exists},
    {SCRIPT_TAG_PICKUP, SCRIPT_ELEMENT_PICKUP, script_pickup_exists},
    {SCRIPT_TAG_SPHERE, SCRIPT_ELEMENT_MARKER, script_sphere_exists},
    {SCRIPT_TAG_CHECKPOINT, SCRIPT_ELEMENT_MARKER, script_checkpoint_exists},
    {SCRIPT_TAG_BLIP, SCRIPT_ELEMENT_BLIP, script_blip_exists},
    {SCRIPT_TAG_TRAFFIC_PED, SCRIPT_ELEMENT_TRAFFIC_PED, script_traffic_ped_exists},
    {SCRIPT_TAG_TRAFFIC_VEHICLE, SCRIPT_ELEMENT_TRAFFIC_VEHICLE, script_traffic_vehicle_exists},
};

// The entity `this` names: false for anything but a live entity of a class
// of the table.
bool element_this(HSQUIRRELVM v, ElementKey* out) {
  for (const ElementClassRow& row : ELEMENT_CLASSES) {
    int64_t id = script_read_entity(v, 1, row.tag);
    if (id < 0) continue;
    // A tag match settles the class, so a stale instance whose entity is gone is refused here
    // instead of being tried against the remaining rows.
    if (!row.exists(id)) return false;
    *out = ElementKey(row.kind, static_cast<int32_t>(id));
    return true;
  }
  return false;
}

// The 8 is the fixed part: kind 1, id 4, operation 1, key length 1, type 1. With a 63-byte key,
// the 2-byte string length and 4000 bytes of text, the largest message is 4073 bytes.
constexpr size_t ELEMENT_MESSAGE_MAX = 8 + SCRIPT_ELEMENT_KEY_MAX + 2 + SCRIPT_ELEMENT_STRING_MAX;

// One message 233; value null (type 0, no value) for the removals. 0 when
// it does not fit (keys and strings are bounded before they are stored).
size_t element_encode(uint8_t* buf, const ElementKey& entity, uint8_t op, const std::string& key,
                      const ElementValue* value) {
  Writer w(buf, ELEMENT_MESSAGE_MAX);
  w.u8(entity.first);
  w.i32(entity.second);
  w.u8(op);
  // One byte is enough for the length because stored keys stop at 63 bytes; raising the key limit
  // past 255 would need a wider field. A remove-all message carries length 0.
  w.u8(static_cast<uint8_t>(key.size()));
  w.write_bytes(key.data(), key.size());
  w.u8(value ? value->type : 0);
  if (value) {
    switch (value->type) {
      case ELEMENT_BOOL: w.u8(value->b ? 1 : 0); break;
      case ELEMENT_INTEGER: w.i32(value->i); break;
      case ELEMENT_FLOAT: w.f32(value->f); break;
      case ELEMENT_STRING:
        w.u16(static_cast<uint16_t>(value->text.size()));
        w.write_bytes(value->text.data(), value->text.size());
        break;
    }
  }
  return w.ok ? w.size() : 0;
}

void element_broadcast(const ElementKey& entity, uint8_t op, const std::string& key, const ElementValue* value) {
  uint8_t buf[ELEMENT_MESSAGE_MAX];
  size_t size = element_encode(buf, entity, op, key, value);
  if (size) net_out_to_all(ID_ELEMENT_DATA, buf, size);
}

void element_send_to(int32_t player, const ElementKey& entity, const std::string& key, const ElementValue& value) {
  uint8_t buf[ELEMENT_MESSAGE_MAX];
  size_t size = element_encode(buf, entity, ELEMENT_OP_SET, key, &value);
  if (size) net_out_to_player(player, ID_ELEMENT_DATA, buf, size);
}

// The string at idx with its length (script strings may hold NUL bytes).
bool element_arg_bytes(HSQUIRRELVM v, SQInteger idx, std::string* out) {
  const SQChar* s = nullptr;
  if (sq_gettype(v, idx) != OT_STRING || SQ_FAILED(sq_getstring(v, idx, &s))) return false;
  out->assign(s, static_cast<size_t>(sq_getsize(v, idx)));
  return true;
}

const char* const ERROR_KEY = "SetElementData(key, value [, sync]): key must be a non-empty string";

SQInteger sq_SetElementData(HSQUIRRELVM v) {
  ElementKey entity;
  std::string key;
  // The stack count includes `this`, so the key is at 2, the value at 3 and the optional sync at
  // 4; fewer than 3 means the value was left out.
  if (!element_this(v, &entity) || sq_gettop(v) < 3 || !element_arg_bytes(v, 2, &key) || key.empty())
    return script_throw(v, ERROR_KEY);
  if (key.size() > SCRIPT_ELEMENT_KEY_MAX) return script_throw(v, "SetElementData: the key is longer than 63 characters");
  ElementValue value{};
  value.sync = script_arg_bool(v, 4, true);
  bool is_null = false;
  switch (sq_gettype(v, 3)) {
    case OT_NULL: is_null = true; break;
    case OT_BOOL:
      value.type = ELEMENT_BOOL;
      value.b = script_arg_bool(v, 3, false);
      break;
    case OT_INTEGER:
      // Stored in 32 bits: saturated, not wrapped.
      value.type = ELEMENT_INTEGER;
      value.i = script_arg_int32(v, 3, 0);
      break;
    case OT_FLOAT:
      value.type = ELEMENT_FLOAT;
      value.f = script_arg_float(v, 3, 0.0f);
      break;
    case OT_STRING:
      value.type = ELEMENT_STRING;
      element_arg_bytes(v, 3, &value.text);
      if (value.text.size() > SCRIPT_ELEMENT_STRING_MAX)
        return script_throw(v, "SetElementData: string values are limited to 4000 characters");
      break;
    default:
      return script_throw(v, "SetElementData: the value must be null, a bool, an integer, a float or a string");
  }
  // The old entry's sync flag is read before anything changes, since the choice of message below
  // depends on whether clients hold a copy.
  auto entity_it = g_element_data.find(entity);
  bool existed = false, was_synced = false;
  if (entity_it != g_element_data.end()) {
    auto it = entity_it->second.find(key);
    if (it != entity_it->second.end()) {
      existed = true;
      was_synced = it->second.sync;
    }
  }
  if (is_null) {
    // Setting null on a key that was never stored changes nothing, sends nothing and still returns
    // true.
    if (existed) {
      entity_it->second.erase(key);
      if (entity_it->second.empty()) g_element_data.erase(entity_it);
    }
  } else {
    // The limit counts new keys only: an entity with 512 keys can still overwrite one of them, but
    // a 513th is refused.
    if (!existed && entity_it != g_element_data.end() &&
        entity_it->second.size() >= static_cast<size_t>(SCRIPT_ELEMENT_KEYS_MAX))
      return script_throw(v, "SetElementData: too many keys on this entity (512)");
    g_element_data[entity][key] = value;
  }
  // A key that turns from synchronised to local must be removed on the clients. After
  // SetElementData("hp", 5) and then SetElementData("hp", 6, false), the server keeps 6 and the
  // clients are told to drop "hp". Local to local sends nothing.
  if (!is_null && value.sync)
    element_broadcast(entity, ELEMENT_OP_SET, key, &value);
  else if (existed && was_synced)
    element_broadcast(entity, ELEMENT_OP_REMOVE, key, nullptr);
  sq_pushbool(v, true);
  return 1;
}

SQInteger sq_GetElementData(HSQUIRRELVM v) {
  ElementKey entity;
  std::string key;
  auto entity_it = g_element_data.end();
  // A bad `this` or key leaves the iterator at the end, so these cases return null just like an
  // unknown key instead of throwing.
  if (element_this(v, &entity) && element_arg_bytes(v, 2, &key)) entity_it = g_element_data.find(entity);
  if (entity_it == g_element_data.end()) {
    sq_pushnull(v);
    return 1;
  }
  auto it = entity_it->second.find(key);
  if (it == entity_it->second.end()) {
    sq_pushnull(v);
    return 1;
  }
  const ElementValue& value = it->second;
  switch (value.type) {
    case ELEMENT_BOOL: sq_pushbool(v, value.b); break;
    case ELEMENT_INTEGER: sq_pushinteger(v, value.i); break;
    case ELEMENT_FLOAT: sq_pushfloat(v, static_cast<SQFloat>(value.f)); break;
    // The explicit length keeps text with embedded NUL bytes whole.
    default: sq_pushstring(v, value.text.data(), static_cast<SQInteger>(value.text.size())); break;
  }
  return 1;
}

SQInteger sq_RemoveElementData(HSQUIRRELVM v) {
  ElementKey entity;
  std::string key;
  auto entity_it = g_element_data.end();
  if (element_this(v, &entity) && element_arg_bytes(v, 2, &key)) entity_it = g_element_data.find(entity);
  bool removed = false;
  if (entity_it != g_element_data.end()) {
    auto it = entity_it->second.find(key);
    if (it != entity_it->second.end()) {
      // Copied out first, because the erase destroys the entry that holds the flag.
      bool synced = it->second.sync;
      entity_it->second.erase(it);
      if (entity_it->second.empty()) g_element_data.erase(entity_it);
      if (synced) element_broadcast(entity, ELEMENT_OP_REMOVE, key, nullptr);
      removed = true;
    }
  }
  sq_pushbool(v, removed);
  return 1;
}

// Expects the class on top of the stack. The name and closure go above it, which puts the class at
// -3; sq_newslot pops both, so the next method can be added straight away.
void element_method_add(HSQUIRRELVM v, const char* name, SQFUNCTION fn) {
  sq_pushstring(v, name, -1);
  sq_newclosure(v, fn, 0);
  sq_setnativeclosurename(v, -1, name);
  sq_newslot(v, -3, SQFalse);
}

}  // namespace

void script_element_methods_register(HSQUIRRELVM v) {
  element_method_add(v, "SetElementData", sq_SetElementData);
  element_method_add(v, "GetElementData", sq_GetElementData);
  element_method_add(v, "RemoveElementData", sq_RemoveElementData);
}

void script_element_data_remove_entity(uint8_t kind, int32_t id) {
  auto it = g_element_data.find(ElementKey(kind, id));
  if (it == g_element_data.end()) return;
  bool synced = false;
  for (const auto& entry : it->second) synced = synced || entry.second.sync;
  // The key is copied because the erase frees the node it lives in, and the broadcast still needs
  // it.
  ElementKey entity = it->first;
  g_element_data.erase(it);
  if (synced) element_broadcast(entity, ELEMENT_OP_REMOVE_ALL, std::string(), nullptr);
}

// Goes in map order, by kind, id and then key; local entries are skipped.
void script_element_data_send_all(int32_t player) {
  for (const auto& entity : g_element_data)
    for (const auto& entry : entity.second)
      if (entry.second.sync) element_send_to(player, entity.first, entry.first, entry.second);
}

size_t script_element_data_count(uint8_t kind, int32_t id) {
  auto it = g_element_data.find(ElementKey(kind, id));
  return it == g_element_data.end() ? 0 : it->second.size();
}

void script_element_data_clear_all() {
  if (g_element_data.empty()) return;
  g_element_data.clear();
  // Kind 0 and id -1 match no entity, as the kinds start at 1. It is sent whenever anything was
  // stored, without looking at the sync flags.
  element_broadcast(ElementKey(0, -1), ELEMENT_OP_REMOVE_ALL, std::string(), nullptr);
}
