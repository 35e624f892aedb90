/*
 * Answers server-browser queries in steps that a caller chains together: recognise the datagram,
 * count it against the rate limits, copy the live state into a snapshot, and build the reply bytes
 * from that snapshot. The builder reads only the snapshot and the request, so the world state
 * matters only while the snapshot is gathered. Its section writers append to one shared Writer in
 * a fixed order, and its ok flag decides at the end whether there is a reply. The limiter keeps
 * its counts in a struct the caller owns.
 */
#include "session/net_query.h"

#include <cstring>

#include "net/net_buffer.h"
#include "net/net_world_view.h"
#include "server/text.h"
#include "world/world_state.h"

const uint8_t NET_QUERY_MAGIC[NET_QUERY_MAGIC_SIZE] = {0xFF, 0xFF, 'U', 'G', 'P', 0x00};

namespace {

// Shown to browsers when the owner left the name empty.
const char* const QUERY_FALLBACK_NAME = "ZEB Server";

// u8 (length + 1), the bytes, a zero byte. Texts come from fixed fields far
// shorter than 254 bytes; the cut only guards the length byte.
bool query_write_string(Writer& w, const char* text) {
  // The length byte counts the closing zero too: an empty text goes out as 1, 0, and the longest,
  // 254 bytes, gives 255.
  size_t len = strlen(text);
  if (len > 254) len = 254;
  return w.u8(static_cast<uint8_t>(len + 1)) && w.write_bytes(text, len) && w.u8(0);
}

uint8_t query_ping_byte(int32_t ping) {
  if (ping < 0) return 0;
  if (ping > 255) return 255;
  return static_cast<uint8_t>(ping);
}

uint8_t query_count_byte(int32_t count) {
  if (count < 0) return 0;
  if (count > 255) return 255;
  return static_cast<uint8_t>(count);
}

bool query_write_info(Writer& w, const QuerySnapshot& s, uint8_t bits) {
  const char* name = s.server_name[0] ? s.server_name : QUERY_FALLBACK_NAME;
  // The field bits go first, since the fields carry no tags and a reader needs the bits to tell
  // which ones follow.
  w.u8(bits);
  if (bits & QUERY_INFO_PASSWORD) w.u8(s.password ? 1 : 0);
  if (bits & QUERY_INFO_NAME) query_write_string(w, name);
  if (bits & QUERY_INFO_GAMEMODE) query_write_string(w, s.gamemode);
  if (bits & QUERY_INFO_VERSION) query_write_string(w, s.version);
  if (bits & QUERY_INFO_PLAYER_COUNT) w.u8(query_count_byte(s.player_count));
  if (bits & QUERY_INFO_PLAYER_LIMIT) w.u8(query_count_byte(s.player_limit));
  return w.ok;
}

bool query_write_players(Writer& w, const QuerySnapshot& s, uint8_t bits) {
  int count = s.player_count;
  if (count < 0) count = 0;
  if (count > QUERY_MAX_PLAYERS) count = QUERY_MAX_PLAYERS;
  w.u8(static_cast<uint8_t>(count));
  // An empty list is the count byte alone, without the field bits.
  if (count == 0) return w.ok;
  w.u8(bits);
  for (int i = 0; i < count; ++i) {
    if (bits & QUERY_PLAYER_PING) w.u8(query_ping_byte(s.players[i].ping));
    if (bits & QUERY_PLAYER_NAME) {
      // One byte more than the field, so a name filling all 24 bytes still has room for a
      // terminator.
      char name[sizeof s.players[i].name + 1];
      text_copy_n(name, sizeof name, s.players[i].name, sizeof s.players[i].name);
      query_write_string(w, name);
    }
  }
  return w.ok;
}

void query_write_rule(Writer& w, const char* key, const char* value) {
  query_write_string(w, key);
  query_write_string(w, value);
}

bool query_write_rules(Writer& w, const QuerySnapshot& s) {
  int script_rules = s.rule_count;
  if (script_rules < 0) script_rules = 0;
  if (script_rules > QUERY_MAX_SCRIPT_RULES) script_rules = QUERY_MAX_SCRIPT_RULES;
  // This must match the rules written below, Version included: 3 script rules with an owner but no
  // website give 3 + 1 + 1 + 0 = 5. The maximum, 35, fits the byte.
  int count = script_rules + 1 + (s.owner[0] ? 1 : 0) + (s.website[0] ? 1 : 0);
  w.u8(static_cast<uint8_t>(count));
  query_write_rule(w, "Version", s.version);
  if (s.owner[0]) query_write_rule(w, "Owner", s.owner);
  if (s.website[0]) query_write_rule(w, "Website", s.website);
  for (int i = 0; i < script_rules; ++i) {
    // Rule texts are stored terminated; a bounded copy keeps a stray
    // unterminated field from reading on.
    char key[sizeof s.rules[i].key + 1];
    char value[sizeof s.rules[i].value + 1];
    text_copy_n(key, sizeof key, s.rules[i].key, sizeof s.rules[i].key);
    text_copy_n(value, sizeof value, s.rules[i].value, sizeof s.rules[i].value);
    query_write_rule(w, key, value);
  }
  return w.ok;
}

}  // namespace

