// Server information (200), client settings (126), the content list (99) and
// the small player reports whose whole handling is a check, a stored value,
// an event or a short reply.
#include "session/net_info.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "content/content_delivery.h"
#include "content/content_link.h"
#include "net/net_buffer.h"
#include "session/net_handlers.h"
#include "session/net_messages.h"
#include "session/net_sync.h"
#include "world/world_msgs.h"
#include "script/script_events.h"
#include "server/clock.h"
#include "server/config.h"
#include "server/files.h"
#include "world/world_state.h"

namespace {

struct InfoState {
  const NetContentSource* content;
  uint8_t script_ragdoll;
  uint8_t script_dents;
  uint16_t media_port;
  int (*station_count)();
};
InfoState g_info;

struct KeepAlive {
  int64_t joined_at;  // the record's joined_at when it was stored
  uint32_t last;      // ms tick, 0 never
};
KeepAlive g_keepalive[MAX_PLAYER_IDS];

// Voice packets per speaker: the rate window and the last arrival (scripts
// ask whether a player is talking).
struct VoiceState {
  int64_t joined_at;      // the record's joined_at when the window was opened
  uint32_t window_start;  // ms tick
  int32_t count;          // packets relayed in the window
  uint32_t last;          // ms tick of the last packet, 0 never
};
VoiceState g_voice[MAX_PLAYER_IDS];

const char HIDE_CITY_MARKER_FILE[] = "QM/hideliberty.txt";
const uint8_t CONTENT_LIST_NEW_FORM_MIN = 2;
const uint8_t CONTENT_PACKET_MARK[3] = {0xFF, 0xFF, 0x02};
const size_t CONTENT_PACKET_HEADER = 7;
const size_t CONTENT_NAME_MAX = 255;
const size_t CONTENT_URL_MAX = 200;
const size_t OLD_CONTENT_LIST_CAPACITY = 65535;
const int32_t FPS_LIMIT_MAX = 1000;
const int32_t ACTION_LAST = 15;
const int32_t WANTED_LEVEL_MAX = 6;
const int32_t CRIME_FIRST = 1;
const int32_t CRIME_LAST = 31;
const uint32_t CLIP_ROUNDS_MAX = 100000;
const int32_t DEATH_KILLER_NPC = 1;
const int32_t DEATH_KILLER_PED = 2;
const int32_t KILLER_PLAYER_LAST = 254;
const uint8_t TYRE_PART_FIRST = 13;
const uint8_t TYRE_PART_LAST = 16;
const int8_t GEAR_FIRST = -1;
const int8_t GEAR_LAST = 5;
const float VEHICLE_ANGLE_LIMIT = 1000.0f;
const float VEHICLE_TURN_LIMIT = 10.0f;
const size_t DRIVER_STATE_SIZE = 13;
const int32_t RADIO_STOCK_FIRST = 1;
const int32_t RADIO_STOCK_LAST = 11;
const int32_t RADIO_SERVER_FIRST = 100;

// A real (not bot, not NPC) active player 0..254.
PlayerRecord* player_real(int32_t slot) {
  if (!net_out_player_active(slot)) return nullptr;
  return &g_state.players[slot];
}

PlayerRecord* player_spawned(int32_t slot) {
  PlayerRecord* p = player_real(slot);
  return p && p->spawned ? p : nullptr;
}

int content_count() { return g_info.content && g_info.content->count ? g_info.content->count() : 0; }

bool content_get(int index, NetContentEntry* out) {
  if (!g_info.content || !g_info.content->get) return false;
  *out = NetContentEntry{};
  if (!g_info.content->get(index, out)) return false;
  if (!out->name) out->name = "";
  return true;
}

size_t content_name_length(const NetContentEntry& e) {
  size_t n = strlen(e.name);
  return n > CONTENT_NAME_MAX ? CONTENT_NAME_MAX : n;
}

size_t content_entry_bytes(const NetContentEntry& e) { return 4 + 4 + 1 + 1 + content_name_length(e); }

// The packet each entry goes into; -1 once the packet limit is reached.
// Returns the packet count (at least 1).
int content_packets_plan(int count, int16_t* packet_of) {
  int packets = 1;
  size_t used = 0;
  bool full = false;
  for (int i = 0; i < count; ++i) {
    packet_of[i] = -1;
    NetContentEntry e;
    if (full || !content_get(i, &e)) continue;
    size_t bytes = content_entry_bytes(e);
    if (used + bytes > NET_CONTENT_PACKET_ENTRY_BYTES && used > 0) {
      if (packets >= NET_CONTENT_MAX_PACKETS) {
        full = true;
        continue;
      }
      ++packets;
      used = 0;
    }
    used += bytes;
    packet_of[i] = static_cast<int16_t>(packets - 1);
  }
  return packets;
}

void emit_to_slot(const uint8_t* payload, size_t length, void* user) {
  net_out_to_connection(*static_cast<int32_t*>(user), ID_CONTENT_LIST, payload, length);
}

bool ragdoll_on() {
  if (g_config.ragdoll != CONFIG_TRISTATE_UNSET) return g_config.ragdoll == CONFIG_TRISTATE_ON;
  return g_info.script_ragdoll != 0;
}

bool dents_on() {
  if (g_config.dents != CONFIG_TRISTATE_UNSET) return g_config.dents == CONFIG_TRISTATE_ON;
  return g_info.script_dents != 0;
}

void send_u8_one(int32_t player, uint8_t id) {
  uint8_t one = 1;
  net_out_to_player(player, id, &one, 1);
}

bool radio_station_valid(int32_t station) {
  if (station >= RADIO_STOCK_FIRST && station <= RADIO_STOCK_LAST) return true;
  int count = g_info.station_count ? g_info.station_count() : 0;
  return count > 0 && station >= RADIO_SERVER_FIRST && station - RADIO_SERVER_FIRST < count;
}

// Into -pi..pi.
float angle_wrap(float angle) {
  const float two_pi = 6.28318530717958647692f;
  const float pi = 3.14159265358979323846f;
  angle = std::fmod(angle, two_pi);
  if (angle > pi) angle -= two_pi;
  if (angle < -pi) angle += two_pi;
  return angle;
}

}  // namespace

