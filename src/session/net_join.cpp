// Connection and join: the ENet connect and disconnect events, the join
// request with its checks, the two ways the world reaches a joining client,
// the join itself, and every way a player leaves.
//
// Join request (message 11), payload:
//   i32 protocol; char[24] name; u8 n, n bytes client version; u8 p, p bytes
//   password; u8 m, m bytes machine identity; optional u8 join mode;
//   optional u8 join flags.
// The counted fields are optional from the back: a request may end after any
// complete field. A count that runs past the end of the payload makes the
// request malformed; it is ignored like a short one, and the unverified-peer
// check later drops the connection.
#include "session/net_join.h"
#include "traffic/traffic.h"
#include "traffic/traffic_bots.h"
#include "traffic/traffic_npcs.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "content/content_delivery.h"
#include "session/net_answer_budget.h"
#include "session/net_bans.h"
#include "net/net_buffer.h"
#include "net/net_encode.h"
#include "session/net_handlers.h"
#include "net/net_host.h"
#include "session/net_items.h"
#include "session/net_join_world.h"
#include "session/net_messages.h"
#include "session/net_skins.h"
#include "net/net_send.h"
#include "world/world_msgs.h"
#include "script/script_events.h"
#include "server/clock.h"
#include "server/config.h"
#include "server/text.h"

NetSession g_sessions[MAX_PLAYER_IDS];

