// The server function table plugins call. Every function checks what a
// plugin hands it: ids on both sides, null pointers (error 5), text lengths
// (error 3) and the caller's buffer sizes (error 2, nothing written past
// them). Errors are recorded in the one last error of the host.
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "ext/ext_modules.h"
#include "ext/ext_plugins.h"
#include "net/net_send.h"
#include "script/script_vm.h"
#include "server/server_main.h"
#include "server/text.h"
#include "session/net_bans.h"
#include "session/net_join.h"
#include "session/net_messages.h"
#include "world/world_state.h"

// The slots this server leaves out. Their callers may expect an integer, a
// pointer, a float or a double, which come back in different registers on
// x86-64, so no C function can serve them all: this stub sets the last
// error and clears both the integer result registers (rax, rdx) and the
// floating-point ones (xmm0, xmm1), so every caller reads 0, 0.0 or null.
extern "C" {
// The assembly below loads the error field's address from this variable, so it needs neither the
// mangled name of g_plugin_host nor the offset of last_error inside it. C linkage and hidden
// visibility let it be reached by its plain name, relative to rip.
__attribute__((visibility("hidden"))) uint32_t* ext_plugin_last_error_address = &g_plugin_host.last_error;
__attribute__((visibility("hidden"))) void ext_plugin_slot_not_provided(void);
}
// The stub uses no stack and reads no argument, so a call with any parameter list returns cleanly.
// rax first serves as scratch for the address and is cleared afterwards; movl writes four bytes,
// the size of last_error. pushsection and popsection give the surrounding code its section back.
asm(".pushsection .text\n"
    ".p2align 4\n"
    ".type ext_plugin_slot_not_provided, @function\n"
    "ext_plugin_slot_not_provided:\n"
    "  endbr64\n"
    "  movq ext_plugin_last_error_address(%rip), %rax\n"
    "  movl $1, (%rax)\n"
    "  xorl %eax, %eax\n"
    "  xorl %edx, %edx\n"
    "  pxor %xmm0, %xmm0\n"
    "  pxor %xmm1, %xmm1\n"
    "  ret\n"
    ".size ext_plugin_slot_not_provided, .-ext_plugin_slot_not_provided\n"
    ".popsection\n");