// ---- Server information -----------------------------------------------------

size_t net_server_info_build(uint8_t* out, size_t capacity) {
  if (capacity < NET_SERVER_INFO_SIZE) return 0;
  Writer w(out, capacity);
  const WorldSettings& s = g_state.settings;
  w.text_fixed(s.server_name, sizeof s.server_name);
  w.text_fixed(s.gamemode_name, sizeof s.gamemode_name);

  char names[NET_SERVER_INFO_NAMES_SIZE];
  memset(names, 0, sizeof names);
  size_t used = 0;
  int32_t count = 0;
  for (int32_t slot = 0; slot < MAX_PLAYER_IDS; ++slot) {
    const PlayerRecord* p = player_real(slot);
    if (!p) continue;
    ++count;
    size_t n = strnlen(p->name, PLAYER_NAME_SIZE - 1);
    size_t separator = used ? 1 : 0;
    // The terminator must still fit after the name.
    if (used + separator + n + 1 > sizeof names) continue;
    if (separator) names[used++] = ',';
    memcpy(names + used, p->name, n);
    used += n;
  }
  w.i32(count);
  w.i32(s.player_limit);
  w.write_bytes(names, sizeof names);
  w.f32(NET_SERVER_INFO_GRAVITY);
  w.f32(NET_SERVER_INFO_SPEED);
  w.u8(0);
  return w.ok ? w.size() : 0;
}

// Any connected client may ask, also before its join is accepted (the
// dispatcher lets it through ahead of the flood check but still counts it).
void net_handle_server_info(int32_t slot, const uint8_t*, size_t) {
  uint8_t buf[NET_SERVER_INFO_SIZE];
  size_t n = net_server_info_build(buf, sizeof buf);
  if (n) net_out_to_connection(slot, ID_SERVER_INFO, buf, n);
}

// ---- Content list -----------------------------------------------------------

void net_content_set_source(const NetContentSource* source) { g_info.content = source; }