namespace {

const size_t JOIN_REQUEST_MIN = 29;       // protocol, name, version count
const size_t JOIN_NAME_FIELD = 24;
const size_t JOIN_NAME_KEEP = 23;
const uint8_t JOIN_VERSION_MAX = 15;
const uint8_t JOIN_PASSWORD_MAX = 31;
const uint8_t JOIN_IDENTITY_MAX = 127;
const int32_t JOIN_MODE_MAX = 2;

// Failed passwords per address: at most this many a minute, then every
// further attempt from that address is refused as a wrong password until the
// minute has passed, so a password cannot be guessed at network speed.
const int PASSWORD_FAILURES_PER_WINDOW = 5;
const uint32_t PASSWORD_WINDOW_MS = 60000;
const int PASSWORD_BUCKETS = 64;

// The same machine joining under its own name drops the old session only
// when that session has been silent this long; a live session keeps its name
// and the newcomer is refused, since the identity is only the client's claim.
const uint32_t REJOIN_SILENCE_MS = 3000;

const char* const TEXT_NAME_IN_USE =
    "The name you chose is already occupied on this server. Change your name and join again.";
const char* const TEXT_KICKED = "You were disconnected from the server";
const char* const TEXT_REJOINED = "You joined this server again from another game.";
const size_t KICK_REASON_MAX = 200;

// A slot reservation lasts at most this long: ENet reports every
// disconnect within its own time-out maximum, so this only guards the slot
// against an event that never comes.
const uint32_t DRAIN_LIMIT_MS = 120000;

struct PasswordBucket {
  uint32_t ip;
  uint32_t window_start;  // ms tick
  int32_t failures;
};
PasswordBucket g_password_buckets[PASSWORD_BUCKETS];

// Process-wide number of the client-driven syncs: starts at -1, so the first
// sync is 1; 0 is never used (it means "no sync" in a session).
int32_t g_sync_counter = -1;

bool slot_in_range(int32_t slot) { return slot >= 0 && slot < MAX_PLAYER_IDS; }

// Sends straight to a peer, whether or not it still holds a slot: refusals
// go out while the slot is being given up.
void send_to_peer(ENetPeer* peer, uint8_t id, const void* payload, size_t size) {
  if (!peer) return;
  ENetPacket* packet = net_message_make(id, payload, static_cast<int32_t>(size));
  if (!packet) return;
  if (!net_message_send(peer, id, packet)) enet_packet_destroy(packet);
}

void send_slot_only(int32_t slot, uint8_t id) {
  uint8_t payload[4];
  Writer w(payload, sizeof payload);
  w.i32(slot);
  net_send_to_player(slot, id, payload, static_cast<int32_t>(w.size()));
}

void peer_address_text(const ENetPeer* peer, char* out, size_t size) {
  if (enet_address_get_host_ip(&peer->address, out, size) != 0 && size) out[0] = '\0';
}

// The client's name as shown everywhere: at most 23 bytes, control bytes
// replaced so the name can be printed and logged.
void name_sanitize(const char* raw, size_t raw_size, char out[PLAYER_NAME_SIZE]) {
  size_t len = strnlen(raw, raw_size < JOIN_NAME_KEEP ? raw_size : JOIN_NAME_KEEP);
  for (size_t i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    out[i] = (c < 32 || c == 127) ? '_' : raw[i];
  }
  out[len] = '\0';
}

bool session_still(int32_t slot, uint32_t generation) {
  return slot_in_range(slot) && g_sessions[slot].connected && g_sessions[slot].generation == generation &&
         !g_sessions[slot].leaving;
}

void session_reset(NetSession* s) {
  ENetPeer* draining = s->draining_peer;
  uint32_t draining_since = s->draining_since;
  uint32_t generation = s->generation;
  memset(s, 0, sizeof *s);
  s->draining_peer = draining;
  s->draining_since = draining_since;
  s->generation = generation;
}

// The lowest slot below the player limit that nobody holds: no peer, no
// player, bot or NPC record, and no old peer still on its way out.
int32_t slot_find_free() {
  int32_t limit = g_state.settings.player_limit;
  if (limit > MAX_PLAYER_IDS) limit = MAX_PLAYER_IDS;
  uint32_t now = clock_ms();
  for (int32_t slot = 0; slot < limit; ++slot) {
    NetSession& s = g_sessions[slot];
    if (s.draining_peer && clock_diff(now, s.draining_since) > static_cast<int32_t>(DRAIN_LIMIT_MS))
      s.draining_peer = nullptr;
    if (s.draining_peer || s.connected || net_peer_of(slot) || g_state.players[slot].active) continue;
    return slot;
  }
  return -1;
}

PasswordBucket* password_bucket(uint32_t ip) {
  uint32_t hash = ip * 2654435761u;
  return &g_password_buckets[hash >> 26];
}

// True while the address has used up its failed passwords for the minute.
bool password_attempts_exhausted(uint32_t ip, uint32_t now) {
  PasswordBucket* b = password_bucket(ip);
  if (b->ip != ip || clock_diff(now, b->window_start) >= static_cast<int32_t>(PASSWORD_WINDOW_MS)) return false;
  return b->failures >= PASSWORD_FAILURES_PER_WINDOW;
}

void password_failure_count(uint32_t ip, uint32_t now) {
  PasswordBucket* b = password_bucket(ip);
  if (b->ip != ip || clock_diff(now, b->window_start) >= static_cast<int32_t>(PASSWORD_WINDOW_MS)) {
    b->ip = ip;
    b->window_start = now;
    b->failures = 0;
  }
  ++b->failures;
}

struct JoinRequest {
  int32_t protocol;
  char name_raw[JOIN_NAME_FIELD];
  bool has_version;
  char version[NET_CLIENT_VERSION_SIZE];
  char password[JOIN_PASSWORD_MAX + 1];
  size_t password_length;
  bool has_identity;
  uint8_t identity[JOIN_IDENTITY_MAX];
  size_t identity_length;
  int32_t join_mode;
  uint8_t flags;
};

// Reads the request; false when it is malformed (a count runs past the end).
bool join_request_parse(const uint8_t* payload, size_t size, JoinRequest* req) {
  memset(req, 0, sizeof *req);
  if (size < JOIN_REQUEST_MIN) return false;
  Reader r(payload, size);
  req->protocol = r.i32();
  r.read_bytes(req->name_raw, JOIN_NAME_FIELD);
  uint8_t n = r.u8();
  if (n > r.left()) return false;
  if (n < 1 || n > JOIN_VERSION_MAX) return r.ok;  // no version: nothing after it counts
  r.text(req->version, sizeof req->version, n);
  req->has_version = true;

  if (r.left() == 0) return r.ok;
  uint8_t p = r.u8();
  if (p > r.left()) return false;
  if (p > JOIN_PASSWORD_MAX) return r.ok;  // not read: the password is empty
  r.read_bytes(req->password, p);
  req->password[p] = '\0';
  req->password_length = p;

  if (r.left() == 0) return r.ok;
  uint8_t m = r.u8();
  if (m > r.left()) return false;
  if (m < 1 || m > JOIN_IDENTITY_MAX) return r.ok;
  r.read_bytes(req->identity, m);
  req->identity_length = m;
  req->has_identity = true;
  if (r.left() > 0) {
    int32_t mode = r.u8();
    req->join_mode = (mode >= 0 && mode <= JOIN_MODE_MAX) ? mode : 0;
  }
  if (r.left() > 0) req->flags = r.u8();
  return r.ok;
}

bool join_password_matches(const JoinRequest& req) {
  const char* server = g_state.settings.password;
  size_t length = strlen(server);
  if (length == 0) return true;
  return req.password_length == length && memcmp(req.password, server, length) == 0;
}

// The refusal of a join request: the reason goes out first and the
// disconnect waits for it, the slot is given up at once.
void join_refuse(int32_t slot, uint8_t id, const void* payload, size_t size) {
  send_to_peer(net_peer_of(slot), id, payload, size);
  net_join_drop_peer(slot, true);
  world_player_release(slot);
  session_reset(&g_sessions[slot]);
}

void join_refuse_version(int32_t slot) {
  const char* version = g_state.settings.version;
  uint8_t payload[1 + NET_CLIENT_VERSION_SIZE];
  Writer w(payload, sizeof payload);
  size_t len = strnlen(version, NET_CLIENT_VERSION_SIZE - 1);
  w.u8(static_cast<uint8_t>(len));
  w.write_bytes(version, len);
  join_refuse(slot, ID_VERSION_REJECTED, payload, w.size());
}

// Name check against every other connected, accepted real player. Returns
// false when the newcomer was refused. The same machine (same digest and
// address) takes its name back from a session that has gone silent.
bool join_name_check(int32_t slot, uint32_t generation, const char* name, const char* digest) {
  if (g_config.duplicate_names || name[0] == '\0') return true;
  NetSession& me = g_sessions[slot];
  for (int32_t other = 0; other < MAX_PLAYER_IDS; ++other) {
    if (other == slot) continue;
    NetSession& s = g_sessions[other];
    const PlayerRecord& p = g_state.players[other];
    if (!s.connected || !s.accepted || s.leaving || !p.active || p.is_bot || p.is_npc) continue;
    if (!text_equal_nocase(p.name, name)) continue;
    bool same_machine = strcmp(p.qmid, digest) == 0 && strcmp(s.address, me.address) == 0;
    bool old_silent = clock_diff(clock_ms(), s.last_message_ms) >= static_cast<int32_t>(REJOIN_SILENCE_MS);
    if (same_machine && old_silent) {
      net_console_line("CONNECTION: [%s] rejoined from the same PC - old session (Index [%d]) dropped\n", name, other);
      net_player_kick(other, false, TEXT_REJOINED);
      if (!session_still(slot, generation)) return false;
      continue;
    }
    char address[NET_ADDRESS_TEXT_SIZE];
    text_copy(address, sizeof address, me.address);
    join_refuse(slot, ID_DISCONNECT_REASON, TEXT_NAME_IN_USE, strlen(TEXT_NAME_IN_USE));
    net_console_line("CONNECTION: Rejected (name already in use: %s) | Index [%d] | IP [%s]\n", name, slot, address);
    return false;
  }
  return true;
}

void join_send_welcome(int32_t slot) {
  const WorldSettings& ws = g_state.settings;
  uint8_t buf[128];
  {
    Writer w(buf, sizeof buf);
    size_t len = strnlen(ws.version, sizeof ws.version);
    w.i32(slot);
    w.u8(static_cast<uint8_t>(len));
    w.write_bytes(ws.version, len);
    net_send_to_player(slot, ID_JOIN_ACCEPTED, buf, static_cast<int32_t>(w.size()));
  }
  net_send_to_player(slot, ID_SERVER_NAME, ws.server_name,
                     static_cast<int32_t>(strnlen(ws.server_name, sizeof ws.server_name)));
  {
    Writer w(buf, sizeof buf);
    w.i32(ws.default_scoreboard ? 1 : 0);
    w.i32(g_config.lag_comp ? 1 : 0);
    net_send_to_player(slot, ID_JOIN_SETTINGS, buf, static_cast<int32_t>(w.size()));
  }
  content_weapon_list_send(slot);
  net_join_world_send_weapons(slot);
}

void join_announce(int32_t slot) {
  uint8_t payload[4 + PLAYER_NAME_SIZE];
  Writer w(payload, sizeof payload);
  w.i32(slot);
  w.text_fixed(g_state.players[slot].name, PLAYER_NAME_SIZE);
  net_broadcast(ID_PLAYER_JOINED, payload, static_cast<int32_t>(w.size()), slot, false, 0);
}

int32_t sync_number_next() {
  uint32_t next = static_cast<uint32_t>(g_sync_counter) + 1u;
  if (next == 0) next = 1;
  // Wrapping past the largest number skips the negative ones and 0 as well.
  if (static_cast<int32_t>(next) <= 0) next = 1;
  g_sync_counter = static_cast<int32_t>(next);
  return g_sync_counter;
}

// Starts (or restarts) the client-driven sync: a new number and the manifest
// of item counts per kind.
void item_sync_start(int32_t slot) {
  NetSession& s = g_sessions[slot];
  s.sync_number = sync_number_next();
  s.join_stage = NET_JOIN_STAGE_ITEM_SYNC;
  s.join_stage_index = 0;
  uint8_t payload[4 + 4 * NET_ITEM_KIND_COUNT];
  Writer w(payload, sizeof payload);
  w.i32(s.sync_number);
  for (int kind = 0; kind < NET_ITEM_KIND_COUNT; ++kind) w.i32(net_item_manifest_count(kind));
  net_send_to_player(slot, ID_ITEM_MANIFEST, payload, static_cast<int32_t>(w.size()));
}

void stream_start(int32_t slot, int32_t stage) {
  g_sessions[slot].join_stage = stage;
  g_sessions[slot].join_stage_index = 0;
}

// What follows acceptance and onPlayerConnect: the world by the client's
// protocol.
void join_world_begin(int32_t slot) {
  if (g_sessions[slot].protocol == NET_PROTOCOL_ITEM_SYNC)
    item_sync_start(slot);
  else
    stream_start(slot, NET_JOIN_STAGE_VEHICLES);
}

}  // namespace

