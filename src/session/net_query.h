// Server-browser queries: connectionless datagrams on the game port,
// answered from the host's raw-datagram hook before ENet parses them.
//
// Request: magic FF FF 'U' 'G' 'P' 00, two unused bytes, then optionally
// u8 sections, u8 information fields, u8 player fields (defaults 11, 110, 3
// when the datagram is too short to hold them).
//
// Reply: magic, u8 1, u8 0x81, u8 1, u8 sections answered, then in this order
// for the bits set: the information block (1), an empty marker byte (4), the
// player list (2), the rules (8). A string is u8 (length + 1), the bytes and a
// zero byte.
#pragma once
#include <cstddef>
#include <cstdint>

const size_t NET_QUERY_MAGIC_SIZE = 6;
extern const uint8_t NET_QUERY_MAGIC[NET_QUERY_MAGIC_SIZE];

const size_t NET_QUERY_REPLY_CAPACITY = 8192;

enum : uint8_t {
  QUERY_SECTION_INFO = 1,
  QUERY_SECTION_PLAYERS = 2,
  QUERY_SECTION_MARKER = 4,
  QUERY_SECTION_RULES = 8,
};
enum : uint8_t {
  QUERY_INFO_PASSWORD = 2,
  QUERY_INFO_NAME = 4,
  QUERY_INFO_GAMEMODE = 8,
  QUERY_INFO_VERSION = 16,
  QUERY_INFO_PLAYER_COUNT = 32,
  QUERY_INFO_PLAYER_LIMIT = 64,
};
enum : uint8_t {
  QUERY_PLAYER_PING = 1,
  QUERY_PLAYER_NAME = 2,
};
const uint8_t QUERY_DEFAULT_SECTIONS = 11;
const uint8_t QUERY_DEFAULT_INFO = 110;
const uint8_t QUERY_DEFAULT_PLAYER = 3;

const int QUERY_MAX_PLAYERS = 255;
const int QUERY_MAX_SCRIPT_RULES = 32;

struct QueryPlayer {
  int32_t ping;   // ms; sent clamped to 0..255
  char name[24];
};

struct QueryRule {
  char key[32];
  char value[96];
};

// Everything a reply is built from, taken from the live state at once.
struct QuerySnapshot {
  char server_name[64];
  char gamemode[32];
  char version[16];
  bool password;
  int32_t player_limit;
  char owner[64];      // "" when none is set
  char website[96];    // "" when none is set
  int player_count;    // connected slots, in slot order below
  QueryPlayer players[QUERY_MAX_PLAYERS];
  int rule_count;      // script rules in use, in slot order
  QueryRule rules[QUERY_MAX_SCRIPT_RULES];
};

// The datagram starts with the query magic and is long enough to be one.
bool net_query_is_request(const uint8_t* data, size_t size);

// Builds the reply to request into out. Returns its length, or 0 when a field
// does not fit in capacity (then nothing must be sent).
size_t net_query_reply_build(const QuerySnapshot& snapshot, const uint8_t* request, size_t request_size,
                             uint8_t* out, size_t capacity);

// Fills the snapshot from the world settings and the player pool.
void net_query_snapshot_gather(QuerySnapshot* snapshot);

// The script rules in use, in slot order; returns how many were written.
// The script API's server-rule table supplies them.
int net_query_script_rules_collect(QueryRule* out, int capacity);

// Rate limits: more than 400 queries in a 1000 ms window in total, or more
// than 4 in one from one address, are swallowed without an answer.
const uint32_t QUERY_WINDOW_MS = 1000;
const uint32_t QUERY_LIMIT_TOTAL = 400;
const uint32_t QUERY_LIMIT_PER_ADDRESS = 4;
const int QUERY_ADDRESS_BUCKETS = 64;

struct QueryLimiter {
  uint32_t window_start;  // ms
  uint32_t count;
  struct Bucket {
    uint32_t address;
    uint32_t window_start;  // ms
    uint32_t count;
    bool used;
  } buckets[QUERY_ADDRESS_BUCKETS];
};

void net_query_limiter_reset(QueryLimiter* limiter);
// Counts one query from address (IPv4 as ENet stores it) at now_ms; false
// when it is over a limit.
bool net_query_limiter_allow(QueryLimiter* limiter, uint32_t address, uint32_t now_ms);
// The bucket of an address: the top 6 bits of address * 2654435761 mod 2^32.
int net_query_bucket_of(uint32_t address);