void net_content_list_chunked(void (*emit)(const uint8_t* payload, size_t length, void* user), void* user) {
  int count = content_count();
  if (count < 0) count = 0;
  // Planned once so every packet can carry the packet count.
  static int16_t packet_of[65536];
  if (count > static_cast<int>(sizeof packet_of / sizeof packet_of[0]))
    count = static_cast<int>(sizeof packet_of / sizeof packet_of[0]);
  int packets = content_packets_plan(count, packet_of);

  static uint8_t buf[CONTENT_PACKET_HEADER + NET_CONTENT_PACKET_ENTRY_BYTES];
  int next = 0;
  for (int packet = 0; packet < packets; ++packet) {
    Writer w(buf, sizeof buf);
    w.write_bytes(CONTENT_PACKET_MARK, sizeof CONTENT_PACKET_MARK);
    w.u8(static_cast<uint8_t>(packet));
    w.u8(static_cast<uint8_t>(packets));
    w.u16(0);
    uint16_t entries = 0;
    for (; next < count && (packet_of[next] == packet || packet_of[next] < 0); ++next) {
      NetContentEntry e;
      if (packet_of[next] < 0 || !content_get(next, &e)) continue;
      size_t n = content_name_length(e);
      w.u32(e.crc);
      w.i32(e.size);
      w.u8(e.not_auto_run);
      w.u8(static_cast<uint8_t>(n));
      w.write_bytes(e.name, n);
      ++entries;
    }
    memcpy(buf + 5, &entries, sizeof entries);
    emit(buf, w.size(), user);
  }
}

size_t net_content_list_old(uint8_t* out, size_t capacity) {
  Writer w(out, capacity);
  int count = content_count();
  w.u16(0);
  uint16_t written = 0;
  for (int i = 0; i < count && written < 0xFFFF; ++i) {
    NetContentEntry e;
    if (!content_get(i, &e)) continue;
    size_t n = content_name_length(e);
    if (w.left() < 9 + n) {
      // Said once per catalogue size: a client asking again must not turn
      // into a line per request.
      static int reported_count = -1;
      if (reported_count != count) {
        reported_count = count;
        printf("CONTENT: the content list has %d files, only %d fit the old list form (clients need the chunked "
               "list)\n", count, static_cast<int>(written));
      }
      break;
    }
    w.u32(e.file_id);
    w.u32(static_cast<uint32_t>(e.size));
    w.u8(static_cast<uint8_t>(n));
    w.write_bytes(e.name, n);
    ++written;
  }
  if (!w.ok) return 0;
  memcpy(out, &written, sizeof written);
  return w.size();
}

// 99 [u8 format]: format 2 and up asks for the chunked list.
void net_handle_content_list(int32_t slot, const uint8_t* payload, size_t size) {
  if (slot < 0 || slot >= MAX_PLAYER_IDS) return;
  uint8_t format = size >= 1 ? payload[0] : 0;
  // One list in flight per player (a request meanwhile waits for it); the
  // dispatcher's answer budget for 99 comes on top of this.
  if (!content_link_list_may_send(slot, format)) return;
  if (format >= CONTENT_LIST_NEW_FORM_MIN) {
    net_content_list_chunked(emit_to_slot, &slot);
    return;
  }
  static uint8_t buf[OLD_CONTENT_LIST_CAPACITY];
  size_t n = net_content_list_old(buf, sizeof buf);
  if (n) net_out_to_connection(slot, ID_CONTENT_LIST, buf, n);
}

// ---- Client settings --------------------------------------------------------

void net_client_settings_set_script_ragdoll(bool on) { g_info.script_ragdoll = on ? 1 : 0; }
void net_client_settings_set_script_dents(bool on) { g_info.script_dents = on ? 1 : 0; }
bool net_client_settings_ragdoll_on() { return ragdoll_on(); }
bool net_client_settings_dents_on() { return dents_on(); }
void net_client_settings_set_media_port(uint16_t port) { g_info.media_port = port; }