void net_console_line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  fflush(stdout);
}

void net_join_sessions_reset() {
  memset(g_sessions, 0, sizeof g_sessions);
  memset(g_password_buckets, 0, sizeof g_password_buckets);
  g_sync_counter = -1;
  net_answer_budget_reset();
}

NetSession* net_session_get(int32_t slot) { return slot_in_range(slot) ? &g_sessions[slot] : nullptr; }

bool net_session_connected(int32_t slot) { return slot_in_range(slot) && g_sessions[slot].connected; }

bool net_session_accepted(int32_t slot) {
  return slot_in_range(slot) && g_sessions[slot].connected && g_sessions[slot].accepted;
}

bool net_session_joined(int32_t slot) {
  return slot_in_range(slot) && g_sessions[slot].connected && g_sessions[slot].joined;
}

// ---------------------------------------------------------------------------
// ENet connect: the ban check, a free slot, the peer bound to it, the record
// in its connected-but-not-accepted state, and the client told its slot.
void net_join_on_connect(ENetPeer* peer) {
  // ENet reuses peer objects and leaves their user word alone.
  peer->data = nullptr;
  char address[NET_ADDRESS_TEXT_SIZE];
  peer_address_text(peer, address, sizeof address);
  if (bans_is_address_banned(address)) {
    net_peer_disconnect(peer);
    net_console_line("BAN: Blocked connection attempt from [%s]\n", address);
    return;
  }
  int32_t slot = slot_find_free();
  if (slot < 0) {
    net_peer_disconnect(peer);
    net_console_line("CONNECTION: Rejected (server full)\n");
    return;
  }
  net_peer_bind(slot, peer);
  net_peer_tune(peer);
  world_player_take(slot);
  PlayerRecord& p = g_state.players[slot];
  text_copy(p.address, sizeof p.address, address);

  NetSession& s = g_sessions[slot];
  session_reset(&s);
  ++s.generation;
  s.connected = 1;
  text_copy(s.address, sizeof s.address, address);
  s.ip = peer->address.host;
  s.port = peer->address.port;
  s.connect_time = clock_ms();
  s.last_message_ms = s.connect_time;
  s.last_message_time = clock_seconds();
  s.flood_window_start = s.connect_time;

  net_chat_reset(slot);
  net_decal_editor_reset(slot);
  // World messages go only to accepted players, and those "to players
  // whose join is complete" only to joined ones: the sessions know.
  net_out_set_accepted_check(net_session_accepted);
  net_out_set_join_complete_check(net_session_joined);

  send_slot_only(slot, ID_CONNECT_ACCEPTED);
  net_console_line("CONNECTION: Incoming [%s] | Index [%d]\n", address, slot);
}

