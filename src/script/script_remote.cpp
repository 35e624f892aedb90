// Remote calls: client scripts call registered server functions (message
// 103) and server scripts call functions of a player's client scripts
// (message 122).
//
// A call from a client is accepted only from a player whose join has
// completed, at most SCRIPT_REMOTE_CALLS_PER_WINDOW per window (a client
// script in a loop must not be able to keep the main thread in script
// calls), only for registered names, and only when every argument decodes
// within the message.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "net/net_buffer.h"
#include "script/script_bind.h"
#include "script/script_dispatch.h"
#include "script/script_element_data.h"
#include "script/script_entities.h"
#include "script/script_hooks.h"
#include "script/script_stack.h"
#include "script/script_vm.h"
#include "server/clock.h"
#include "session/net_messages.h"
#include "world/world_msgs.h"

namespace {

constexpr size_t REMOTE_NAMES_MAX = 128;
constexpr size_t REMOTE_NAME_MAX = 63;
// The 63 characters of the longest name plus its terminating zero.
constexpr size_t REMOTE_NAME_FIELD = 64;
constexpr int REMOTE_ARGS_MAX = 16;
constexpr size_t REMOTE_STRING_MAX = 70;
// The payload of message 122 stops growing once it has reached this size.
constexpr size_t CLIENT_CALL_PAYLOAD_LIMIT = 65406;
// A packet holds at most 65535 payload bytes.
constexpr size_t CLIENT_CALL_BUFFER = 65535;

// Each argument starts with one of these tag bytes, followed by its value. The numbers are part of
// the message format shared with the client, so they must not be renumbered. REMOTE_VECTOR is
// written towards clients only; remote_arg_push refuses it.
enum : uint8_t {
  REMOTE_INTEGER = 0,
  REMOTE_FLOAT = 1,
  REMOTE_STRING = 2,
  REMOTE_PLAYER = 3,
  REMOTE_BOOL = 4,
  REMOTE_VEHICLE = 5,
  REMOTE_NULL = 6,
  REMOTE_VECTOR = 7,
};

std::vector<std::string> g_remote_names;
// Slot of the player whose call is running, -1 at other times. GetRemoteCaller reads it, so it has
// a meaning only inside a function called through script_remote_call_receive.
int32_t g_remote_caller = -1;

// One player's current window: the time of its first call and the calls counted since. Zero calls
// means no window is open, so the zeroed global array needs no setup.
struct RemoteWindow {
  uint32_t start;
  int32_t calls;
};
RemoteWindow g_remote_windows[SCRIPT_PLAYER_ID_MAX + 1];

bool remote_name_registered(const char* name) {
  for (const std::string& n : g_remote_names)
    if (n == name) return true;
  return false;
}

// Counts the call into the sender's window; false past the limit.
bool remote_rate_pass(int32_t slot, uint32_t now) {
  RemoteWindow& w = g_remote_windows[slot];
  // A new window opens when none is open, when the old one has run its full length, or when the
  // clock reads earlier than the start; without that last test, a stale start could hold a player
  // at the limit.
  if (w.calls == 0 || clock_diff(now, w.start) >= static_cast<int32_t>(SCRIPT_REMOTE_WINDOW_MS) ||
      clock_diff(now, w.start) < 0) {
    w.start = now;
    w.calls = 0;
  }
  // A refused call is not counted and does not move the start, so continued calling does not
  // lengthen the wait.
  if (w.calls >= SCRIPT_REMOTE_CALLS_PER_WINDOW) return false;
  ++w.calls;
  return true;
}

// Pushes one argument decoded from r; false for an unknown type or data
// that ends early.
bool remote_arg_push(HSQUIRRELVM v, Reader* r, int32_t sender) {
  uint8_t type = r->u8();
  if (!r->ok) return false;
  switch (type) {
    case REMOTE_INTEGER: {
      int32_t i = r->i32();
      if (!r->ok) return false;
      sq_pushinteger(v, i);
      return true;
    }
    case REMOTE_FLOAT: {
      float f = r->f32();
      if (!r->ok) return false;
      sq_pushfloat(v, static_cast<SQFloat>(f));
      return true;
    }
    case REMOTE_STRING: {
      uint8_t length = r->u8();
      // The length is checked against the bytes left before r->p is used, as sq_pushstring copies
      // that many bytes straight from the payload. A string of 71 bytes is refused, not shortened.
      if (!r->ok || length > REMOTE_STRING_MAX || r->left() < length) return false;
      sq_pushstring(v, reinterpret_cast<const SQChar*>(r->p), length);
      r->skip(length);
      return true;
    }
    case REMOTE_PLAYER: {
      int32_t id = r->i32();
      if (!r->ok) return false;
      // A player id that is not connected is replaced by the sender, so the function still
      // receives a Player.
      script_push_player(v, script_player_connected(id) ? id : sender);
      return true;
    }
    case REMOTE_BOOL: {
      uint8_t b = r->u8();
      if (!r->ok) return false;
      sq_pushbool(v, b != 0);
      return true;
    }
    case REMOTE_VEHICLE: {
      int32_t id = r->i32();
      if (!r->ok) return false;
      // An id outside the pool names nothing: null rather than an instance.
      if (script_vehicle_id_in_pool(id))
        script_push_vehicle(v, id);
      else
        sq_pushnull(v);
      return true;
    }
    case REMOTE_NULL: sq_pushnull(v); return true;
    default: return false;
  }
}

// Builds the call on the stack as Squirrel expects it: the function, the root table as its "this",
// then the arguments in order. The early returns leave their values on the stack;
// script_remote_call_receive restores the top afterwards.
void remote_call_run(HSQUIRRELVM v, const char* name, Reader* r, int count, int32_t sender) {
  sq_pushroottable(v);
  sq_pushstring(v, name, -1);
  if (!script_table_get(v, -2)) {
    printf("REMOTE: registered func '%s' not found in root table\n", name);
    fflush(stdout);
    return;
  }
  sq_remove(v, -2);
  sq_pushroottable(v);
  // One argument that fails to decode drops the whole call before the function has run.
  for (int i = 0; i < count; ++i)
    if (!remote_arg_push(v, r, sender)) return;
  if (SQ_FAILED(script_event_call(v, count, false))) {
    printf("REMOTE: error calling '%s' from client %d\n", name, sender);
    fflush(stdout);
  }
}

// --- Global functions.
SQInteger sq_RegisterRemoteFunc(HSQUIRRELVM v) {
  const char* name = script_arg_string(v, 2, nullptr);
  bool added = false;
  // A name that is already registered returns false without a message, which keeps the list free
  // of duplicates; sq_UnRegisterRemoteFunc relies on this when it stops at its first match.
  if (name && *name && !remote_name_registered(name)) {
    // A longer name could never be matched, because an incoming name is cut to 63 characters.
    if (strlen(name) > REMOTE_NAME_MAX) {
      printf("SCRIPT: RegisterRemoteFunc - name too long (max %d): %s\n", static_cast<int>(REMOTE_NAME_MAX), name);
    } else if (g_remote_names.size() >= REMOTE_NAMES_MAX) {
      printf("SCRIPT: RegisterRemoteFunc - registry full (%d)\n", static_cast<int>(REMOTE_NAMES_MAX));
    } else {
      g_remote_names.push_back(name);
      added = true;
    }
    fflush(stdout);
  }
  sq_pushbool(v, added);
  return 1;
}

SQInteger sq_UnRegisterRemoteFunc(HSQUIRRELVM v) {
  const char* name = script_arg_string(v, 2, nullptr);
  bool removed = false;
  for (size_t i = 0; name && i < g_remote_names.size(); ++i) {
    if (g_remote_names[i] != name) continue;
    g_remote_names.erase(g_remote_names.begin() + static_cast<std::ptrdiff_t>(i));
    removed = true;
    break;
  }
  sq_pushbool(v, removed);
  return 1;
}

SQInteger sq_GetRemoteCaller(HSQUIRRELVM v) {
  script_push_player_or_null(v, g_remote_caller);
  return 1;
}

// Appends one argument of a CallClientFunc; false for a value that has no
// encoding (skipped, not counted).
bool client_arg_write(HSQUIRRELVM v, SQInteger idx, Writer* w) {
  int64_t id = -1;
  switch (sq_gettype(v, idx)) {
    case OT_NULL: return w->u8(REMOTE_NULL);
    case OT_BOOL: return w->u8(REMOTE_BOOL) && w->u8(script_arg_bool(v, idx, false) ? 1 : 0);
    case OT_INTEGER: return w->u8(REMOTE_INTEGER) && w->i32(script_arg_int32(v, idx, 0));
    case OT_FLOAT: return w->u8(REMOTE_FLOAT) && w->f32(script_arg_float(v, idx, 0.0f));
    case OT_STRING: {
      const SQChar* s = nullptr;
      sq_getstring(v, idx, &s);
      size_t length = static_cast<size_t>(sq_getsize(v, idx));
      // Longer strings are cut, not refused: of 100 bytes the first 70 are sent.
      if (length > REMOTE_STRING_MAX) length = REMOTE_STRING_MAX;
      return w->u8(REMOTE_STRING) && w->u8(static_cast<uint8_t>(length)) && w->write_bytes(s, length);
    }
    case OT_INSTANCE: {
      // The instance is tried as a Player, then a Vehicle, then a vector. A negative id means it
      // is not of that kind, and nothing is written until one fits.
      if ((id = script_read_entity(v, idx, SCRIPT_TAG_PLAYER)) >= 0)
        return w->u8(REMOTE_PLAYER) && w->i32(static_cast<int32_t>(id));
      if ((id = script_read_entity(v, idx, SCRIPT_TAG_VEHICLE)) >= 0)
        return w->u8(REMOTE_VEHICLE) && w->i32(static_cast<int32_t>(id));
      ScriptVector vec{0, 0, 0};
      if (script_read_vector(v, idx, &vec))
        return w->u8(REMOTE_VECTOR) && w->f32(vec.x) && w->f32(vec.y) && w->f32(vec.z);
      return false;
    }
    default: return false;
  }
}

SQInteger sq_CallClientFunc(HSQUIRRELVM v) {
  int32_t player = script_arg_player(v, 2);
  const char* first = script_arg_string(v, 3, nullptr);
  const char* function = script_arg_string(v, 4, nullptr);
  // The function name must not be empty, while the first name may be.
  if (player < 0 || player > SCRIPT_PLAYER_ID_MAX || !first || !function || !*function ||
      strlen(first) > REMOTE_NAME_MAX || strlen(function) > REMOTE_NAME_MAX) {
    sq_pushbool(v, false);
    return 1;
  }
  std::vector<uint8_t> buf(CLIENT_CALL_BUFFER);
  Writer w(buf.data(), buf.size());
  w.text_fixed(first, REMOTE_NAME_FIELD);
  w.text_fixed(function, REMOTE_NAME_FIELD);
  // The count is known only after the loop, so a zero holds its place and is overwritten through
  // this pointer. The buffer is never resized, which keeps the pointer valid.
  uint8_t* count_at = w.p;
  w.u8(0);
  uint8_t count = 0;
  SQInteger top = sq_gettop(v);
  // Script arguments from index 5 on are passed. A value without an encoding is skipped and the
  // later ones move up: for (1, table, 2) the client gets two arguments, 1 and 2.
  for (SQInteger idx = 5; idx <= top && count < REMOTE_ARGS_MAX && w.size() < CLIENT_CALL_PAYLOAD_LIMIT; ++idx) {
    // Remembered so that an argument that was only partly written, such as a tag without its
    // value, can be taken back.
    uint8_t* before = w.p;
    if (client_arg_write(v, idx, &w)) {
      ++count;
    } else if (!w.ok) {
      // Does not fit: the message ends before it.
      w.p = before;
      w.ok = true;
      break;
    }
  }
  *count_at = count;
  // The true returned below means that the message was handed over for sending, not that the
  // client ran the function.
  net_out_to_player(player, ID_CLIENT_CALL, buf.data(), w.size());
  sq_pushbool(v, true);
  return 1;
}

const ScriptFunctionEntry REMOTE_FUNCTIONS[] = {
    SCRIPT_FN(RegisterRemoteFunc),
    SCRIPT_FN(UnRegisterRemoteFunc),
    SCRIPT_FN(GetRemoteCaller),
    SCRIPT_FN(CallClientFunc),
};

}  // namespace