namespace {

// These limits count characters without the terminator, so each buffer is declared one byte
// larger, 8192 for a command.
constexpr size_t PLUGIN_COMMAND_MAX = 8191;
constexpr size_t PLUGIN_LOG_MAX = 4095;
constexpr size_t PLUGIN_MESSAGE_MAX = 1023;

// Returns the code it records, so a caller can fail in one return statement. Successful calls
// leave last_error alone: it keeps the latest failure, not the result of the latest call.
uint32_t plugin_fail(uint32_t code) {
  g_plugin_host.last_error = code;
  return code;
}

// Copies a server text into a plugin's buffer with its terminator.
QmPluginError plugin_text_out(const char* text, char* buffer, size_t size) {
  if (!buffer) return plugin_fail(QM_PLUGIN_ERR_NULL_ARGUMENT);
  size_t n = strlen(text);
  // The terminator counts: a text of 5 characters needs a size of 6, and a size of 0 fails even
  // for an empty text.
  if (n + 1 > size) return plugin_fail(QM_PLUGIN_ERR_BUFFER_SMALL);
  memcpy(buffer, text, n + 1);
  return QM_PLUGIN_ERR_NONE;
}

// Stores a plugin's text into a server field of `field_size` bytes: the
// text must be shorter than the field.
QmPluginError plugin_text_in(char* field, size_t field_size, const char* text) {
  if (!text) return plugin_fail(QM_PLUGIN_ERR_NULL_ARGUMENT);
  // strnlen stops at field_size, so a text without a terminator is not read past that point. With
  // a 64-byte field, 63 characters fit; 64 or more give n == 64 and the field keeps its old value.
  size_t n = strnlen(text, field_size);
  if (n >= field_size) return plugin_fail(QM_PLUGIN_ERR_TOO_LONG);
  memcpy(field, text, n);
  field[n] = '\0';
  return QM_PLUGIN_ERR_NONE;
}

// Formats into out (limit characters at most); false (error 3) when the
// format fails or the text would be longer.
bool plugin_format(char* out, size_t limit, const char* format, va_list args) {
  if (!format) {
    plugin_fail(QM_PLUGIN_ERR_NULL_ARGUMENT);
    return false;
  }
  // out must have room for limit + 1 bytes. vsnprintf returns the length the whole text would have
  // had, so n > limit means it was cut; out then holds a truncated text that callers must not use.
  int n = vsnprintf(out, limit + 1, format, args);
  if (n < 0 || static_cast<size_t>(n) > limit) {
    plugin_fail(QM_PLUGIN_ERR_TOO_LONG);
    return false;
  }
  return true;
}

// On null the error is already recorded, so callers just return QM_PLUGIN_ERR_NO_SUCH. Bots and
// NPCs fail here in the same way as empty slots.
const PlayerRecord* plugin_player(int32_t player) {
  if (!ext_plugin_player_ok(player)) {
    plugin_fail(QM_PLUGIN_ERR_NO_SUCH);
    return nullptr;
  }
  return world_player_get(player);
}

// The range tests must precede the array access. A plugin's own id is refused while VcmpPluginInit
// runs, because in_use is set only after that returns nonzero; from the plugin_init callback on it
// is accepted. Id 0, the server's record, passes.
bool plugin_id_ok(int32_t id) {
  return id >= 0 && id < g_plugin_host.count && id < EXT_PLUGIN_MAX && g_plugin_host.records[id].in_use;
}

// Plugin 0's export: the variables a Squirrel host plugin reads.
const ModuleApiTable* g_sqhost2_api;
HSQUIRRELVM g_sqhost2_vm;
// The address handed out stays the same, but the value behind it is refreshed only by this call.
// The same goes for the VM variable below: after the VM was replaced, a plugin has to call again
// to read the new one.
void* sqhost2_api_variable() {
  g_sqhost2_api = ext_module_api();
  return &g_sqhost2_api;
}
void* sqhost2_vm_variable() {
  g_sqhost2_vm = script_vm();
  return &g_sqhost2_vm;
}
QmSqHost2Export g_sqhost2 = {sizeof(QmSqHost2Export), sqhost2_api_variable, sqhost2_vm_variable};
// Has one element, matching the export_count of 1 set for record 0.
const void* g_sqhost2_tables[1] = {&g_sqhost2};

uint32_t pf_server_version() { return QM_PLUGIN_SERVER_VERSION; }

QmPluginError pf_server_settings(QmServerSettings* out) {
  if (!out) return plugin_fail(QM_PLUGIN_ERR_NULL_ARGUMENT);
  // The caller's struct_size is not read, so out must point to a complete QmServerSettings; all of
  // it is overwritten.
  memset(out, 0, sizeof *out);
  out->struct_size = sizeof *out;
  snprintf(out->server_name, sizeof out->server_name, "%s", g_state.settings.server_name);
  out->max_players = static_cast<uint32_t>(g_state.settings.player_limit);
  out->port = g_process.listen_port;
  out->flags = 0;
  return QM_PLUGIN_ERR_NONE;
}

QmPluginError pf_exports_set(int32_t plugin_id, const void** tables, size_t count) {
  if (!plugin_id_ok(plugin_id) || plugin_id == 0) return plugin_fail(QM_PLUGIN_ERR_NO_SUCH);
  if (!tables && count) return plugin_fail(QM_PLUGIN_ERR_NULL_ARGUMENT);
  // Only the pointer is kept, so the plugin must keep the array alive while others may fetch it.
  // Null tables with a count of 0 withdraw the exports. Record 0 is refused above because its
  // exports belong to the server.
  g_plugin_host.records[plugin_id].exports = tables;
  g_plugin_host.records[plugin_id].export_count = tables ? count : 0;
  return QM_PLUGIN_ERR_NONE;
}

// Includes record 0, so one loaded plugin gives 2. Free records below the table's count are
// skipped, which means the result is not an upper bound for plugin ids.
uint32_t pf_plugin_count() {
  uint32_t n = 0;
  for (int i = 0; i < g_plugin_host.count; ++i) n += g_plugin_host.records[i].in_use ? 1 : 0;
  return n;
}

QmPluginError pf_plugin_info(int32_t plugin_id, QmPluginInfo* out) {
  if (!out) return plugin_fail(QM_PLUGIN_ERR_NULL_ARGUMENT);
  if (!plugin_id_ok(plugin_id)) return plugin_fail(QM_PLUGIN_ERR_NO_SUCH);
  memcpy(out, &g_plugin_host.records[plugin_id].info, sizeof *out);
  return QM_PLUGIN_ERR_NONE;
}

int32_t pf_plugin_find(const char* name) {
  if (!name) {
    plugin_fail(QM_PLUGIN_ERR_NULL_ARGUMENT);
    return -1;
  }
  for (int i = 0; i < g_plugin_host.count; ++i) {
    const PluginRecord& r = g_plugin_host.records[i];
    // Whole names are compared without regard to case, and the lowest id wins among duplicates;
    // "sqhost2" finds record 0. Finding nothing returns -1 without touching the last error.
    if (r.in_use && strncasecmp(r.info.name, name, sizeof r.info.name) == 0) return i;
  }
  return -1;
}

// Hands back the exporting plugin's own array, not a copy. count may be null; when given, it is 0
// for a bad id or a plugin without exports.
const void** pf_exports_get(int32_t plugin_id, size_t* count) {
  if (!plugin_id_ok(plugin_id)) {
    plugin_fail(QM_PLUGIN_ERR_NO_SUCH);
    if (count) *count = 0;
    return nullptr;
  }
  const PluginRecord& r = g_plugin_host.records[plugin_id];
  if (count) *count = r.exports ? r.export_count : 0;
  return r.exports;
}

QmPluginError pf_plugin_command_send(uint32_t identifier, const char* format, ...) {
  // Static, so nested sends do not each put 8 KB on the stack. This relies on the host running on
  // one thread, and on the text being copied before a callback can format over it.
  static char text[PLUGIN_COMMAND_MAX + 1];
  va_list args;
  va_start(args, format);
  bool ok = plugin_format(text, PLUGIN_COMMAND_MAX, format, args);
  va_end(args);
  if (!ok) return g_plugin_host.last_error;
  // A copy per call: a callback may send a command of its own.
  char* copy = strdup(text);
  if (!copy) return plugin_fail(QM_PLUGIN_ERR_TOO_LONG);
  // The walk does not leave out the sender: a plugin that answers a command by sending the same
  // one calls itself again without end unless it checks the identifier.
  ext_plugins_command(identifier, copy);
  free(copy);
  return QM_PLUGIN_ERR_NONE;
}

uint64_t pf_time_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The monotonic clock is good for measuring intervals, not for dates. 12 s and 345678901 ns give
  // 12345; the seconds are widened to 64 bits before the multiplication.
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

QmPluginError pf_log(const char* format, ...) {
  char text[PLUGIN_LOG_MAX + 1];
  va_list args;
  va_start(args, format);
  bool ok = plugin_format(text, PLUGIN_LOG_MAX, format, args);
  va_end(args);
  if (!ok) return g_plugin_host.last_error;
  // The newline is added here, so formats need none. A text over the limit is dropped whole rather
  // than printed in part.
  printf("PLUGIN: %s\n", text);
  return QM_PLUGIN_ERR_NONE;
}

QmPluginError pf_last_error() { return g_plugin_host.last_error; }

QmPluginError pf_not_provided() { return plugin_fail(QM_PLUGIN_ERR_NO_SUCH); }

QmPluginError plugin_message_send(int32_t player, const char* prefix, const char* format, va_list args) {
  // A negative player means everyone and skips the player check. Any other id must pass it before
  // the text is formatted.
  if (player >= 0 && !plugin_player(player)) return QM_PLUGIN_ERR_NO_SUCH;
  char text[PLUGIN_MESSAGE_MAX + 1];
  if (!plugin_format(text, PLUGIN_MESSAGE_MAX, format, args)) return g_plugin_host.last_error;
  // The longest prefix, "[#RRGGBB]", has 9 characters, so 9 + 1023 + 1 = 1033 bytes fit into these
  // 1040. As nothing is cut, n is the true length to send, without the terminator.
  char line[16 + sizeof text];
  int n = snprintf(line, sizeof line, "%s%s", prefix, text);
  if (n < 0) return plugin_fail(QM_PLUGIN_ERR_TOO_LONG);
  if (player >= 0)
    net_send_to_player(player, ID_CHAT, line, n);
  else
    net_broadcast_all(ID_CHAT, line, n);
  return QM_PLUGIN_ERR_NONE;
}

QmPluginError pf_client_message(int32_t player, uint32_t colour, const char* format, ...) {
  char code[16];
  // The colour is read as red, green, blue from the top byte down and the lowest byte is ignored:
  // 0xFF8000FF becomes "[#FF8000]".
  snprintf(code, sizeof code, "[#%02X%02X%02X]", (colour >> 24) & 0xFF, (colour >> 16) & 0xFF, (colour >> 8) & 0xFF);
  va_list args;
  va_start(args, format);
  QmPluginError e = plugin_message_send(player, code, format, args);
  va_end(args);
  return e;
}

QmPluginError pf_game_message(int32_t player, int32_t type, const char* format, ...) {
  (void)type;
  va_list args;
  va_start(args, format);
  QmPluginError e = plugin_message_send(player, "", format, args);
  va_end(args);
  return e;
}

QmPluginError pf_server_name_set(const char* text) {
  return plugin_text_in(g_state.settings.server_name, sizeof g_state.settings.server_name, text);
}
QmPluginError pf_server_name_get(char* buffer, size_t size) {
  return plugin_text_out(g_state.settings.server_name, buffer, size);
}

QmPluginError pf_max_players_set(uint32_t count) {
  // The upper bound matches the 255 player ids 0..254. Only the setting changes here; lowering it
  // removes nobody who is already connected.
  if (count < 1 || count > 255) return plugin_fail(QM_PLUGIN_ERR_OUT_OF_RANGE);
  g_state.settings.player_limit = static_cast<int32_t>(count);
  return QM_PLUGIN_ERR_NONE;
}
uint32_t pf_max_players_get() { return static_cast<uint32_t>(g_state.settings.player_limit); }

QmPluginError pf_password_set(const char* text) {
  return plugin_text_in(g_state.settings.password, sizeof g_state.settings.password, text);
}
QmPluginError pf_password_get(char* buffer, size_t size) {
  return plugin_text_out(g_state.settings.password, buffer, size);
}

QmPluginError pf_game_mode_set(const char* text) {
  return plugin_text_in(g_state.settings.gamemode_name, sizeof g_state.settings.gamemode_name, text);
}
QmPluginError pf_game_mode_get(char* buffer, size_t size) {
  return plugin_text_out(g_state.settings.gamemode_name, buffer, size);
}

// Just clears the running flag and returns, so the calling plugin continues after the call.
void pf_server_shutdown() { g_process.running = 0; }

uint8_t pf_server_option(int32_t) { return 0; }

QmPluginError pf_player_address(int32_t player, char* buffer, size_t size) {
  const PlayerRecord* p = plugin_player(player);
  if (!p) return QM_PLUGIN_ERR_NO_SUCH;
  // The record's field is treated as possibly unterminated: strnlen bounds the read, and the extra
  // byte leaves room for a terminator when the field is full. plugin_text_out needs that, since it
  // uses strlen.
  char text[sizeof p->address + 1];
  text_copy_n(text, sizeof text, p->address, strnlen(p->address, sizeof p->address));
  return plugin_text_out(text, buffer, size);
}

QmPluginError pf_player_uid(int32_t player, char* buffer, size_t size) {
  const PlayerRecord* p = plugin_player(player);
  if (!p) return QM_PLUGIN_ERR_NO_SUCH;
  // A player without a qmid is identified by address instead, so players with the same address
  // then read the same uid.
  if (!p->qmid[0]) return pf_player_address(player, buffer, size);
  char text[sizeof p->qmid + 1];
  text_copy_n(text, sizeof text, p->qmid, strnlen(p->qmid, sizeof p->qmid));
  return plugin_text_out(text, buffer, size);
}

QmPluginError pf_player_kick(int32_t player) {
  if (!plugin_player(player)) return QM_PLUGIN_ERR_NO_SUCH;
  // May be called from inside a player callback. The event walk checks the slot again before
  // calling the next plugin, so a kicked player is not passed on.
  net_player_kick(player, false, nullptr);
  return QM_PLUGIN_ERR_NONE;
}

QmPluginError pf_player_ban(int32_t player) {
  if (!plugin_player(player)) return QM_PLUGIN_ERR_NO_SUCH;
  net_player_ban(player);
  return QM_PLUGIN_ERR_NONE;
}

int32_t pf_player_find(const char* name) {
  if (!name) {
    plugin_fail(QM_PLUGIN_ERR_NULL_ARGUMENT);
    return -1;
  }
  for (int32_t i = 0; i < MAX_PLAYER_IDS; ++i) {
    if (!ext_plugin_player_ok(i)) continue;
    const PlayerRecord* p = world_player_get(i);
    // The bound covers a name that fills its field; shorter names must match to their end, so
    // "Bob" does not find "Bobby".
    if (strncasecmp(p->name, name, sizeof p->name) == 0) return i;
  }
  return -1;
}

// Asks ext_plugin_player_ok directly, so testing an empty slot does not record an error.
uint8_t pf_player_connected(int32_t player) { return ext_plugin_player_ok(player) ? 1 : 0; }

QmPluginError pf_player_name(int32_t player, char* buffer, size_t size) {
  const PlayerRecord* p = plugin_player(player);
  if (!p) return QM_PLUGIN_ERR_NO_SUCH;
  char text[sizeof p->name + 1];
  text_copy_n(text, sizeof text, p->name, strnlen(p->name, sizeof p->name));
  return plugin_text_out(text, buffer, size);
}

int32_t pf_player_state(int32_t player) {
  const PlayerRecord* p = plugin_player(player);
  if (!p) return 0;
  // The order matters: vehicle and seat count only for a spawned player, and the seat only when
  // the vehicle id is not negative. Seat 0 is the driver's.
  if (!p->spawned) return QM_PLUGIN_PLAYER_NOT_SPAWNED;
  if (p->vehicle < 0) return QM_PLUGIN_PLAYER_ON_FOOT;
  return p->reg_seat == 0 ? QM_PLUGIN_PLAYER_DRIVER : QM_PLUGIN_PLAYER_PASSENGER;
}

// Getters of one field: 0 (or the given failure value) for a bad id.
#define PLUGIN_PLAYER_GETTER(fn, type, field, failure) \
  type fn(int32_t player) {                            \
    const PlayerRecord* p = plugin_player(player);     \
    return p ? static_cast<type>(p->field) : failure;  \
  }
// A bad id also records an error, but a valid player may have 0 too, so the value alone cannot
// tell them apart. The spawned getter passes an expression as its field to reduce the flag to 0 or
// 1. The vehicle getter fails with -1, since 0 would not read as "no vehicle".
PLUGIN_PLAYER_GETTER(pf_player_skin, int32_t, skin, 0)
PLUGIN_PLAYER_GETTER(pf_player_spawned, uint8_t, spawned != 0, 0)
PLUGIN_PLAYER_GETTER(pf_player_cash, int32_t, cash, 0)
PLUGIN_PLAYER_GETTER(pf_player_score, int32_t, score, 0)
PLUGIN_PLAYER_GETTER(pf_player_wanted_level, int32_t, wanted_level, 0)
PLUGIN_PLAYER_GETTER(pf_player_ping, int32_t, ping, 0)
PLUGIN_PLAYER_GETTER(pf_player_health, float, health, 0.0f)
PLUGIN_PLAYER_GETTER(pf_player_armour, float, armour, 0.0f)
PLUGIN_PLAYER_GETTER(pf_player_angle, float, angle, 0.0f)
PLUGIN_PLAYER_GETTER(pf_player_vehicle, int32_t, vehicle, -1)
PLUGIN_PLAYER_GETTER(pf_player_weapon, int32_t, weapon, 0)
#undef PLUGIN_PLAYER_GETTER

QmPluginError pf_player_score_set(int32_t player, int32_t score) {
  // This check must come first: the lookup below is repeated to get a writable record and its
  // result is used without a null test.
  if (!plugin_player(player)) return QM_PLUGIN_ERR_NO_SUCH;
  // Stored only: the score reaches clients with the next player list.
  world_player_get(player)->score = score;
  return QM_PLUGIN_ERR_NONE;
}

QmPluginError pf_player_position(int32_t player, float* x, float* y, float* z) {
  const PlayerRecord* p = plugin_player(player);
  if (!p) return QM_PLUGIN_ERR_NO_SUCH;
  // Each coordinate pointer may be null, so a plugin can ask for just the ones it needs.
  if (x) *x = p->pos.x;
  if (y) *y = p->pos.y;
  if (z) *z = p->pos.z;
  return QM_PLUGIN_ERR_NONE;
}

}  // namespace