// ENet disconnect: a peer still bound to its slot frees it with the part
// reason its data word gives; a peer the server had already let go only
// releases the slot it kept reserved.
void net_join_on_disconnect(ENetPeer* peer, uint32_t data) {
  int32_t slot = net_peer_slot(peer);
  peer->data = nullptr;
  if (slot < 0) {
    for (NetSession& s : g_sessions)
      if (s.draining_peer == peer) s.draining_peer = nullptr;
    return;
  }
  net_peer_unbind(slot);
  if (!g_sessions[slot].connected) return;
  NetLeave leave = net_leave_from_data(data);
  char name[PLAYER_NAME_SIZE];
  text_copy(name, sizeof name, g_state.players[slot].name);
  net_join_release_slot(slot, net_leave_part_reason(leave));
  net_console_line("CONNECTION: %s [%s] | Index [%d]\n", net_leave_word(leave), name, slot);
}

void net_join_drop_peer(int32_t slot, bool later) {
  if (!slot_in_range(slot)) return;
  ENetPeer* peer = net_peer_of(slot);
  if (!peer) return;  // bots and NPCs hold slots without a peer
  net_peer_unbind(slot);
  peer->data = nullptr;
  if (later)
    net_peer_disconnect_later(peer);
  else
    net_peer_disconnect(peer);
  g_sessions[slot].draining_peer = peer;
  g_sessions[slot].draining_since = clock_ms();
}

