// qm_loadbots: a swarm of simulated players for measuring a server's
// movement relay.
//
// Each bot has its own ENet host bound to its own loopback address, so the
// server sees distinct machines. A bot joins (protocol 11, without asking for
// the world's items), spawns, then sends on-foot (or in-car) records at the
// chosen rate while it wanders inside the chosen area. Every record carries
// its send time in the heading field, which the server passes on unchanged,
// so each receiver measures the relay latency of every record it gets.
//
// The tool knows where every bot is, so it also knows how many records the
// server should deliver under its distance thinning (the first three to each
// receiver, then every record within 400 units, every third within 1000,
// every eighth beyond): the difference to what arrived is reported as lost.
//
// With --bot-host a bot that the server asks to simulate one of its own bots
// (message 221) answers every record of that bot (the server's 584-byte
// on-foot record) with a host report (222) a step further on, as a game
// client would; every such record received is counted apart.
//
// With --bare the bots skip the join and the spawn: that is the mode for the
// bare ENet relay baseline of bench/relay, which relays whatever arrives.
//
// With --churn N, every second N bots leave (half of them with the quit
// message, half by closing the connection) and come back as new players: a
// new connection from the same address, the whole join with every world
// item asked for, the catch-up and the spawn, while the others keep moving.
// A bot whose connection ends without it having asked for that is counted
// as lost. That is the soak of bench/run_churn_soak.sh.
//
// Only loopback addresses are accepted, for the server and the bots, and a
// run is bounded in time and size: it stops by itself.
#include <arpa/inet.h>
#include <enet/enet.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/net_encode.h"
#include "testclient/join_client.h"

namespace {

const int MAX_BOTS = 255;
const int MAX_SECONDS = 1200;  // the send time field holds 0.1 ms units up to 2^24
const int MAX_RATE = 100;
const double LATENCY_UNIT_MS = 0.1;
const int HISTOGRAM_BINS = 200000;  // 0.1 ms bins up to 20 s
const int DRAIN_MS = 500;           // receiving goes on this long after the last send
const float WALK_SPEED = 6.0f;      // units per second

enum : uint8_t {
  MSG_CONNECT_ACCEPTED = 11,
  MSG_JOIN_REQUEST = 11,
  MSG_JOIN_ACCEPTED = 12,
  MSG_QUIT = 14,
  MSG_ONFOOT = 15,
  MSG_ENTERED = 27,
  MSG_INCAR = 30,
  MSG_SPAWN_REQUEST = 34,
  MSG_SPAWN_GRANTED = 87,
  MSG_ITEM_MANIFEST = 112,
  MSG_ITEM_REQUEST = 113,
  MSG_ITEM_DATA = 114,
  MSG_ITEM_SYNC_DONE = 115,
  MSG_ITEM_SYNC_DONE_REPLY = 116,
  MSG_BOT_HOST = 221,
  MSG_BOT_REPORT = 222,
};
const size_t SERVER_BOT_RECORD = 584;

const int ITEM_KINDS = 7;
const int ITEMS_PER_REQUEST = 8;
const int ITEMS_IN_FLIGHT = 128;      // items asked for and not yet answered, per bot
const int ITEM_RETRY_MS = 1000;       // no answer for this long: ask again for what is missing
const int LEAVE_TIMEOUT_MS = 3000;    // a leave the server does not confirm ends here
const int REJOIN_PAUSE_MS = 200;      // between the end of a leave and the new connection
const int MAX_CHURN = 32;             // bots leaving per second

struct Options {
  std::string server = "127.0.0.1";
  uint16_t port = 2301;
  int bots = 10;
  int rate = 33;
  float area_x = 300.0f, area_y = 300.0f;
  float origin_x = 0.0f, origin_y = 0.0f;
  int seconds = 10;
  int threads = 4;
  bool bare = false;
  bool incar = false;
  bool bot_host = false;
  std::vector<std::string> sources;
  int join_timeout_ms = 15000;
  int churn = 0;              // bots that leave and join again, per second
  int progress_seconds = 0;   // 0: no progress lines
  int service_ms = 0;         // >0: each bot reads (and so acknowledges) only this often
};

std::atomic<bool> g_stop{false};

void on_signal(int) { g_stop = true; }

bool is_loopback(const std::string& address) {
  in_addr a;
  if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
  return (ntohl(a.s_addr) >> 24) == 127;
}

std::string source_for(const Options& o, int index) {
  if (!o.sources.empty()) return o.sources[static_cast<size_t>(index) % o.sources.size()];
  // 127.0.1.10 upwards: away from the addresses tests and servers use.
  return "127.0." + std::to_string(1 + index / 200) + "." + std::to_string(10 + index % 200);
}

using Clock = std::chrono::steady_clock;
Clock::time_point g_start;

uint32_t now_units() {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - g_start).count();
  return static_cast<uint32_t>(us / 100);
}
long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g_start).count();
}

// What every thread may read of every bot: where it is, for the expected
// deliveries.
struct SharedBot {
  std::atomic<float> x{0.0f}, y{0.0f};
  std::atomic<int32_t> id{-1};  // the id the relay names the bot by
  std::atomic<bool> ready{false};
  std::atomic<int> generation{0};        // counts the bot's joins: new player, new pair counters
  std::atomic<bool> leave_request{false};
};
SharedBot g_shared[MAX_BOTS];
int32_t g_bot_of_id[256];  // relay id -> bot index, -1 none