bool net_query_is_request(const uint8_t* data, size_t size) {
  // The size test comes first and keeps the six-byte compare inside the datagram.
  return data && size > 5 && memcmp(data, NET_QUERY_MAGIC, NET_QUERY_MAGIC_SIZE) == 0;
}

size_t net_query_reply_build(const QuerySnapshot& snapshot, const uint8_t* request, size_t request_size,
                             uint8_t* out, size_t capacity) {
  // Each option byte falls back on its own: a 9-byte request chooses its sections but gets the
  // default information and player fields.
  uint8_t sections = request_size >= 9 ? request[8] : QUERY_DEFAULT_SECTIONS;
  uint8_t info_bits = request_size >= 10 ? request[9] : QUERY_DEFAULT_INFO;
  uint8_t player_bits = request_size >= 11 ? request[10] : QUERY_DEFAULT_PLAYER;
  // Unknown bits are cleared because the reply echoes these masks: a request for 0xFF is answered
  // as 15, naming only blocks that are written.
  sections &= QUERY_SECTION_INFO | QUERY_SECTION_PLAYERS | QUERY_SECTION_MARKER | QUERY_SECTION_RULES;
  info_bits &= QUERY_INFO_PASSWORD | QUERY_INFO_NAME | QUERY_INFO_GAMEMODE | QUERY_INFO_VERSION |
               QUERY_INFO_PLAYER_COUNT | QUERY_INFO_PLAYER_LIMIT;
  player_bits &= QUERY_PLAYER_PING | QUERY_PLAYER_NAME;

  Writer w(out, capacity);
  w.write_bytes(NET_QUERY_MAGIC, NET_QUERY_MAGIC_SIZE);
  w.u8(1);
  w.u8(0x81);
  w.u8(1);
  w.u8(sections);
  if (sections & QUERY_SECTION_INFO) query_write_info(w, snapshot, info_bits);
  // The marker precedes the player list although its bit is the higher one.
  if (sections & QUERY_SECTION_MARKER) w.u8(0);
  if (sections & QUERY_SECTION_PLAYERS) query_write_players(w, snapshot, player_bits);
  if (sections & QUERY_SECTION_RULES) query_write_rules(w, snapshot);
  // A reply that does not fit whole is not sent at all.
  return w.ok ? w.size() : 0;
}

void net_query_snapshot_gather(QuerySnapshot* snapshot) {
  const WorldSettings& s = g_state.settings;
  memset(snapshot, 0, sizeof *snapshot);
  text_copy_n(snapshot->server_name, sizeof snapshot->server_name, s.server_name, sizeof s.server_name);
  text_copy_n(snapshot->gamemode, sizeof snapshot->gamemode, s.gamemode_name, sizeof s.gamemode_name);
  text_copy_n(snapshot->version, sizeof snapshot->version, s.version, sizeof s.version);
  text_copy_n(snapshot->owner, sizeof snapshot->owner, s.owner, sizeof s.owner);
  text_copy_n(snapshot->website, sizeof snapshot->website, s.website, sizeof s.website);
  snapshot->password = s.password[0] != '\0';
  snapshot->player_limit = s.player_limit;
  for (int32_t slot = 0; slot < QUERY_MAX_PLAYERS; ++slot) {
    if (!net_player_connected(slot)) continue;
    // The zeroed player_count doubles as the next free index, so connected slots 0 and 3 become
    // entries 0 and 1.
    QueryPlayer& p = snapshot->players[snapshot->player_count++];
    p.ping = net_player_ping(slot);
    text_copy(p.name, sizeof p.name, net_player_name(slot));
  }
  snapshot->rule_count = net_query_script_rules_collect(snapshot->rules, QUERY_MAX_SCRIPT_RULES);
}

void net_query_limiter_reset(QueryLimiter* limiter) { memset(limiter, 0, sizeof *limiter); }

int net_query_bucket_of(uint32_t address) {
  uint32_t product = address * 2654435761u;
  // Shifting by 26 leaves 6 bits, 0 to 63, so it must change together with QUERY_ADDRESS_BUCKETS.
  // Address 1 lands in bucket 39, address 2 in bucket 15.
  return static_cast<int>(product >> 26);
}

bool net_query_limiter_allow(QueryLimiter* limiter, uint32_t address, uint32_t now_ms) {
  // Windows are compared as unsigned differences, so the clock wrapping
  // after 49.7 days only restarts a window early.
  if (limiter->count == 0 || now_ms - limiter->window_start >= QUERY_WINDOW_MS) {
    limiter->window_start = now_ms;
    limiter->count = 0;
  }
  // The total is counted first, so queries refused below for their address still use it up, while
  // those over the total leave the buckets untouched.
  if (++limiter->count > QUERY_LIMIT_TOTAL) return false;

  QueryLimiter::Bucket& b = limiter->buckets[net_query_bucket_of(address)];
  // A bucket tracks one address at a time; another address hashing to it takes it over with a
  // fresh count.
  if (!b.used || b.address != address || now_ms - b.window_start >= QUERY_WINDOW_MS) {
    b.used = true;
    b.address = address;
    b.window_start = now_ms;
    b.count = 0;
  }
  // The fourth query in a window passes and the fifth fails. Refused queries do not move
  // window_start, so the window still ends on time.
  return ++b.count <= QUERY_LIMIT_PER_ADDRESS;
}