void net_join_release_slot(int32_t slot, int32_t part_reason) {
  if (!slot_in_range(slot)) return;
  NetSession& s = g_sessions[slot];
  if (!s.connected || s.leaving) return;
  s.leaving = 1;
  script_event_player_part(slot, part_reason);
  world_player_release(slot);
  traffic_player_left(slot);
  bots_player_left(slot);
  npcs_player_left(slot);
  net_skins_player_reset(slot);
  session_reset(&s);
  uint8_t payload[4];
  Writer w(payload, sizeof payload);
  w.i32(slot);
  net_broadcast(ID_PLAYER_LEFT, payload, static_cast<int32_t>(w.size()), slot, false, 0);
}

void net_player_kick(int32_t slot, bool back_to_join, const char* reason) {
  if (!slot_in_range(slot)) return;
  NetSession& s = g_sessions[slot];
  // A bot holds its slot without a connection: it leaves by its removal.
  if (!s.connected) return net_peerless_remove(slot, back_to_join ? PARTREASON_DISCONNECTED : PARTREASON_KICKED);
  if (s.leaving) return;
  ENetPeer* peer = net_peer_of(slot);
  int32_t part_reason;
  if (back_to_join) {
    uint8_t one = 1;
    send_to_peer(peer, ID_BACK_TO_JOIN_SCREEN, &one, 1);
    part_reason = PARTREASON_DISCONNECTED;
  } else {
    const char* text = reason ? reason : TEXT_KICKED;
    send_to_peer(peer, ID_DISCONNECT_REASON, text, strnlen(text, KICK_REASON_MAX));
    part_reason = PARTREASON_KICKED;
  }
  net_join_drop_peer(slot, true);
  net_join_release_slot(slot, part_reason);
  if (back_to_join)
    net_console_line("CONNECTION: Sent back to the join screen (script reload) | Index [%d]\n", slot);
  else
    net_console_line("CONNECTION: Kicked | Index [%d]\n", slot);
}