const void** ext_plugin_sqhost2_exports() { return g_sqhost2_tables; }

void ext_plugin_functions_fill(QmPluginFunctions* t) {
  QmPluginAnySlot* slots = &QM_PLUGIN_SLOT(t, 0);
  // The stubs go in before the real functions, which then replace them one by one. Any slot not
  // assigned below therefore stays callable, and doing this loop last would wipe out the whole
  // table.
  for (int i = 0; i < QM_PLUGIN_FUNCTION_SLOTS; ++i) slots[i] = ext_plugin_slot_not_provided;
  t->struct_size = sizeof *t;
  t->server_version = pf_server_version;
  t->server_settings = pf_server_settings;
  t->exports_set = pf_exports_set;
  t->plugin_count = pf_plugin_count;
  t->plugin_info = pf_plugin_info;
  t->plugin_find = pf_plugin_find;
  t->exports_get = pf_exports_get;
  t->plugin_command_send = pf_plugin_command_send;
  t->time_ms = pf_time_ms;
  t->log = pf_log;
  t->last_error = pf_last_error;
  t->not_provided = pf_not_provided;
  t->client_message = pf_client_message;
  t->game_message = pf_game_message;
  t->server_name_set = pf_server_name_set;
  t->server_name_get = pf_server_name_get;
  t->max_players_set = pf_max_players_set;
  t->max_players_get = pf_max_players_get;
  t->password_set = pf_password_set;
  t->password_get = pf_password_get;
  t->game_mode_set = pf_game_mode_set;
  t->game_mode_get = pf_game_mode_get;
  t->server_shutdown = pf_server_shutdown;
  t->server_option = pf_server_option;
  t->player_address = pf_player_address;
  t->player_uid = pf_player_uid;
  // Both uid slots share one function, so they give the same text.
  t->player_uid2 = pf_player_uid;
  t->player_kick = pf_player_kick;
  t->player_ban = pf_player_ban;
  t->player_find = pf_player_find;
  t->player_connected = pf_player_connected;
  t->player_name = pf_player_name;
  t->player_state = pf_player_state;
  t->player_skin = pf_player_skin;
  t->player_spawned = pf_player_spawned;
  t->player_cash = pf_player_cash;
  t->player_score_set = pf_player_score_set;
  t->player_score = pf_player_score;
  t->player_wanted_level = pf_player_wanted_level;
  t->player_ping = pf_player_ping;
  t->player_health = pf_player_health;
  t->player_armour = pf_player_armour;
  t->player_position = pf_player_position;
  t->player_angle = pf_player_angle;
  t->player_vehicle = pf_player_vehicle;
  t->player_weapon = pf_player_weapon;
}