void net_client_settings_send(int32_t player) {
  if (!net_out_player_active(player)) return;
  char resolved[512];
  if (files_resolve_nocase(HIDE_CITY_MARKER_FILE, resolved, sizeof resolved)) send_u8_one(player, ID_HIDE_CITY);

  int32_t fps = g_config.fps_limit < 0 ? 0 : (g_config.fps_limit > FPS_LIMIT_MAX ? FPS_LIMIT_MAX : g_config.fps_limit);
  uint8_t settings[5];
  Writer w(settings, sizeof settings);
  w.u16(static_cast<uint16_t>(fps));
  w.u8(g_config.ragdoll);
  w.u8(g_config.dents);
  w.u8(g_config.crouch ? 1 : 0);
  net_out_to_player(player, ID_CLIENT_SETTINGS, settings, w.size());

  if (ragdoll_on()) send_u8_one(player, ID_RAGDOLL_ON);
  if (dents_on()) send_u8_one(player, ID_DENTS_ON);

  size_t url_length = strnlen(g_config.content_http_url, sizeof g_config.content_http_url);
  if (url_length > CONTENT_URL_MAX) url_length = CONTENT_URL_MAX;
  // The port says where the catalogue files can be fetched over HTTP: a
  // media server that runs only for radio or cinema serves none, so the
  // client is given 0 and uses the address alone.
  bool serving = g_config.content_http && g_info.media_port != 0;
  if (serving || url_length > 0) {
    uint8_t location[4 + CONTENT_URL_MAX];
    Writer lw(location, sizeof location);
    lw.u8(1);
    lw.u16(serving ? g_info.media_port : 0);
    lw.u8(static_cast<uint8_t>(url_length));
    lw.write_bytes(g_config.content_http_url, url_length);
    net_out_to_player(player, ID_CONTENT_LOCATION, location, lw.size());
  }

  content_model_catalogue_send(player);
}

void net_handle_client_ready(int32_t slot, const uint8_t*, size_t) { net_client_settings_send(slot); }

void net_radio_set_station_count_source(int (*count)()) { g_info.station_count = count; }

// ---- Player reports -----------------------------------------------------------

// 35 i32 player: the name of a connected player (36: i32 player, char[24]).
void net_handle_player_name_request(int32_t slot, const uint8_t* payload, size_t size) {
  Reader r(payload, size);
  int32_t player = r.i32();
  if (!r.ok || player < 0 || player >= MAX_PLAYER_IDS) return;
  const PlayerRecord* p = world_player_get(player);
  if (!p) return;
  uint8_t buf[4 + PLAYER_NAME_SIZE];
  Writer w(buf, sizeof buf);
  w.i32(player);
  w.text_fixed(p->name, PLAYER_NAME_SIZE);
  net_out_to_player(slot, ID_PLAYER_NAME, buf, w.size());
}

// 50 i32 weapon [i32 killer kind, i32 killer, i32 value, i32 value]: the
// killer events for NPCs and traffic pedestrians, then onPlayerDeath.
void net_handle_death(int32_t slot, const uint8_t* payload, size_t size) {
  if (!player_real(slot)) return;
  Reader r(payload, size);
  int32_t weapon = r.i32();
  if (!r.ok) return;
  if (r.left() >= 16) {
    int32_t kind = r.i32();
    int32_t killer = r.i32();
    int32_t value1 = r.i32();
    int32_t value2 = r.i32();
    if (kind == DEATH_KILLER_NPC) {
      const PlayerRecord* npc = world_player_is_npc_slot(killer) ? world_player_get(killer) : nullptr;
      if (npc && npc->is_npc) script_event_npc_kill_player(killer, slot, weapon, value1);
    } else if (kind == DEATH_KILLER_PED) {
      script_event_ped_kill_player(killer, slot, weapon, value1, value2);
    }
  }
  if (player_real(slot)) script_event_player_death(slot, weapon);
}

// 51 i32 killer, i32 weapon, i32 body part: a player killed this one.
void net_handle_kill(int32_t slot, const uint8_t* payload, size_t size) {
  if (!player_real(slot)) return;
  Reader r(payload, size);
  int32_t killer = r.i32();
  int32_t weapon = r.i32();
  int32_t body_part = r.i32();
  if (!r.ok || killer < 0 || killer > KILLER_PLAYER_LAST) return;
  // A client may name any slot as its killer: scripts only hear of kills by
  // players who are really on the server.
  if (!player_real(killer)) return;
  script_event_player_kill(killer, slot, weapon, body_part);
}