struct Bot {
  int index = 0;
  ENetHost* host = nullptr;
  ENetPeer* peer = nullptr;
  bool connected = false;
  bool ready = false;  // joined and spawned (or bare and connected)
  int32_t slot = -1;
  int32_t sync_number = 0;
  float x = 0, y = 0, vx = 0, vy = 0;
  uint32_t sent = 0;
  long long next_send_ms = 0;
  long long next_service_ms = 0;
  uint8_t pair_sent[MAX_BOTS] = {};  // full records the relay owes each receiver
  uint8_t hosting[256] = {};         // server bots this client simulates, by slot
  int pair_generation[MAX_BOTS] = {};  // the receiver's join that pair_sent counts for
  // Rejoining (churn): the state of the current join.
  bool announced = false;     // counted as ready by the others
  bool leaving = false;
  bool pending_rejoin = false;
  long long leave_deadline_ms = 0;
  long long rejoin_at_ms = 0;
  long long join_deadline_ms = 0;
  int generation = 0;
  // World items of the current sync (protocol 11): what the manifest counts,
  // what arrived, and how far the requests have gone.
  int32_t item_count[ITEM_KINDS] = {};
  std::vector<uint8_t> item_got[ITEM_KINDS];
  int item_kind = 0, item_next = 0;
  int items_asked = 0, items_answered = 0;
  long long item_progress_ms = 0;
  bool items_done = false;
};

// Counters of the churn, for every thread.
std::atomic<uint64_t> g_leaves{0}, g_rejoins{0}, g_rejoin_failures{0}, g_lost{0};
std::atomic<uint64_t> g_leave_timeouts{0};  // leaves the server never confirmed
std::atomic<uint64_t> g_items_received{0};
std::atomic<int> g_ready_now{0};

struct ThreadStats {
  uint64_t sent = 0;
  uint64_t received = 0;
  uint64_t expected = 0;
  uint64_t message_bytes = 0;
  uint64_t datagram_bytes = 0;
  uint64_t datagrams = 0;
  uint64_t late = 0;  // beyond the histogram
  uint64_t bot_records = 0;  // the server's own bots' records received
  uint64_t bot_reports = 0;  // host reports sent for them
  std::vector<uint32_t> histogram = std::vector<uint32_t>(HISTOGRAM_BINS, 0);
};