// ---------------------------------------------------------------------------
// Join request (11): only the first well-formed request of a connection is
// answered. Checks in order: password (with the per-address failure limit),
// protocol, client version; then the name; then acceptance.
void net_join_handle_request(int32_t slot, const uint8_t* payload, size_t size) {
  net_join_request_receive(slot, payload, size, clock_ms());
}

void net_join_request_receive(int32_t slot, const uint8_t* payload, size_t size, uint32_t now) {
  NetSession& s = g_sessions[slot];
  if (s.accepted || s.join_answered) return;
  JoinRequest req;
  if (!join_request_parse(payload, size, &req)) return;
  s.join_answered = 1;
  uint32_t generation = s.generation;

  bool password_ok = !password_attempts_exhausted(s.ip, now) && join_password_matches(req);
  bool protocol_ok = req.protocol == NET_PROTOCOL_STREAMED || req.protocol == NET_PROTOCOL_ITEM_SYNC;
  bool version_ok = req.has_version && text_equal_nocase(req.version, g_state.settings.version);
  char version_shown[NET_CLIENT_VERSION_SIZE];
  text_sanitize_for_log(version_shown, sizeof version_shown, req.version, strlen(req.version));

  if (!password_ok) {
    if (g_state.settings.password[0]) password_failure_count(s.ip, now);
    char address[NET_ADDRESS_TEXT_SIZE];
    text_copy(address, sizeof address, s.address);
    join_refuse(slot, ID_PASSWORD_REJECTED, nullptr, 0);
    net_console_line("CONNECTION: Rejected (wrong password) | Index [%d] | IP [%s]\n", slot, address);
    return;
  }
  if (!req.has_version || !protocol_ok || !version_ok) {
    char address[NET_ADDRESS_TEXT_SIZE];
    text_copy(address, sizeof address, s.address);
    join_refuse_version(slot);
    if (!req.has_version)
      net_console_line("CONNECTION: Rejected (outdated client, no version reported) | Index [%d] | IP [%s]\n", slot, address);
    else if (!protocol_ok)
      net_console_line("CONNECTION: Rejected (unsupported game version %d) | Index [%d] | IP [%s]\n", req.protocol, slot,
             address);
    else
      net_console_line("CONNECTION: Rejected (client %s, server requires %s) | Index [%d] | IP [%s]\n", version_shown,
             g_state.settings.version, slot, address);
    return;
  }

  char digest[NET_DIGEST_TEXT_SIZE];
  if (req.has_identity)
    net_machine_digest(req.identity, req.identity_length, digest);
  else
    net_machine_digest_noid(s.address, digest);

  char name[PLAYER_NAME_SIZE];
  name_sanitize(req.name_raw, JOIN_NAME_FIELD, name);
  if (!join_name_check(slot, generation, name, digest)) return;

  // Accept.
  PlayerRecord& p = g_state.players[slot];
  if (name[0] == '\0') snprintf(name, sizeof name, "Player%d", slot);
  text_copy(p.name, sizeof p.name, name);
  text_copy(p.qmid, sizeof p.qmid, digest);
  s.join_mode = req.join_mode;
  s.client_flags = req.flags & NET_JOIN_FLAGS_KEPT;
  s.protocol = req.protocol;
  text_copy(s.client_version, sizeof s.client_version, version_shown);
  s.accepted = 1;

  join_send_welcome(slot);
  join_announce(slot);
  net_console_line("CONNECTION: Accepted [%s] | Index [%d] | Name [%s] | Protocol [%d] | Client [%s] | QMID [%s]\n",
         s.address, slot, p.name, s.protocol, s.client_version, p.qmid);
  script_event_player_connect(slot);
  if (!session_still(slot, generation)) return;
  join_world_begin(slot);
}

