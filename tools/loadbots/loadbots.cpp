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
// With --bare the bots skip the join and the spawn: that is the mode for the
// bare ENet relay baseline of bench/relay, which relays whatever arrives.
//
// Only loopback addresses are accepted, for the server and the bots, and a
// run is bounded in time and size: it stops by itself.
#include <arpa/inet.h>
#include <enet/enet.h>
#include <signal.h>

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
  MSG_ONFOOT = 15,
  MSG_ENTERED = 27,
  MSG_INCAR = 30,
  MSG_SPAWN_REQUEST = 34,
  MSG_SPAWN_GRANTED = 87,
  MSG_ITEM_MANIFEST = 112,
  MSG_ITEM_SYNC_DONE = 115,
  MSG_ITEM_SYNC_DONE_REPLY = 116,
};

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
  std::vector<std::string> sources;
  int join_timeout_ms = 15000;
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
  uint8_t pair_sent[MAX_BOTS] = {};  // full records the relay owes each receiver
};

struct ThreadStats {
  uint64_t sent = 0;
  uint64_t received = 0;
  uint64_t expected = 0;
  uint64_t message_bytes = 0;
  uint64_t datagram_bytes = 0;
  uint64_t datagrams = 0;
  uint64_t late = 0;  // beyond the histogram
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
      b.connected = false;
      b.ready = false;
      continue;
    }
    if (ev.type != ENET_EVENT_TYPE_RECEIVE) continue;
    const uint8_t* d = ev.packet->data;
    size_t n = ev.packet->dataLength;
    if (n > 0) {
      uint8_t id = d[0];
      if (id == MSG_ONFOOT || id == MSG_INCAR) {
        if (counting && st) absorb_movement(d, n, *st, now_units());
      } else if (!o.bare) {
        if (id == MSG_CONNECT_ACCEPTED && n >= 5 && b.slot < 0) {
          b.slot = read_i32(d + 1);
          JoinFields f;
          f.name = "Bot" + std::to_string(b.index);
          f.identity = "loadbot-" + std::to_string(b.index);
          std::vector<uint8_t> req = join_request_build(f);
          bot_send(b, MSG_JOIN_REQUEST, req.data(), req.size(), true);
        } else if (id == MSG_ITEM_MANIFEST && n >= 5) {
          b.sync_number = read_i32(d + 1);
          std::vector<uint8_t> done;
          put_i32(done, b.sync_number);
          done.push_back(6);
          bot_send(b, MSG_ITEM_SYNC_DONE, done.data(), done.size(), true);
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

void thread_run(std::vector<Bot>* bots, const Options* o, ThreadStats* st) {
  const Options& opt = *o;
  long long join_deadline = now_ms() + opt.join_timeout_ms;
  // Join phase: connect every bot, then drive the join until all are ready.
  for (Bot& b : *bots) {
    ENetAddress server;
    enet_address_set_host_ip(&server, opt.server.c_str());
    server.port = opt.port;
    b.peer = enet_host_connect(b.host, &server, 2, 0);
  }
  std::vector<bool> counted(bots->size(), false);
  int pending = static_cast<int>(bots->size());
  while (pending > 0 && now_ms() < join_deadline && !g_stop) {
    for (size_t i = 0; i < bots->size(); ++i) {
      Bot& b = (*bots)[i];
      bot_service(b, opt, nullptr, false);
      if (b.ready && !counted[i]) {
        counted[i] = true;
        --pending;
        int32_t id = opt.bare ? b.index : b.slot;
        g_shared[b.index].id = id;
        if (id >= 0 && id < 256) g_bot_of_id[id] = b.index;
        g_shared[b.index].ready = true;
        g_ready_count++;
        // Like a game client, a bot sends its first record as soon as it has
        // spawned: the server announces it to everybody then, before the
        // measured time. The relay's counters start with this record.
        uint8_t out[NET_MOVE_BUFFER_SIZE];
        ++b.sent;
        int n = record_encode(b, opt, out);
        if (n > 0) bot_send(b, opt.incar ? MSG_INCAR : MSG_ONFOOT, out, static_cast<size_t>(n), false);
        for (int r = 0; r < opt.bots; ++r)
          if (r != b.index && g_shared[r].ready && b.pair_sent[r] < 3) ++b.pair_sent[r];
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
  for (Bot& b : *bots) b.next_send_ms = start + (b.index * interval) / static_cast<long long>(opt.bots + 1);
  long long last_move = start;
  long long until = g_send_until;
  bool counting = true;
  while (!g_stop) {
    long long now = now_ms();
    if (now >= until + DRAIN_MS) break;
    float dt = static_cast<float>(now - last_move) / 1000.0f;
    last_move = now;
    bool busy = false;
    for (Bot& b : *bots) {
      if (!b.ready) continue;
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
    for (Bot& b : *bots) bot_service(b, opt, st, counting);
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

void usage() {
  fprintf(stderr,
          "usage: qm_loadbots [--server 127.0.0.1] [--port 2301] [--bots N] [--rate HZ]\n"
          "                   [--area W H] [--origin X Y] [--seconds S] [--threads T]\n"
          "                   [--incar] [--bare] [--sources a,b,c] [--join-timeout MS]\n"
          "Bots: 1..%d; rate 1..%d Hz; seconds 1..%d. Loopback addresses only.\n"
          "--incar: bot i drives vehicle i (the server's world needs that many vehicles).\n"
          "--bare:  no join and no spawn (for the bare relay of bench/relay).\n",
          MAX_BOTS, MAX_RATE, MAX_SECONDS);
}

bool parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&](void) -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--bare") {
      o->bare = true;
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
      o->seconds > MAX_SECONDS || o->area_x < 0 || o->area_y < 0)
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
  g_send_until = now_ms() + 1000LL * o.seconds;
  g_go = true;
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
  return ready == o.bots ? 0 : 3;
}
