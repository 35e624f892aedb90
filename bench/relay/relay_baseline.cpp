// qm_relay_baseline: the cheapest relay of movement records that ENet
// allows, to measure the server against under the same load.
//
// It accepts any connection, and for every movement message (15 or 30) it
// receives it reads the sender's position from the message, counts the
// record, and passes the very packet it received on to every other peer with
// the server's distance thinning: the first three records to each receiver,
// then every record within 400 units, every third within 1000, every eighth
// beyond. Nothing else: no join, no validation, no re-encoding.
//
// Like the server it bundles: the relays of a pass wait in a list and are
// handed to ENet every --flush-ms (2 by default); --flush-ms 0 relays at
// arrival. It listens on loopback only, stops after --seconds or on SIGINT
// or SIGTERM, and prints its longest pass.
#include <enet/enet.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const size_t MAX_PEERS = 271;
const int MAX_SECONDS = 3600;

volatile sig_atomic_t g_running = 1;
void on_signal(int) { g_running = 0; }

struct PeerState {
  ENetPeer* peer;
  float x, y;
  uint32_t count;                 // records relayed from this peer
  uint8_t full_sent[MAX_PEERS];   // per receiver
};

PeerState g_peers[MAX_PEERS];

// Waiting relays: one entry per received packet, its receivers in one run
// of the receiver list.
struct Pending {
  ENetPacket* packet;
  size_t first, count;
};
std::vector<Pending> g_pending;
std::vector<ENetPeer*> g_receivers;

long long now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int peer_index(ENetPeer* p) { return static_cast<int>(reinterpret_cast<uintptr_t>(p->data)) - 1; }

bool position_of(const uint8_t* d, size_t n, float* x, float* y) {
  if (n < 2) return false;
  const uint8_t* m = d + 1;  // after the id
  size_t len = n - 1;
  if ((m[0] == 1 || m[0] == 2) && len >= 13) {
    memcpy(x, m + 5, 4);
    memcpy(y, m + 9, 4);
    return true;
  }
  if (m[0] == 255 && len >= 1 + 272) {
    size_t at = d[0] == 30 ? 216 : 264;
    memcpy(x, m + 1 + at, 4);
    memcpy(y, m + 1 + at + 4, 4);
    return true;
  }
  return false;
}

// Relays the received packet; false when nobody gets it (the caller then
// destroys it).
bool relay(int from, ENetPacket* packet, bool bundle) {
  PeerState& s = g_peers[from];
  ++s.count;
  size_t first = g_receivers.size();
  size_t sent = 0;
  for (size_t r = 0; r < MAX_PEERS; ++r) {
    if (static_cast<int>(r) == from || !g_peers[r].peer) continue;
    if (s.full_sent[r] < 3) {
      ++s.full_sent[r];
    } else {
      float dx = s.x - g_peers[r].x, dy = s.y - g_peers[r].y;
      float d2 = dx * dx + dy * dy;
      if (d2 > 1000000.0f && s.count % 8 != 0) continue;
      if (d2 > 160000.0f && d2 <= 1000000.0f && s.count % 3 != 0) continue;
    }
    if (bundle)
      g_receivers.push_back(g_peers[r].peer);
    else
      enet_peer_send(g_peers[r].peer, 0, packet);
    ++sent;
  }
  if (bundle && sent) g_pending.push_back({packet, first, sent});
  return sent > 0;
}

void flush_pending(ENetHost* host) {
  for (const Pending& p : g_pending) {
    for (size_t k = 0; k < p.count; ++k) {
      ENetPeer* to = g_receivers[p.first + k];
      if (to->state == ENET_PEER_STATE_CONNECTED) enet_peer_send(to, 0, p.packet);
    }
    if (p.packet->referenceCount == 0) enet_packet_destroy(p.packet);
  }
  g_pending.clear();
  g_receivers.clear();
  enet_host_flush(host);
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0, seconds = 60, flush_ms = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--port") port = atoi(argv[i + 1]);
    else if (a == "--seconds") seconds = atoi(argv[i + 1]);
    else if (a == "--flush-ms") flush_ms = atoi(argv[i + 1]);
  }
  if (port <= 0 || port > 65535 || seconds < 1 || seconds > MAX_SECONDS || flush_ms < 0) {
    fprintf(stderr, "usage: qm_relay_baseline --port N [--seconds S] [--flush-ms MS]\n");
    return 2;
  }
  if (enet_initialize() != 0) return 1;
  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);
  ENetAddress address;
  enet_address_set_host_ip(&address, "127.0.0.1");
  address.port = static_cast<enet_uint16>(port);
  ENetHost* host = enet_host_create(&address, MAX_PEERS, 2, 0, 0);
  if (!host) {
    fprintf(stderr, "qm_relay_baseline: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  host->duplicatePeers = MAX_PEERS;
  g_pending.reserve(1u << 16);
  g_receivers.reserve(1u << 20);
  printf("BASELINE: ready on 127.0.0.1:%d\n", port);
  fflush(stdout);

  long long end = now_us() + 1000000LL * seconds;
  long long last_flush = now_us();
  long long longest_pass = 0;
  uint64_t records = 0;
  uint64_t flushes = 0;
  bool bundle = flush_ms > 0;
  while (g_running && now_us() < end) {
    long long pass_start = now_us();
    ENetEvent ev;
    while (enet_host_service(host, &ev, 0) > 0) {
      if (ev.type == ENET_EVENT_TYPE_CONNECT) {
        for (size_t i = 0; i < MAX_PEERS; ++i) {
          if (g_peers[i].peer) continue;
          memset(&g_peers[i], 0, sizeof g_peers[i]);
          g_peers[i].peer = ev.peer;
          ev.peer->data = reinterpret_cast<void*>(i + 1);
          for (PeerState& other : g_peers) other.full_sent[i] = 0;
          break;
        }
      } else if (ev.type == ENET_EVENT_TYPE_DISCONNECT) {
        int i = peer_index(ev.peer);
        if (i >= 0) g_peers[i].peer = nullptr;
        ev.peer->data = nullptr;
      } else if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
        int from = peer_index(ev.peer);
        ENetPacket* p = ev.packet;
        uint8_t id = p->dataLength ? p->data[0] : 0;
        float x, y;
        bool kept = false;
        if (from >= 0 && (id == 15 || id == 30) && position_of(p->data, p->dataLength, &x, &y)) {
          g_peers[from].x = x;
          g_peers[from].y = y;
          ++records;
          kept = relay(from, p, bundle);
        }
        // A bundled packet waits in the list; one sent at once is ENet's now.
        if (!(bundle && kept) && p->referenceCount == 0) enet_packet_destroy(p);
      }
    }
    long long now = now_us();
    if (!bundle || now - last_flush >= 1000LL * flush_ms) {
      ++flushes;
      if (bundle)
        flush_pending(host);
      else
        enet_host_flush(host);
      last_flush = now;
    }
    long long pass = now_us() - pass_start;
    if (pass > longest_pass) longest_pass = pass;
    enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE | ENET_SOCKET_WAIT_INTERRUPT;
    enet_socket_wait(host->socket, &condition, bundle ? static_cast<enet_uint32>(flush_ms) : 1);
  }
  if (bundle) flush_pending(host);
  printf("BASELINE: records=%llu longest_pass_us=%lld datagrams_sent=%u flushes=%llu\n",
         static_cast<unsigned long long>(records), longest_pass, host->totalSentPackets,
         static_cast<unsigned long long>(flushes));
  fflush(stdout);
  enet_host_destroy(host);
  enet_deinitialize();
  return 0;
}