void net_join_restart(int32_t slot) {
  if (!net_session_accepted(slot) || g_sessions[slot].leaving) return;
  NetSession& s = g_sessions[slot];
  uint32_t generation = s.generation;
  s.joined = 0;
  s.catchup_done = 0;
  s.join_pending = 0;
  s.join_stage = NET_JOIN_STAGE_IDLE;
  s.join_stage_index = 0;
  s.sync_number = 0;
  s.catchup_sync = 0;
  net_answer_budget_join_restarted(slot);
  join_send_welcome(slot);
  script_event_player_connect(slot);
  if (!session_still(slot, generation)) return;
  net_console_line("CONNECTION: Join restarted (script reload) | Index [%d] | Name [%s]\n", slot, g_state.players[slot].name);
  join_world_begin(slot);
}

// The join: once per session, however often the catch-up or the last
// streaming stage runs.
bool net_join_complete(int32_t slot) {
  NetSession& s = g_sessions[slot];
  if (!s.connected || !s.accepted || s.joined || s.leaving) return false;
  s.joined = 1;
  s.join_pending = 0;
  uint32_t generation = s.generation;
  // The name is taken first: a handler of the event may free the slot, and
  // the line still says who joined.
  char name[PLAYER_NAME_SIZE];
  text_copy(name, sizeof name, g_state.players[slot].name);
  script_event_player_join(slot);
  net_console_line("CONNECTION: Joined [%s] | Index [%d]\n", name, slot);
  return session_still(slot, generation);
}

bool net_join_raise_pending(int32_t slot) {
  if (!net_session_accepted(slot) || !g_sessions[slot].join_pending) return false;
  return net_join_complete(slot);
}

// Quit (14): the client leaves on its own. It has said so, so its connection
// ends at once and the slot is free for the next player. A game that quits
// also closes its own end of the connection; when its disconnect crosses the
// server's, each side takes the other's for the answer, the server's is never
// acknowledged, and ENet would hold the peer (and the slot stay reserved)
// until its time-out, 20 to 90 s: a full server would turn players away.
void net_join_handle_quit(int32_t slot, const uint8_t*, size_t) {
  char address[NET_ADDRESS_TEXT_SIZE];
  text_copy(address, sizeof address, g_sessions[slot].address);
  ENetPeer* peer = net_peer_of(slot);
  net_peer_unbind(slot);
  if (peer) {
    peer->data = nullptr;
    net_peer_disconnect_now(peer);
  }
  net_join_release_slot(slot, PARTREASON_DISCONNECTED);
  net_console_line("CONNECTION: Closed [%s] | Index [%d]\n", address, slot);
}