// 73 i32 player, i32 object: the sender shot an existing object.
void net_handle_shoot_object(int32_t slot, const uint8_t* payload, size_t size) {
  if (!player_real(slot)) return;
  Reader r(payload, size);
  r.i32();  // the player field repeats the sender
  int32_t object = r.i32();
  if (!r.ok || !world_object_valid(object)) return;
  script_event_player_shoot_object(slot, object);
}

// 76 i32 pickup: counts only from a spawned player in the pickup's world,
// for a pickup that is shown (the pickup pool checks it all).
void net_handle_pickup_picked(int32_t slot, const uint8_t* payload, size_t size) {
  if (!player_spawned(slot)) return;
  Reader r(payload, size);
  int32_t pickup = r.i32();
  if (!r.ok || pickup < 0 || pickup >= MAX_PICKUPS) return;
  world_pickup_pick_up(slot, pickup, clock_ms());
}

uint32_t net_keepalive_last(int32_t slot) {
  if (slot < 0 || slot >= MAX_PLAYER_IDS) return 0;
  const PlayerRecord* p = world_player_get(slot);
  if (!p || g_keepalive[slot].joined_at != p->joined_at) return 0;
  return g_keepalive[slot].last;
}

void net_keepalive_receive(int32_t slot, uint32_t now_ms) {
  const PlayerRecord* p = player_real(slot);
  if (!p) return;
  KeepAlive& k = g_keepalive[slot];
  if (k.joined_at == p->joined_at && k.last != 0 &&
      clock_diff(now_ms, k.last) < static_cast<int32_t>(NET_KEEPALIVE_MIN_INTERVAL_MS))
    return;
  k.joined_at = p->joined_at;
  k.last = now_ms == 0 ? 1 : now_ms;
}

// 135: at least one byte; the time is kept at most once per 10000 ms.
void net_handle_keepalive(int32_t slot, const uint8_t*, size_t) { net_keepalive_receive(slot, clock_ms()); }

// 156 i32 crime 1..31: a spawned player committed a crime; when a script
// confirms it, 157 with the crime goes back.
void net_handle_commit_crime(int32_t slot, const uint8_t* payload, size_t size) {
  if (!player_spawned(slot)) return;
  Reader r(payload, size);
  int32_t crime = r.i32();
  if (!r.ok || crime < CRIME_FIRST || crime > CRIME_LAST) return;
  if (!script_event_player_commit_crime(slot, crime)) return;
  uint8_t buf[4];
  Writer w(buf, sizeof buf);
  w.i32(crime);
  net_out_to_player(slot, ID_CRIME_ACCEPTED, buf, w.size());
}

// 158 i32 level: the stored wanted level rises to min(level, 6), never falls.
void net_handle_wanted_level(int32_t slot, const uint8_t* payload, size_t size) {
  PlayerRecord* p = player_real(slot);
  if (!p) return;
  Reader r(payload, size);
  int32_t level = r.i32();
  if (!r.ok) return;
  if (level > WANTED_LEVEL_MAX) level = WANTED_LEVEL_MAX;
  if (level > p->wanted_level) p->wanted_level = level;
}

// 167: a spawned player was arrested and put back at a police station: the
// spawn is recorded again as a spawn request would, so the others get the
// player's description anew with the next movement record.
void net_handle_busted(int32_t slot, const uint8_t*, size_t) {
  PlayerRecord* p = player_spawned(slot);
  if (!p) return;
  p->spawned = 1;
  NetSyncPlayer* sync = net_sync_player(slot);
  if (sync) {
    sync->announced = 0;
    sync->spawn_tick = clock_deadline(clock_ms(), 0);
  }
  script_event_player_busted(slot);
}

// 181 u8 action: a spawned player's action state (0..15; higher gives 0).
void net_handle_action_change(int32_t slot, const uint8_t* payload, size_t size) {
  PlayerRecord* p = player_spawned(slot);
  if (!p) return;
  Reader r(payload, size);
  int32_t action = r.u8();
  if (!r.ok) return;
  if (action > ACTION_LAST) action = 0;
  if (action == p->action) return;
  int32_t old_action = p->action;
  p->action = action;
  script_event_player_action_change(slot, old_action, action);
}

