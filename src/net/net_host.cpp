#include "net/net_host.h"

#include <fcntl.h>

#include <cstdint>

#include "net/net_alloc.h"
#include "session/net_events.h"
#include "session/net_periodic.h"
#include "session/net_query.h"
#include "net/net_reliable_queue.h"
#include "session/net_sync.h"
#include "net/net_world_view.h"
#include "server/clock.h"
#include "server/loop_stats.h"

NetStats g_net_stats;

namespace {

// Service rounds of one network step. Each round sends what is queued and
// reads up to ENet's batch of 256 datagrams; the events already read are
// handed out without another round. Pumping until no event is left never
// ends while datagrams keep arriving faster than a round handles them, and
// the tick, the periodic pass and the relay flush then wait for seconds.
// Four rounds read far more than 255 clients send between two flushes.
const int NET_SERVICE_ROUNDS = 4;

// Relay sends handed to ENet per flush: several times what 255 spread
// players make in 2 ms, so it only bounds a burst, whose rest goes out in the
// next passes (which then follow at once, with the socket read in between).
const uint32_t NET_RELAY_SENDS_PER_FLUSH = 4096;

struct NetHostState {
  ENetHost* host;
  ENetPeer* peers[NET_MAX_SLOTS];  // by player slot
  uint32_t stall_marker;           // network time, 0 when unset
  uint32_t last_step_ms;           // tick clock
  bool stepped;                    // last_step_ms is valid
  QueryLimiter query_limiter;
};

NetHostState g_net;

// Installed before main runs: a block must be freed by the allocator that
// made it, and test programs create ENet hosts of their own clients in the
// same process, before or after the server's host.
const bool g_enet_allocator_installed = net_alloc_install();

uintptr_t peer_word(const ENetPeer* peer) { return reinterpret_cast<uintptr_t>(peer->data); }

// Answers one query datagram on the host's socket. The snapshot is large and
// only the main thread answers queries, so it is kept between calls.
void net_query_answer(ENetHost* host, const ENetAddress& to, const uint8_t* request, size_t size) {
  static QuerySnapshot snapshot;
  static uint8_t reply[NET_QUERY_REPLY_CAPACITY];
  net_query_snapshot_gather(&snapshot);
  size_t length = net_query_reply_build(snapshot, request, size, reply, sizeof reply);
  if (length == 0) return;
  ENetBuffer buffer;
  buffer.data = reply;
  buffer.dataLength = length;
  if (enet_socket_send(host->socket, &to, &buffer, 1) > 0) ++g_net_stats.queries_answered;
}

// ENet offers every received datagram here before parsing it. Query
// datagrams are consumed (1), answered or not; everything else goes on to
// ENet (0).
int ENET_CALLBACK net_host_intercept(ENetHost* host, ENetEvent*) {
  const uint8_t* data = host->receivedData;
  size_t size = host->receivedDataLength;
  loop_stats_datagram();
  if (!net_query_is_request(data, size)) return 0;
  if (!net_query_limiter_allow(&g_net.query_limiter, host->receivedAddress.host, clock_ms())) {
    ++g_net_stats.queries_limited;
    return 1;
  }
  net_query_answer(host, host->receivedAddress, data, size);
  return 1;
}

}  // namespace

bool net_host_create(uint16_t port) {
  static bool initialised = false;
  if (!initialised) {
    if (!g_enet_allocator_installed || enet_initialize() != 0) return false;
    initialised = true;
  }
  if (g_net.host) return true;
  ENetAddress address;
  address.host = ENET_HOST_ANY;
  address.port = port;
  ENetHost* host = enet_host_create(&address, NET_HOST_PEER_COUNT, NET_HOST_CHANNEL_COUNT, 0, 0);
  if (!host) return false;
  // Child programs must never inherit the game port.
  fcntl(host->socket, F_SETFD, FD_CLOEXEC);
  host->mtu = NET_HOST_MTU;
  host->duplicatePeers = NET_PEERS_PER_ADDRESS;
  host->maximumPacketSize = NET_MAX_PACKET_SIZE;
  host->maximumWaitingData = NET_MAX_WAITING_DATA;
  host->intercept = net_host_intercept;

  for (ENetPeer*& peer : g_net.peers) peer = nullptr;
  g_net.host = host;
  g_net.stall_marker = 0;
  g_net.stepped = false;
  net_query_limiter_reset(&g_net.query_limiter);
  return true;
}