// Ping (18): kind 0 is the client's own round-trip probe, echoed as it came;
// kind 1 answers the server's probe and gives the player's ping. A reply
// stamped before the last stall would count the stall as latency.
void net_join_handle_ping(int32_t slot, const uint8_t* payload, size_t size) {
  Reader r(payload, size);
  uint32_t stamp = r.u32();
  int32_t kind = r.i32();
  if (!r.ok) return;
  if (kind == 0) {
    net_send_to_player(slot, ID_PING, payload, 8);
    return;
  }
  if (kind != 1) return;
  uint32_t stall = net_stall_marker();
  if (stall != 0 && clock_diff(stamp, stall) < 0) return;
  int32_t ping = clock_diff(net_time(), stamp);
  g_state.players[slot].ping = ping < 0 ? 0 : ping;
}

// Classes again (31): the client wants the spawn classes streamed again.
void net_join_handle_classes_again(int32_t slot, const uint8_t*, size_t) {
  stream_start(slot, NET_JOIN_STAGE_CLASSES);
}

// Re-sync (57): a client that synced by items syncs again; otherwise byte 0
// streams the whole world again and byte 1 the classes only.
void net_join_handle_resync(int32_t slot, const uint8_t* payload, size_t) {
  NetSession& s = g_sessions[slot];
  if (s.sync_number != 0) {
    item_sync_start(slot);
    return;
  }
  if (payload[0] == 0)
    stream_start(slot, NET_JOIN_STAGE_VEHICLES);
  else if (payload[0] == 1)
    stream_start(slot, NET_JOIN_STAGE_CLASSES);
}

// Item sync restart (111).
void net_join_handle_sync_restart(int32_t slot, const uint8_t*, size_t) { item_sync_start(slot); }

// Item request (113): i32 sync number, u8 kind, u16 first, u16 count. At
// most 8 items from first, never past the kind's count; each answered with
// its own ID_ITEM_DATA, empty when the player may not see the item.
void net_join_handle_item_request(int32_t slot, const uint8_t* payload, size_t size) {
  const int ITEMS_PER_REQUEST = 8;
  Reader r(payload, size);
  int32_t sync = r.i32();
  uint8_t kind = r.u8();
  uint16_t first = r.u16();
  uint16_t count = r.u16();
  NetSession& s = g_sessions[slot];
  if (!r.ok || s.sync_number == 0 || sync != s.sync_number || kind >= NET_ITEM_KIND_COUNT) return;
  int32_t total = net_item_manifest_count(kind);
  int32_t end = static_cast<int32_t>(first) + (count < ITEMS_PER_REQUEST ? count : ITEMS_PER_REQUEST);
  if (end > total) end = total;
  uint8_t out[NET_ITEM_DATA_MAX_SIZE];
  for (int32_t index = first; index < end; ++index) {
    size_t length = net_item_data_build(out, sizeof out, sync, kind, index, slot);
    if (length) net_send_to_player(slot, ID_ITEM_DATA, out, static_cast<int32_t>(length));
  }
}

// Item sync done (115): i32 sync number, u8 6. The world catch-up, the join
// (unless the client asked to wait for its spawn request) and message 116.
void net_join_handle_sync_done(int32_t slot, const uint8_t* payload, size_t size) {
  Reader r(payload, size);
  int32_t sync = r.i32();
  NetSession& s = g_sessions[slot];
  if (!r.ok || s.sync_number == 0 || sync != s.sync_number) return;
  s.join_stage = NET_JOIN_STAGE_IDLE;
  uint32_t generation = s.generation;
  // The catch-up runs once per sync (a spawn request may have run it
  // already); a repeated 115 gets only its 4-byte answer again.
  if (!s.catchup_done || s.catchup_sync != sync) {
    s.catchup_sync = sync;
    net_join_world_catch_up(slot);
    if (!session_still(slot, generation)) return;
    s.catchup_done = 1;
  }
  uint8_t reply[4];
  Writer w(reply, sizeof reply);
  w.i32(sync);
  net_send_to_player(slot, ID_ITEM_SYNC_DONE_REPLY, reply, static_cast<int32_t>(w.size()));
}

// Join now (204): raises a join the client had deferred.
void net_join_handle_join_now(int32_t slot, const uint8_t*, size_t) { net_join_raise_pending(slot); }