bool bot_send(Bot& b, uint8_t id, const void* data, size_t size, bool reliable) {
  ENetPacket* p = enet_packet_create(nullptr, size + 1, reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
  if (!p) return false;
  p->data[0] = id;
  if (size) memcpy(p->data + 1, data, size);
  if (enet_peer_send(b.peer, reliable ? 1 : 0, p) != 0) {
    enet_packet_destroy(p);
    return false;
  }
  enet_host_flush(b.host);
  return true;
}

void put_i32(std::vector<uint8_t>& out, int32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}

int32_t read_i32(const uint8_t* p) {
  int32_t v;
  memcpy(&v, p, 4);
  return v;
}

// A relayed movement message: sender and send time from the fixed prefix of
// the compact forms (form, id, flags, state bits, position, heading).
void absorb_movement(const uint8_t* data, size_t size, ThreadStats& st, uint32_t now) {
  const uint8_t* payload = data + 1;
  size_t len = size - 1;
  float heading;
  if (len >= 21 && (payload[0] == NET_MOVE_FORM_ONFOOT || payload[0] == NET_MOVE_FORM_INCAR)) {
    memcpy(&heading, payload + 17, 4);
  } else if (len >= 1 + NET_ONFOOT_HEADING + 4 && payload[0] == NET_MOVE_FORM_RAW) {
    memcpy(&heading, payload + 1 + NET_ONFOOT_HEADING, 4);
  } else {
    return;
  }
  ++st.received;
  st.message_bytes += size;
  if (!std::isfinite(heading) || heading < 0) return;
  int64_t lag = static_cast<int64_t>(now) - static_cast<int64_t>(heading);
  if (lag < 0) lag = 0;
  if (lag >= HISTOGRAM_BINS)
    ++st.late;
  else
    ++st.histogram[static_cast<size_t>(lag)];
}

void put_u16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void items_send_done(Bot& b) {
  b.items_done = true;
  std::vector<uint8_t> done;
  put_i32(done, b.sync_number);
  done.push_back(6);
  bot_send(b, MSG_ITEM_SYNC_DONE, done.data(), done.size(), true);
}

bool item_missing(const Bot& b, int kind, int index) { return !b.item_got[kind][static_cast<size_t>(index)]; }

// Asks for the next items, eight per request, keeping a bounded number in
// flight the way a client fetches a world. Items travel unsequenced, so when
// nothing arrives for a while the requests start again from what is missing.
void items_request_more(Bot& b) {
  if (b.items_done || b.sync_number == 0) return;
  long long now = now_ms();
  if (b.items_asked > b.items_answered && now - b.item_progress_ms > ITEM_RETRY_MS) {
    b.item_kind = 0;
    b.item_next = 0;
    b.items_asked = b.items_answered;
    b.item_progress_ms = now;
  }
  while (b.items_asked - b.items_answered < ITEMS_IN_FLIGHT) {
    while (b.item_kind < ITEM_KINDS && b.item_next >= b.item_count[b.item_kind]) {
      ++b.item_kind;
      b.item_next = 0;
    }
    if (b.item_kind >= ITEM_KINDS) break;
    int kind = b.item_kind, first = b.item_next;
    int end = std::min(first + ITEMS_PER_REQUEST, static_cast<int>(b.item_count[kind]));
    b.item_next = end;
    int wanted = 0;
    for (int i = first; i < end; ++i) wanted += item_missing(b, kind, i) ? 1 : 0;
    if (wanted == 0) continue;
    std::vector<uint8_t> req;
    put_i32(req, b.sync_number);
    req.push_back(static_cast<uint8_t>(kind));
    put_u16(req, static_cast<uint16_t>(first));
    put_u16(req, static_cast<uint16_t>(ITEMS_PER_REQUEST));
    bot_send(b, MSG_ITEM_REQUEST, req.data(), req.size(), true);
    b.items_asked += wanted;
  }
  bool complete = true;
  for (int k = 0; k < ITEM_KINDS && complete; ++k)
    for (int i = 0; i < b.item_count[k] && complete; ++i) complete = !item_missing(b, k, i);
  if (complete) items_send_done(b);
}

void items_start(Bot& b, const uint8_t* d, size_t n) {
  b.sync_number = read_i32(d + 1);
  b.items_done = false;
  b.item_kind = b.item_next = b.items_asked = b.items_answered = 0;
  b.item_progress_ms = now_ms();
  for (int k = 0; k < ITEM_KINDS; ++k) {
    int32_t count = n >= static_cast<size_t>(5 + 4 * (k + 1)) ? read_i32(d + 5 + 4 * k) : 0;
    if (count < 0 || count > 65535) count = 0;
    b.item_count[k] = count;
    b.item_got[k].assign(static_cast<size_t>(count), 0);
  }
  items_request_more(b);
}

void items_absorb(Bot& b, const uint8_t* d, size_t n) {
  if (n < 13 || b.items_done || read_i32(d + 1) != b.sync_number) return;
  int kind = d[5];
  uint16_t index;
  memcpy(&index, d + 6, 2);
  if (kind >= ITEM_KINDS || index >= b.item_count[kind] || !item_missing(b, kind, index)) return;
  b.item_got[kind][index] = 1;
  ++b.items_answered;
  b.item_progress_ms = now_ms();
  g_items_received.fetch_add(1, std::memory_order_relaxed);
}

// Services one bot's host: the join steps while it joins, the records it
// receives afterwards.
void bot_service(Bot& b, const Options& o, ThreadStats* st, bool counting) {
  ENetEvent ev;
  while (b.host && enet_host_service(b.host, &ev, 0) > 0) {
    if (ev.type == ENET_EVENT_TYPE_CONNECT) {
      b.connected = true;
      if (o.bare) b.ready = true;
      continue;
    }
    if (ev.type == ENET_EVENT_TYPE_DISCONNECT) {
      if (!b.leaving && b.connected && !o.bare) {
        g_lost.fetch_add(1, std::memory_order_relaxed);
        printf("LOADBOTS: lost bot=%d slot=%d at_ms=%lld data=%u\n", b.index, b.slot, now_ms(), ev.data);
        fflush(stdout);
      }
      b.connected = false;
      b.ready = false;
      continue;
    }
    if (ev.type != ENET_EVENT_TYPE_RECEIVE) continue;
    const uint8_t* d = ev.packet->data;
    size_t n = ev.packet->dataLength;
    if (n > 0) {
      uint8_t id = d[0];
      if (id == MSG_ONFOOT && n == SERVER_BOT_RECORD + 1) {
        int32_t bot = read_i32(d + 1);
        if (counting && st) ++st->bot_records;
        if (o.bot_host && bot >= 0 && bot < 256 && b.hosting[bot] && counting) {
          // Position and velocity: a step forward from where the server has it.
          float pos[3];
          memcpy(pos, d + 1 + 264, 12);
          float report[6] = {pos[0], pos[1] + 0.1f, pos[2], 0.0f, 3.0f, 0.0f};
          uint8_t out[28];
          memcpy(out, &bot, 4);
          memcpy(out + 4, report, 24);
          if (bot_send(b, MSG_BOT_REPORT, out, sizeof out, false) && st) ++st->bot_reports;
        }
      } else if (id == MSG_ONFOOT || id == MSG_INCAR) {
        if (counting && st) absorb_movement(d, n, *st, now_units());
      } else if (!o.bare) {
        if (id == MSG_BOT_HOST && n >= 9) {
          int32_t bot = read_i32(d + 1);
          if (bot >= 0 && bot < 256) b.hosting[bot] = read_i32(d + 5) ? 1 : 0;
        } else if (id == MSG_CONNECT_ACCEPTED && n >= 5 && b.slot < 0) {
          b.slot = read_i32(d + 1);
          JoinFields f;
          f.name = "Bot" + std::to_string(b.index);
          f.identity = "loadbot-" + std::to_string(b.index);
          std::vector<uint8_t> req = join_request_build(f);
          bot_send(b, MSG_JOIN_REQUEST, req.data(), req.size(), true);
        } else if (id == MSG_ITEM_MANIFEST && n >= 5) {
          items_start(b, d, n);
        } else if (id == MSG_ITEM_DATA) {
          items_absorb(b, d, n);
        } else if (id == MSG_ITEM_SYNC_DONE_REPLY) {
          std::vector<uint8_t> spawn;
          put_i32(spawn, 0);
          put_i32(spawn, 0);
          bot_send(b, MSG_SPAWN_REQUEST, spawn.data(), spawn.size(), true);
        } else if (id == MSG_SPAWN_GRANTED) {
          if (o.incar) {
            std::vector<uint8_t> entered;
            put_i32(entered, b.slot);
            put_i32(entered, b.index);
            put_i32(entered, 0);
            bot_send(b, MSG_ENTERED, entered.data(), entered.size(), true);
          }
          b.ready = true;
        }
      }
    }
    enet_packet_destroy(ev.packet);
  }
  if (b.host && b.connected && !b.ready && !o.bare) items_request_more(b);
}

// One record of the bot at its current place, stamped with the send time.
int record_encode(Bot& b, const Options& o, uint8_t* out) {
  uint8_t rec[NET_MOVE_BUFFER_SIZE] = {};
  float stamp = static_cast<float>(now_units());
  if (o.incar) {
    net_move_set_f32(rec, NET_INCAR_POSITION, b.x);
    net_move_set_f32(rec, NET_INCAR_POSITION + 4, b.y);
    net_move_set_f32(rec, NET_INCAR_POSITION + 8, 10.0f);
    net_move_set_f32(rec, NET_INCAR_HEADING, stamp);
    net_move_set_f32(rec, NET_INCAR_VELOCITY, b.vx);
    net_move_set_f32(rec, NET_INCAR_VELOCITY + 4, b.vy);
    net_move_set_i32(rec, NET_INCAR_VEHICLE_ID, b.index);
    net_move_set_i32(rec, NET_INCAR_SEAT, 0);
    net_move_set_i32(rec, NET_INCAR_SYNCING_PLAYER, -1);
    net_move_set_f32(rec, NET_INCAR_PLAYER_HEALTH, 100.0f);
    net_move_set_f32(rec, NET_INCAR_VEHICLE_HEALTH, 1000.0f);
    net_move_set_f32(rec, NET_INCAR_ROTATION, 1.0f);
    net_move_set_f32(rec, NET_INCAR_ROTATION + 16, 1.0f);
    net_move_set_f32(rec, NET_INCAR_ROTATION + 32, 1.0f);
    uint8_t flags = b.sent < 3 ? NET_INCAR_BLOCKS_ALL : 0;
    return net_move_encode(rec, NET_INCAR_RECORD_SIZE, NET_MOVE_INCAR, flags, out);
  }
  net_move_set_i32(rec, NET_MOVE_PLAYER_ID, o.bare ? b.index : b.slot);
  net_move_set_f32(rec, NET_ONFOOT_POSITION, b.x);
  net_move_set_f32(rec, NET_ONFOOT_POSITION + 4, b.y);
  net_move_set_f32(rec, NET_ONFOOT_POSITION + 8, 10.0f);
  net_move_set_f32(rec, NET_ONFOOT_HEADING, stamp);
  net_move_set_f32(rec, NET_ONFOOT_VELOCITY, b.vx / 50.0f);
  net_move_set_f32(rec, NET_ONFOOT_VELOCITY + 4, b.vy / 50.0f);
  net_move_set_f32(rec, NET_ONFOOT_HEALTH, 100.0f);
  // Walking: the forward axis of the control state.
  net_move_set_i16(rec, NET_MOVE_CONTROL + 2, -128);
  // A real client sends every block now and then and the position every time.
  uint8_t flags = b.sent < 3 || b.sent % 33 == 0 ? NET_ONFOOT_BLOCKS_ALL : 0;
  return net_move_encode(rec, NET_ONFOOT_RECORD_SIZE, NET_MOVE_ONFOOT, flags, out);
}

void bot_move(Bot& b, const Options& o, float dt) {
  b.x += b.vx * dt;
  b.y += b.vy * dt;
  if (b.x < o.origin_x || b.x > o.origin_x + o.area_x) {
    b.vx = -b.vx;
    b.x = std::fmin(std::fmax(b.x, o.origin_x), o.origin_x + o.area_x);
  }
  if (b.y < o.origin_y || b.y > o.origin_y + o.area_y) {
    b.vy = -b.vy;
    b.y = std::fmin(std::fmax(b.y, o.origin_y), o.origin_y + o.area_y);
  }
  g_shared[b.index].x.store(b.x, std::memory_order_relaxed);
  g_shared[b.index].y.store(b.y, std::memory_order_relaxed);
}

// What the relay owes the other bots for this record of b.
uint64_t expected_deliveries(Bot& b, int bots) {
  uint64_t n = 0;
  for (int r = 0; r < bots; ++r) {
    if (r == b.index || !g_shared[r].ready.load(std::memory_order_relaxed)) continue;
    int generation = g_shared[r].generation.load(std::memory_order_relaxed);
    if (b.pair_generation[r] != generation) {  // the receiver joined again: a new pair
      b.pair_generation[r] = generation;
      b.pair_sent[r] = 0;
    }
    if (b.pair_sent[r] < 3) {
      ++b.pair_sent[r];
      ++n;
      continue;
    }
    float dx = b.x - g_shared[r].x.load(std::memory_order_relaxed);
    float dy = b.y - g_shared[r].y.load(std::memory_order_relaxed);
    float d2 = dx * dx + dy * dy;
    if (d2 > 1000000.0f) {
      if (b.sent % 8 == 0) ++n;
    } else if (d2 > 160000.0f) {
      if (b.sent % 3 == 0) ++n;
    } else {
      ++n;
    }
  }
  return n;
}

std::atomic<int> g_ready_count{0};
std::atomic<int> g_failed_count{0};
std::atomic<bool> g_go{false};
std::atomic<long long> g_send_until{0};

void bot_connect(Bot& b, const Options& opt) {
  ENetAddress server;
  enet_address_set_host_ip(&server, opt.server.c_str());
  server.port = opt.port;
  b.peer = enet_host_connect(b.host, &server, 2, 0);
  b.join_deadline_ms = now_ms() + opt.join_timeout_ms;
}

// A bot that has spawned: the others count it as a receiver from now on.
void bot_announce(Bot& b, const Options& opt) {
  b.announced = true;
  int32_t id = opt.bare ? b.index : b.slot;
  g_shared[b.index].id = id;
  if (id >= 0 && id < 256) g_bot_of_id[id] = b.index;
  g_shared[b.index].generation.store(b.generation, std::memory_order_relaxed);
  g_shared[b.index].ready = true;
  g_ready_now.fetch_add(1, std::memory_order_relaxed);
  // Like a game client, a bot sends its first record as soon as it has
  // spawned: the server announces it to everybody then. The relay's
  // counters start with this record.
  uint8_t out[NET_MOVE_BUFFER_SIZE];
  ++b.sent;
  int n = record_encode(b, opt, out);
  if (n > 0) bot_send(b, opt.incar ? MSG_INCAR : MSG_ONFOOT, out, static_cast<size_t>(n), false);
  for (int r = 0; r < opt.bots; ++r) {
    if (r == b.index || !g_shared[r].ready) continue;
    b.pair_generation[r] = g_shared[r].generation.load(std::memory_order_relaxed);
    if (b.pair_sent[r] < 3) ++b.pair_sent[r];
  }
}

// Leaving: half of the bots say goodbye with the quit message, the others
// only close the connection; both wait for the server to confirm.
void bot_leave(Bot& b) {
  g_shared[b.index].ready = false;
  g_ready_now.fetch_sub(1, std::memory_order_relaxed);
  b.announced = false;
  b.ready = false;
  b.leaving = true;
  b.leave_deadline_ms = now_ms() + LEAVE_TIMEOUT_MS;
  g_leaves.fetch_add(1, std::memory_order_relaxed);
  if (b.generation % 2 == 0) {
    bot_send(b, MSG_QUIT, nullptr, 0, true);
    enet_peer_disconnect_later(b.peer, 0);  // as a game that exits
  } else {
    enet_peer_disconnect(b.peer, 1);  // a data word: "closed" (0 would be "lost")
  }
  enet_host_flush(b.host);
}

// A new player from the bot's address: new host (new port), new name and
// identity, counters from zero.
bool bot_rejoin(Bot& b, const Options& opt) {
  if (b.host) enet_host_destroy(b.host);
  b.host = nullptr;
  b.peer = nullptr;
  ENetAddress local;
  if (enet_address_set_host_ip(&local, source_for(opt, b.index).c_str()) != 0) return false;
  local.port = 0;
  b.host = enet_host_create(&local, 1, 2, 0, 0);
  if (!b.host) return false;
  ++b.generation;
  b.connected = b.ready = b.leaving = b.pending_rejoin = false;
  b.slot = -1;
  b.sync_number = 0;
  b.items_done = false;
  b.sent = 0;
  memset(b.pair_sent, 0, sizeof b.pair_sent);
  bot_connect(b, opt);
  return true;
}

// The churn state of one bot, once per loop: a leave asked for by the main
// thread, the end of a leave, a lost connection, a rejoin that is due, a
// join that took too long, a join that has completed.
void bot_churn_step(Bot& b, const Options& opt) {
  long long now = now_ms();
  SharedBot& shared = g_shared[b.index];
  if (shared.leave_request.exchange(false, std::memory_order_relaxed) && b.announced && b.connected) bot_leave(b);
  if (b.leaving && (!b.connected || now >= b.leave_deadline_ms)) {
    if (b.connected) {
      g_leave_timeouts.fetch_add(1, std::memory_order_relaxed);
      enet_peer_reset(b.peer);
    }
    b.connected = b.leaving = false;
    b.pending_rejoin = true;
    b.rejoin_at_ms = now + REJOIN_PAUSE_MS;
  }
  if (b.announced && !b.connected && !b.leaving) {  // lost (counted on the event): join again
    shared.ready = false;
    g_ready_now.fetch_sub(1, std::memory_order_relaxed);
    b.announced = false;
    b.pending_rejoin = true;
    b.rejoin_at_ms = now + 1000;
  }
  if (!b.announced && !b.leaving && !b.pending_rejoin && !b.ready && now >= b.join_deadline_ms) {
    g_rejoin_failures.fetch_add(1, std::memory_order_relaxed);
    printf("LOADBOTS: join failed bot=%d slot=%d at_ms=%lld connected=%d sync=%d\n", b.index, b.slot, now,
           b.connected ? 1 : 0, b.sync_number);
    fflush(stdout);
    if (b.connected) enet_peer_reset(b.peer);
    b.connected = false;
    b.pending_rejoin = true;
    b.rejoin_at_ms = now + 1000;
  }
  if (b.pending_rejoin && now >= b.rejoin_at_ms && !bot_rejoin(b, opt)) b.rejoin_at_ms = now + 1000;
  if (!b.announced && b.ready) {
    if (b.generation > 0) g_rejoins.fetch_add(1, std::memory_order_relaxed);
    bot_announce(b, opt);
  }
}

void thread_run(std::vector<Bot>* bots, const Options* o, ThreadStats* st) {
  const Options& opt = *o;
  long long join_deadline = now_ms() + opt.join_timeout_ms;
  // Join phase: connect every bot, then drive the join until all are ready.
  for (Bot& b : *bots) bot_connect(b, opt);
  int pending = static_cast<int>(bots->size());
  while (pending > 0 && now_ms() < join_deadline && !g_stop) {
    for (Bot& b : *bots) {
      bot_service(b, opt, nullptr, false);
      if (b.ready && !b.announced) {
        --pending;
        g_ready_count++;
        bot_announce(b, opt);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  g_failed_count += pending;
  // Everybody waits for everybody, so every receiver is there from the first record.
  while (!g_go && !g_stop) {
    for (Bot& b : *bots) bot_service(b, opt, nullptr, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Bytes received from here on: the join's world data is not the relay's.
  uint64_t received_before = 0, datagrams_before = 0;
  for (Bot& b : *bots) received_before += b.host ? b.host->totalReceivedData : 0;
  for (Bot& b : *bots) datagrams_before += b.host ? b.host->totalReceivedPackets : 0;
  long long interval = 1000 / opt.rate;
  long long start = now_ms();
  for (Bot& b : *bots) {
    b.next_send_ms = start + (b.index * interval) / static_cast<long long>(opt.bots + 1);
    if (opt.service_ms > 0) b.next_service_ms = start + (b.index * opt.service_ms) / (opt.bots + 1);
  }
  long long last_move = start;
  long long until = g_send_until;
  bool counting = true;
  while (!g_stop) {
    long long now = now_ms();
    if (now >= until + DRAIN_MS) break;
    float dt = static_cast<float>(now - last_move) / 1000.0f;
    last_move = now;
    bool busy = false;
    if (opt.churn > 0)
      for (Bot& b : *bots) bot_churn_step(b, opt);
    for (Bot& b : *bots) {
      if (!b.announced) continue;
      bot_move(b, opt, dt);
      if (now < until && now >= b.next_send_ms) {
        uint8_t out[NET_MOVE_BUFFER_SIZE];
        ++b.sent;
        int n = record_encode(b, opt, out);
        if (n > 0 && bot_send(b, opt.incar ? MSG_INCAR : MSG_ONFOOT, out, static_cast<size_t>(n), false)) {
          ++st->sent;
          st->expected += expected_deliveries(b, opt.bots);
        }
        b.next_send_ms += interval;
        if (b.next_send_ms < now - interval) b.next_send_ms = now;  // never burst to catch up
        busy = true;
      }
    }
    for (Bot& b : *bots) {
      if (opt.service_ms > 0) {
        if (now < b.next_service_ms) continue;
        b.next_service_ms = now + opt.service_ms;
      }
      bot_service(b, opt, st, counting);
    }
    if (!busy) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  uint64_t received_after = 0;
  for (Bot& b : *bots) received_after += b.host ? b.host->totalReceivedData : 0;
  st->datagram_bytes = received_after - received_before;
  uint64_t datagrams_after = 0;
  for (Bot& b : *bots) datagrams_after += b.host ? b.host->totalReceivedPackets : 0;
  st->datagrams = datagrams_after - datagrams_before;
}

double percentile(const std::vector<uint32_t>& h, uint64_t total, double q) {
  if (total == 0) return 0.0;
  uint64_t want = static_cast<uint64_t>(std::ceil(q * static_cast<double>(total)));
  if (want == 0) want = 1;
  uint64_t seen = 0;
  for (size_t i = 0; i < h.size(); ++i) {
    seen += h[i];
    if (seen >= want) return static_cast<double>(i) * LATENCY_UNIT_MS;
  }
  return static_cast<double>(h.size()) * LATENCY_UNIT_MS;
}

void progress_print(long long seconds) {
  printf("LOADBOTS: t=%llds ready_now=%d leaves=%llu rejoins=%llu join_failures=%llu lost=%llu items=%llu\n",
         seconds, g_ready_now.load(), static_cast<unsigned long long>(g_leaves.load()),
         static_cast<unsigned long long>(g_rejoins.load()), static_cast<unsigned long long>(g_rejoin_failures.load()),
         static_cast<unsigned long long>(g_lost.load()), static_cast<unsigned long long>(g_items_received.load()));
  fflush(stdout);
}

// The main thread while the bots send: once a second it picks the next
// bots to leave (round the swarm in a fixed stride, skipping bots that are
// still joining) and prints the progress line when one is due.
void churn_and_report(const Options& o, long long started) {
  long long next_second = started + 1000;
  int cursor = 0;
  const int stride = 97;  // prime to 255 and below: every bot in turn, spread over the area
  while (!g_stop && now_ms() < g_send_until) {
    long long now = now_ms();
    if (now < next_second) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(next_second - now, 50)));
      continue;
    }
    long long second = (next_second - started) / 1000;
    next_second += 1000;
    for (int picked = 0, tried = 0; picked < o.churn && tried < o.bots; ++tried) {
      cursor = (cursor + stride) % o.bots;
      if (!g_shared[cursor].ready.load(std::memory_order_relaxed)) continue;
      g_shared[cursor].leave_request = true;
      ++picked;
    }
    if (o.progress_seconds > 0 && second % o.progress_seconds == 0) progress_print(second);
  }
}

void usage() {
  fprintf(stderr,
          "usage: qm_loadbots [--server 127.0.0.1] [--port 2301] [--bots N] [--rate HZ]\n"
          "                   [--area W H] [--origin X Y] [--seconds S] [--threads T]\n"
          "                   [--incar] [--bare] [--bot-host] [--sources a,b,c] [--join-timeout MS]\n"
          "                   [--churn N] [--progress S] [--service-ms MS]\n"
          "Bots: 1..%d; rate 1..%d Hz; seconds 1..%d. Loopback addresses only.\n"
          "--incar: bot i drives vehicle i (the server's world needs that many vehicles).\n"
          "--bare:  no join and no spawn (for the bare relay of bench/relay).\n"
          "--bot-host: simulate the server's bots the server hands out (221), answering with 222.\n"
          "--churn: N bots a second (0..%d) leave and join again as new players.\n"
          "--progress: a progress line every S seconds.\n"
          "--service-ms: once sending, each bot reads what arrived (and acknowledges it)\n"
          "            only every MS ms (0..1000), as a client on a real network whose\n"
          "            acknowledgements take a round trip to come back.\n",
          MAX_BOTS, MAX_RATE, MAX_SECONDS, MAX_CHURN);
}

bool parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&](void) -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--bare") {
      o->bare = true;
    } else if (a == "--bot-host") {
      o->bot_host = true;
    } else if (a == "--incar") {
      o->incar = true;
    } else if (a == "--server" && (v = next())) {
      o->server = v;
    } else if (a == "--port" && (v = next())) {
      o->port = static_cast<uint16_t>(atoi(v));
    } else if (a == "--bots" && (v = next())) {
      o->bots = atoi(v);
    } else if (a == "--rate" && (v = next())) {
      o->rate = atoi(v);
    } else if (a == "--seconds" && (v = next())) {
      o->seconds = atoi(v);
    } else if (a == "--threads" && (v = next())) {
      o->threads = atoi(v);
    } else if (a == "--churn" && (v = next())) {
      o->churn = atoi(v);
    } else if (a == "--service-ms" && (v = next())) {
      o->service_ms = atoi(v);
    } else if (a == "--progress" && (v = next())) {
      o->progress_seconds = atoi(v);
    } else if (a == "--join-timeout" && (v = next())) {
      o->join_timeout_ms = atoi(v);
    } else if (a == "--area" && i + 2 < argc) {
      o->area_x = static_cast<float>(atof(argv[++i]));
      o->area_y = static_cast<float>(atof(argv[++i]));
    } else if (a == "--origin" && i + 2 < argc) {
      o->origin_x = static_cast<float>(atof(argv[++i]));
      o->origin_y = static_cast<float>(atof(argv[++i]));
    } else if (a == "--sources" && (v = next())) {
      std::string list = v;
      size_t pos = 0;
      while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        if (comma == std::string::npos) comma = list.size();
        if (comma > pos) o->sources.push_back(list.substr(pos, comma - pos));
        pos = comma + 1;
      }
    } else {
      return false;
    }
  }
  if (o->bots < 1 || o->bots > MAX_BOTS || o->rate < 1 || o->rate > MAX_RATE || o->seconds < 1 ||
      o->seconds > MAX_SECONDS || o->area_x < 0 || o->area_y < 0 || o->churn < 0 || o->churn > MAX_CHURN ||
      o->service_ms < 0 || o->service_ms > 1000 ||
      (o->churn > 0 && o->bare))
    return false;
  if (o->threads < 1) o->threads = 1;
  if (o->threads > o->bots) o->threads = o->bots;
  if (!is_loopback(o->server)) {
    fprintf(stderr, "qm_loadbots: the server must be a loopback address (127.0.0.0/8)\n");
    return false;
  }
  for (const std::string& s : o->sources) {
    if (!is_loopback(s)) {
      fprintf(stderr, "qm_loadbots: source %s is not a loopback address\n", s.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, &o)) {
    usage();
    return 2;
  }
  if (enet_initialize() != 0) return 1;
  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);
  g_start = Clock::now();
  for (int32_t& b : g_bot_of_id) b = -1;

  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> ux(o.origin_x, o.origin_x + o.area_x);
  std::uniform_real_distribution<float> uy(o.origin_y, o.origin_y + o.area_y);
  std::uniform_real_distribution<float> angle(0.0f, 6.2831853f);
  std::vector<std::vector<Bot>> groups(static_cast<size_t>(o.threads));
  for (int i = 0; i < o.bots; ++i) groups[static_cast<size_t>(i % o.threads)].emplace_back();
  std::vector<int> taken(static_cast<size_t>(o.threads), 0);
  for (int i = 0; i < o.bots; ++i) {
    Bot& b = groups[static_cast<size_t>(i % o.threads)][static_cast<size_t>(taken[i % o.threads]++)];
    b.index = i;
    b.x = ux(rng);
    b.y = uy(rng);
    float a = angle(rng);
    b.vx = WALK_SPEED * std::cos(a);
    b.vy = WALK_SPEED * std::sin(a);
    g_shared[i].x = b.x;
    g_shared[i].y = b.y;
    ENetAddress local;
    if (enet_address_set_host_ip(&local, source_for(o, i).c_str()) != 0) {
      fprintf(stderr, "qm_loadbots: bad source address %s\n", source_for(o, i).c_str());
      return 2;
    }
    local.port = 0;
    b.host = enet_host_create(&local, 1, 2, 0, 0);
    if (!b.host) {
      fprintf(stderr, "qm_loadbots: cannot bind %s\n", source_for(o, i).c_str());
      return 1;
    }
  }

  std::vector<ThreadStats> stats(static_cast<size_t>(o.threads));
  std::vector<std::thread> threads;
  for (int t = 0; t < o.threads; ++t)
    threads.emplace_back(thread_run, &groups[static_cast<size_t>(t)], &o, &stats[static_cast<size_t>(t)]);

  long long join_deadline = now_ms() + o.join_timeout_ms + 1000;
  while (g_ready_count + g_failed_count < o.bots && now_ms() < join_deadline && !g_stop)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Settling time: the announcements of the first records are delivered
  // before the measured time starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000 + 8 * o.bots));
  int ready = g_ready_count;
  printf("LOADBOTS: bots=%d ready=%d rate=%d area=%.0fx%.0f seconds=%d mode=%s%s\n", o.bots, ready, o.rate, o.area_x,
         o.area_y, o.seconds, o.bare ? "bare" : "join", o.incar ? " incar" : "");
  fflush(stdout);
  long long started = now_ms();
  g_send_until = started + 1000LL * o.seconds;
  g_go = true;
  churn_and_report(o, started);
  for (std::thread& t : threads) t.join();

  ThreadStats total;
  for (const ThreadStats& s : stats) {
    total.sent += s.sent;
    total.received += s.received;
    total.expected += s.expected;
    total.message_bytes += s.message_bytes;
    total.datagram_bytes += s.datagram_bytes;
    total.datagrams += s.datagrams;
    total.late += s.late;
    total.bot_records += s.bot_records;
    total.bot_reports += s.bot_reports;
    for (size_t i = 0; i < s.histogram.size(); ++i) total.histogram[i] += s.histogram[i];
  }
  uint64_t timed = total.late;
  for (uint32_t c : total.histogram) timed += c;
  double delivery = total.expected ? 100.0 * static_cast<double>(total.received) / static_cast<double>(total.expected) : 0;
  uint64_t lost = total.expected > total.received ? total.expected - total.received : 0;
  printf("LOADBOTS: sent=%llu received=%llu expected=%llu lost=%llu delivery=%.2f%%\n",
         static_cast<unsigned long long>(total.sent), static_cast<unsigned long long>(total.received),
         static_cast<unsigned long long>(total.expected), static_cast<unsigned long long>(lost), delivery);
  printf("LOADBOTS: latency_ms p50=%.1f p99=%.1f p99.9=%.1f (over %llu records)\n",
         percentile(total.histogram, timed, 0.50), percentile(total.histogram, timed, 0.99),
         percentile(total.histogram, timed, 0.999), static_cast<unsigned long long>(timed));
  double per_message = total.received ? static_cast<double>(total.message_bytes) / static_cast<double>(total.received) : 0;
  double per_datagram = total.received ? static_cast<double>(total.datagram_bytes) / static_cast<double>(total.received) : 0;
  printf("LOADBOTS: bytes_per_record message=%.1f wire=%.1f\n", per_message, per_datagram);
  printf("LOADBOTS: server_bot_records=%llu host_reports=%llu\n", static_cast<unsigned long long>(total.bot_records),
         static_cast<unsigned long long>(total.bot_reports));
  printf("LOADBOTS: churn leaves=%llu unconfirmed_leaves=%llu rejoins=%llu join_failures=%llu lost=%llu ready_at_end=%d\n",
         static_cast<unsigned long long>(g_leaves.load()), static_cast<unsigned long long>(g_leave_timeouts.load()),
         static_cast<unsigned long long>(g_rejoins.load()),
         static_cast<unsigned long long>(g_rejoin_failures.load()), static_cast<unsigned long long>(g_lost.load()),
         g_ready_now.load());
  printf("LOADBOTS: datagrams=%llu records_per_datagram=%.2f\n", static_cast<unsigned long long>(total.datagrams),
         total.datagrams ? static_cast<double>(total.received) / static_cast<double>(total.datagrams) : 0.0);
  fflush(stdout);

  for (std::vector<Bot>& g : groups) {
    for (Bot& b : g) {
      if (b.peer && b.connected) enet_peer_disconnect_now(b.peer, 1);  // "closed", not lost
      if (b.host) {
        enet_host_flush(b.host);
        enet_host_destroy(b.host);
      }
    }
  }
  enet_deinitialize();
  if (g_lost.load() > 0) return 4;
  return ready == o.bots ? 0 : 3;
}