void net_host_destroy() {
  if (g_net.host) {
    net_reliable_drop_all(g_net.host);
    enet_host_destroy(g_net.host);
  }
  g_net.host = nullptr;
  for (ENetPeer*& peer : g_net.peers) peer = nullptr;
}

bool net_host_exists() { return g_net.host != nullptr; }

ENetHost* net_host_get() { return g_net.host; }

void net_host_flush() {
  long long start = loop_stats_now();
  net_sync_relay_flush_some(NET_RELAY_SENDS_PER_FLUSH);
  loop_stats_add(LOOP_PHASE_RELAY_FLUSH, start);
  if (!g_net.host) return;
  start = loop_stats_now();
  net_reliable_drain(g_net.host);
  loop_stats_add(LOOP_PHASE_RELIABLE_DRAIN, start);
  start = loop_stats_now();
  uint32_t sent_before = g_net.host->totalSentPackets;
  loop_stats_flush();
  enet_host_flush(g_net.host);
  loop_stats_sent(g_net.host->totalSentPackets - sent_before);
  loop_stats_add(LOOP_PHASE_FLUSH, start);
  start = loop_stats_now();
  net_reliable_sent(g_net.host);
  net_reliable_budget_renew();
  loop_stats_add(LOOP_PHASE_RELIABLE_DRAIN, start);
}

bool net_host_backlog() { return net_sync_relay_left_over(); }

void net_host_wait(uint32_t ms) {
  if (!g_net.host) return;
  enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE | ENET_SOCKET_WAIT_INTERRUPT;
  enet_socket_wait(g_net.host->socket, &condition, ms);
}

uint32_t net_stall_marker() { return g_net.stall_marker; }

void net_stall_check(uint32_t now_ms) {
  if (g_net.stepped && clock_diff(now_ms, g_net.last_step_ms) > static_cast<int32_t>(NET_STALL_GAP_MS))
    g_net.stall_marker = net_time() | 1u;
  g_net.last_step_ms = now_ms;
  g_net.stepped = true;
}

void net_step() {
  if (!g_net.host) return;
  net_stall_check(clock_ms());
  net_periodic_step();
}

namespace {

// One service round: waiting reliable packets that now fit their windows
// go to ENet first, so the round sends them.
int net_host_service_round(ENetEvent* event) {
  long long start = loop_stats_now();
  net_reliable_drain(g_net.host);
  loop_stats_add(LOOP_PHASE_RELIABLE_DRAIN, start);
  start = loop_stats_now();
  uint32_t sent_before = g_net.host->totalSentPackets;
  int result = enet_host_service(g_net.host, event, 0);
  if (g_net.host) loop_stats_sent(g_net.host->totalSentPackets - sent_before);
  loop_stats_add(LOOP_PHASE_SERVICE, start);
  start = loop_stats_now();
  net_reliable_sent(g_net.host);
  loop_stats_add(LOOP_PHASE_RELIABLE_DRAIN, start);
  return result;
}

}  // namespace

void net_host_service_events() {
  if (!g_net.host) return;
  ENetEvent event;
  int rounds = 0;
  while (g_net.host) {
    long long start = loop_stats_now();
    int result = enet_host_check_events(g_net.host, &event);
    loop_stats_add(LOOP_PHASE_SERVICE, start);
    if (result == 0) {
      if (rounds >= NET_SERVICE_ROUNDS) break;
      ++rounds;
      result = net_host_service_round(&event);
    }
    if (result <= 0) break;
    start = loop_stats_now();
    switch (event.type) {
      case ENET_EVENT_TYPE_CONNECT:
        // ENet reuses peer objects: nothing may wait for the new connection.
        net_reliable_drop(event.peer);
        net_on_connect(event.peer);
        break;
      case ENET_EVENT_TYPE_DISCONNECT:
        net_on_disconnect(event.peer, event.data);
        net_reliable_drop(event.peer);
        break;
      case ENET_EVENT_TYPE_RECEIVE:
        net_on_receive(event.peer, net_peer_slot(event.peer), event.channelID, event.packet->data,
                       event.packet->dataLength);
        enet_packet_destroy(event.packet);
        break;
      case ENET_EVENT_TYPE_NONE:
        break;
    }
    loop_stats_add(LOOP_PHASE_DISPATCH, start);
  }
}