// 188 i32 vehicle, u8 part 13..16: a tyre of a vehicle in the sender's world
// burst. Counts when the vehicle is not immune and its tyres may burst (its
// own setting, or the server-wide switch when it follows it); a wheel that is
// already flat or missing changes nothing.
void net_handle_tyre_burst(int32_t slot, const uint8_t* payload, size_t size) {
  const PlayerRecord* p = player_spawned(slot);
  if (!p) return;
  Reader r(payload, size);
  int32_t vehicle = r.i32();
  uint8_t part = r.u8();
  if (!r.ok || part < TYRE_PART_FIRST || part > TYRE_PART_LAST) return;
  VehicleRecord* v = world_vehicle_get(vehicle);
  if (!v || v->world != p->world || v->immune) return;
  bool may_burst = v->burstable_tyres == 1 || (v->burstable_tyres == 0 && g_state.settings.burstable_tyres);
  if (!may_burst) return;
  uint8_t bit = static_cast<uint8_t>(1u << (part - TYRE_PART_FIRST));
  if ((v->wheel_flat | v->wheel_missing) & bit) return;
  v->wheel_flat |= bit;
  net_vehicle_send_wheels(vehicle);
}

// 196 i32 vehicle, 9 bytes: from the spawned driver of its registered
// vehicle, relayed unchanged to the other players of the sender's world.
void net_handle_driver_state(int32_t slot, const uint8_t* payload, size_t size) {
  const PlayerRecord* p = player_spawned(slot);
  if (!p || size < DRIVER_STATE_SIZE) return;
  Reader r(payload, size);
  int32_t vehicle = r.i32();
  if (!r.ok || !world_vehicle_valid(vehicle)) return;
  if (p->reg_vehicle != vehicle || p->reg_seat != 0) return;
  net_out_to_world(p->world, ID_DRIVER_STATE, payload, DRIVER_STATE_SIZE, slot);
}

// 203 i32 vehicle, i32 station: the radio of the vehicle the sender is in.
// A passenger cannot change it while passengers' radio is on; they are told
// the current station instead.
void net_handle_radio_change(int32_t slot, const uint8_t* payload, size_t size) {
  const PlayerRecord* p = player_real(slot);
  if (!p) return;
  Reader r(payload, size);
  int32_t vehicle = r.i32();
  int32_t station = r.i32();
  if (!r.ok) return;
  VehicleRecord* v = world_vehicle_get(vehicle);
  if (!v || p->vehicle != vehicle) return;
  bool passenger = p->reg_vehicle == vehicle && p->reg_seat >= 1;
  if (passenger && g_state.settings.passenger_radio) {
    uint8_t buf[8];
    Writer w(buf, sizeof buf);
    w.i32(vehicle);
    w.i32(v->radio);
    net_out_to_player(slot, ID_VEHICLE_RADIO, buf, w.size());
    return;
  }
  if (!radio_station_valid(station) || station == v->radio) return;
  v->radio = station;
  net_vehicle_send_radio(vehicle);
  script_event_player_change_radio(slot, vehicle, station);
}

void net_voice_reset(int32_t slot) {
  if (slot < 0 || slot >= MAX_PLAYER_IDS) return;
  g_voice[slot] = VoiceState{};
}

uint32_t net_voice_last(int32_t slot) {
  if (slot < 0 || slot >= MAX_PLAYER_IDS) return 0;
  const PlayerRecord* p = world_player_get(slot);
  if (!p || g_voice[slot].joined_at != p->joined_at) return 0;
  return g_voice[slot].last;
}