void script_remote_functions_register(HSQUIRRELVM v) {
  script_functions_register(v, REMOTE_FUNCTIONS, SCRIPT_COUNT(REMOTE_FUNCTIONS));
}

// Drops the registrations and the caller; the rate windows are kept, so calls already counted
// still count.
void script_remote_functions_forget_all() {
  g_remote_names.clear();
  g_remote_caller = -1;
}

void script_remote_call_receive(int32_t slot, const uint8_t* payload, size_t size, uint32_t now_ms) {
  HSQUIRRELVM v = script_vm();
  if (!v || slot < 0 || slot > SCRIPT_PLAYER_ID_MAX || !script_player_connected(slot) ||
      !net_out_player_active(slot) || !net_out_join_complete(slot))
    return;
  Reader r(payload, size);
  char name[REMOTE_NAME_FIELD];
  r.read_bytes(name, sizeof name);
  // The sender may fill all 64 bytes, so the terminator is set here before the name is used as a
  // string.
  name[REMOTE_NAME_FIELD - 1] = '\0';
  uint8_t count = r.u8();
  // These checks come before the rate check, so malformed calls and unregistered names use up none
  // of the player's window.
  if (!r.ok || !name[0] || count > REMOTE_ARGS_MAX || !remote_name_registered(name)) return;
  if (!remote_rate_pass(slot, now_ms)) return;
  SQInteger top = sq_gettop(v);
  // Room for the most arguments a call can carry, plus the function, its "this" and some working
  // slots.
  if (SQ_SUCCEEDED(script_stack_reserve(v, REMOTE_ARGS_MAX + 8))) {
    g_remote_caller = slot;
    remote_call_run(v, name, &r, count, slot);
  }
  // The called function may have caused the VM to be replaced or closed; v is touched only while
  // it is still the current one.
  if (script_vm() == v) sq_settop(v, top);
  g_remote_caller = -1;
}

void net_handle_remote_call(int32_t slot, const uint8_t* payload, size_t size) {
  script_remote_call_receive(slot, payload, size, clock_ms());
}