bool net_peer_bind(int32_t slot, ENetPeer* peer) {
  if (slot < 0 || slot >= NET_MAX_SLOTS || !peer) return false;
  g_net.peers[slot] = peer;
  peer->data = reinterpret_cast<void*>(static_cast<uintptr_t>(slot) + 1);
  return true;
}

void net_peer_unbind(int32_t slot) {
  if (slot < 0 || slot >= NET_MAX_SLOTS) return;
  ENetPeer* peer = g_net.peers[slot];
  if (peer && net_peer_slot(peer) == slot) peer->data = nullptr;
  g_net.peers[slot] = nullptr;
}

int32_t net_peer_slot(const ENetPeer* peer) {
  if (!peer) return -1;
  uintptr_t word = peer_word(peer);
  // 0 (no slot) wraps to a huge value and fails the bound like any other.
  uintptr_t slot = word - 1;
  if (slot >= static_cast<uintptr_t>(NET_MAX_SLOTS)) return -1;
  // A slot that was rebound since belongs to another peer now.
  if (g_net.peers[slot] != peer) return -1;
  return static_cast<int32_t>(slot);
}

ENetPeer* net_peer_of(int32_t slot) {
  if (slot < 0 || slot >= NET_MAX_SLOTS) return nullptr;
  return g_net.peers[slot];
}

int32_t net_peer_free_slot(int32_t limit) {
  if (limit > NET_MAX_SLOTS) limit = NET_MAX_SLOTS;
  for (int32_t slot = 0; slot < limit; ++slot) {
    if (!g_net.peers[slot] && !net_player_connected(slot)) return slot;
  }
  return -1;
}

void net_peer_tune(ENetPeer* peer) {
  if (!peer) return;
  enet_peer_timeout(peer, NET_PEER_TIMEOUT_LIMIT, NET_PEER_TIMEOUT_MIN_MS, NET_PEER_TIMEOUT_MAX_MS);
  enet_peer_throttle_configure(peer, NET_PEER_THROTTLE_INTERVAL_MS, 0, 0);
  if (peer->mtu > NET_HOST_MTU) peer->mtu = NET_HOST_MTU;
}

void net_peer_disconnect(ENetPeer* peer) {
  if (!peer) return;
  // ENet drops what it holds for the peer; what waits here goes too.
  net_reliable_drop(peer);
  enet_peer_disconnect(peer, 0);
}

void net_peer_disconnect_now(ENetPeer* peer) {
  if (!peer) return;
  net_reliable_drop(peer);
  enet_peer_disconnect_now(peer, 0);
}

void net_peer_disconnect_later(ENetPeer* peer) {
  if (!peer) return;
  // ENet disconnects once its own queues are empty: the messages still
  // waiting here (a rejection, a kick reason) must be in them first.
  net_reliable_hand_over(peer);
  enet_peer_disconnect_later(peer, 0);
}

NetLeave net_leave_from_data(uint32_t data) {
  if (data == 0) return NET_LEAVE_LOST;
  if (data == NET_DISCONNECT_CRASHED) return NET_LEAVE_CRASHED;
  return NET_LEAVE_CLOSED;
}

const char* net_leave_word(NetLeave leave) {
  switch (leave) {
    case NET_LEAVE_LOST:
      return "Lost";
    case NET_LEAVE_CRASHED:
      return "Crashed";
    case NET_LEAVE_CLOSED:
      return "Closed";
  }
  return "Closed";
}

int32_t net_leave_part_reason(NetLeave leave) {
  switch (leave) {
    case NET_LEAVE_LOST:
      return PARTREASON_TIMEOUT;
    case NET_LEAVE_CRASHED:
      return PARTREASON_CRASHED;
    case NET_LEAVE_CLOSED:
      return PARTREASON_DISCONNECTED;
  }
  return PARTREASON_DISCONNECTED;
}