void net_voice_receive(int32_t slot, const uint8_t* payload, size_t size, uint32_t now_ms) {
  const PlayerRecord* p = player_spawned(slot);
  if (!p || !g_config.voice_chat || !p->voice_allowed) return;
  if (size < NET_VOICE_MIN_DATA || size > NET_VOICE_MAX_DATA) return;

  // A slot taken by somebody else since starts afresh.
  VoiceState& v = g_voice[slot];
  if (v.joined_at != p->joined_at) v = VoiceState{p->joined_at, now_ms, 0, 0};
  v.last = now_ms == 0 ? 1 : now_ms;
  if (v.count == 0 || clock_diff(now_ms, v.window_start) >= static_cast<int32_t>(NET_VOICE_WINDOW_MS)) {
    v.window_start = now_ms;
    v.count = 0;
  }
  if (v.count >= NET_VOICE_PER_WINDOW) return;
  ++v.count;

  uint8_t relay[4 + NET_VOICE_MAX_DATA];
  Writer w(relay, sizeof relay);
  w.i32(slot);
  w.write_bytes(payload, size);
  // Squared distances: no root per listener, and a NaN range or position
  // compares false, so it reaches nobody.
  const double range = p->voice_distance;
  const double range_sq = range * range;
  for (int32_t other = 0; other < MAX_PLAYER_IDS; ++other) {
    if (other == slot || !net_out_player_active(other)) continue;
    const PlayerRecord& listener = g_state.players[other];
    double dx = static_cast<double>(listener.pos.x) - p->pos.x;
    double dy = static_cast<double>(listener.pos.y) - p->pos.y;
    double dz = static_cast<double>(listener.pos.z) - p->pos.z;
    if (range >= 0.0 && dx * dx + dy * dy + dz * dz <= range_sq)
      net_out_to_player(other, ID_VOICE, relay, w.size());
  }
}

// 186, 3..402 bytes of voice data: from a spawned player whose voice is on
// (the server's voice_chat and the player's own permission), at most 110
// packets per 1000 ms; relayed as i32 player and the data to the other
// players within the speaker's voice range. Everything else is dropped.
void net_handle_voice(int32_t slot, const uint8_t* payload, size_t size) {
  net_voice_receive(slot, payload, size, clock_ms());
}

// 208 u8 weapon, u32 rounds (at most 100000): the rounds in the clip.
void net_handle_clip_report(int32_t slot, const uint8_t* payload, size_t size) {
  PlayerRecord* p = player_real(slot);
  if (!p) return;
  Reader r(payload, size);
  uint8_t weapon = r.u8();
  uint32_t rounds = r.u32();
  if (!r.ok || rounds > CLIP_ROUNDS_MAX) return;
  p->clip_weapon = weapon;
  p->clip_ammo = static_cast<int32_t>(rounds);
}

// 227 i32 vehicle, i8 gear -1..5: the driver of a vehicle with a
// transmission changed gear; the players of its world learn it (226).
void net_handle_vehicle_setting(int32_t slot, const uint8_t* payload, size_t size) {
  const PlayerRecord* p = player_spawned(slot);
  if (!p) return;
  Reader r(payload, size);
  int32_t vehicle = r.i32();
  int8_t gear = r.i8();
  if (!r.ok || gear < GEAR_FIRST || gear > GEAR_LAST) return;
  VehicleRecord* v = world_vehicle_get(vehicle);
  if (!v || p->vehicle != vehicle || p->reg_seat != 0 || !v->transmission_type) return;
  if (v->gear_set && v->gear == gear) return;
  v->gear = gear;
  v->gear_set = 1;
  net_vehicle_send_transmission(vehicle);
}

// 235 i32 vehicle, f32 angle, f32 turn: from a player whose registered
// vehicle it is; the angle is kept in -pi..pi and passed to the others.
void net_handle_vehicle_angle(int32_t slot, const uint8_t* payload, size_t size) {
  const PlayerRecord* p = player_real(slot);
  if (!p) return;
  Reader r(payload, size);
  int32_t vehicle = r.i32();
  float angle = r.f32();
  float turn = r.f32();
  if (!r.ok) return;
  // Written so that NaN fails too.
  if (!(std::fabs(angle) <= VEHICLE_ANGLE_LIMIT) || !(std::fabs(turn) <= VEHICLE_TURN_LIMIT)) return;
  if (!world_vehicle_valid(vehicle) || p->reg_vehicle != vehicle) return;
  net_vehicle_angle_store(vehicle, angle_wrap(angle), turn);
  net_vehicle_send_angle(vehicle, slot);
}
