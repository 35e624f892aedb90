#include "net/net_reliable_queue.h"

#include <cstddef>
#include <cstdint>

#include "net/net_host.h"

NetReliableStats g_reliable_stats;

namespace {

// Room for the join traffic of a full server (a few hundred messages per
// peer) several times over. Entry 0 is unused, so 0 means "none".
const uint32_t QUEUE_ENTRIES = 1u << 18;
// Reliable bytes handed to ENet in one pass of the main loop, over all
// peers: about 200 datagrams, 2 to 3 ms of sending. A burst of joins on a full
// server (megabytes of descriptions and world items) is spread over passes
// instead of making one send, and the pass around it, take 50 ms or more.
const uint32_t SEND_BUDGET_BYTES = 256u * 1024u;

struct QueueEntry {
  ENetPacket* packet;
  uint32_t next;
  uint8_t channel;
};

struct PeerQueue {
  uint32_t head, tail;  // entries, 0 when empty
  uint32_t count;
  // Reliable bytes handed to ENet since its last send: not yet counted in
  // the peer's reliable data in transit.
  uint32_t handed;
  uint8_t backlogged;  // reached NET_RELIABLE_PEER_MAX; cleared when dropped
};

struct ReliableQueueState {
  QueueEntry entries[QUEUE_ENTRIES];
  PeerQueue queues[NET_HOST_PEER_COUNT];
  uint32_t free_head;   // released entries
  uint32_t fresh;       // entries never used start here (1 when unset)
  uint32_t waiting_peers;
  size_t drain_start;   // the peer the next drain begins with
  uint64_t handed_total;  // reliable bytes handed to ENet in this pass
};

ReliableQueueState g_queue;

PeerQueue* queue_of(const ENetPeer* peer) {
  ENetHost* host = net_host_get();
  if (!peer || !host || peer->host != host) return nullptr;
  ptrdiff_t index = peer - host->peers;
  if (index < 0 || static_cast<size_t>(index) >= host->peerCount || static_cast<size_t>(index) >= NET_HOST_PEER_COUNT)
    return nullptr;
  return &g_queue.queues[index];
}

uint32_t entry_take() {
  if (g_queue.free_head) {
    uint32_t e = g_queue.free_head;
    g_queue.free_head = g_queue.entries[e].next;
    return e;
  }
  if (g_queue.fresh == 0) g_queue.fresh = 1;
  if (g_queue.fresh >= QUEUE_ENTRIES) return 0;
  return g_queue.fresh++;
}

void entry_release(uint32_t e) {
  g_queue.entries[e].packet = nullptr;
  g_queue.entries[e].next = g_queue.free_head;
  g_queue.free_head = e;
}

// The peer's reliable window as ENet applies it: the negotiated size scaled
// by the throttle, never below one datagram.
uint32_t window_of(const ENetPeer* peer) {
  uint32_t window = peer->packetThrottle * peer->windowSize / ENET_PEER_PACKET_THROTTLE_SCALE;
  return window < peer->mtu ? peer->mtu : window;
}

// A packet fits when the window has room for all of it, or when nothing is
// in flight (a packet larger than the window must still go some time).
bool window_fits(const ENetPeer* peer, const PeerQueue& q, size_t length) {
  uint64_t used = static_cast<uint64_t>(peer->reliableDataInTransit) + q.handed;
  if (used == 0) return true;
  return used + length <= window_of(peer);
}

void handed_add(PeerQueue& q, size_t length) {
  uint64_t sum = static_cast<uint64_t>(q.handed) + length;
  q.handed = sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
  g_queue.handed_total += length;
}

// The send budget is never exceeded but by a single packet, so that one
// larger than the budget still goes.
bool budget_fits(size_t length) {
  return g_queue.handed_total == 0 || g_queue.handed_total + length <= SEND_BUDGET_BYTES;
}

// Takes the first waiting packet off the queue and gives it to ENet (or
// lets it go when the peer cannot take it). Returns its length.
size_t queue_pop_send(ENetPeer* peer, PeerQueue& q, bool send) {
  uint32_t e = q.head;
  QueueEntry& entry = g_queue.entries[e];
  ENetPacket* packet = entry.packet;
  uint8_t channel = entry.channel;
  q.head = entry.next;
  if (!q.head) q.tail = 0;
  entry_release(e);
  if (--q.count == 0 && g_queue.waiting_peers > 0) --g_queue.waiting_peers;
  size_t length = packet->dataLength;
  // ENet takes its own reference before ours is given back, so a packet
  // shared with other peers lives on while anyone holds it.
  if (send && enet_peer_send(peer, channel, packet) == 0) handed_add(q, length);
  if (--packet->referenceCount == 0) enet_packet_destroy(packet);
  return length;
}

void queue_clear(ENetPeer* peer, PeerQueue& q) {
  while (q.count) queue_pop_send(peer, q, false);
  q.handed = 0;
  q.backlogged = 0;
}

}  // namespace

bool net_reliable_send(ENetPeer* peer, uint8_t channel, ENetPacket* packet) {
  if (!peer || !packet || peer->state != ENET_PEER_STATE_CONNECTED) return false;
  PeerQueue* q = queue_of(peer);
  if (!q) return enet_peer_send(peer, channel, packet) == 0;
  if (q->backlogged) {
    ++g_reliable_stats.peer_full;
    return false;
  }
  if (q->count == 0 && window_fits(peer, *q, packet->dataLength) && budget_fits(packet->dataLength)) {
    if (enet_peer_send(peer, channel, packet) != 0) return false;
    handed_add(*q, packet->dataLength);
    return true;
  }
  // What ENet would refuse later is refused now, so the caller keeps it.
  if (channel >= peer->channelCount || packet->dataLength > peer->host->maximumPacketSize) return false;
  if (q->count >= NET_RELIABLE_PEER_MAX) {
    q->backlogged = 1;
    ++g_reliable_stats.peer_full;
    return false;
  }
  uint32_t e = entry_take();
  if (!e) {
    // No room to wait: everything already waiting goes first, in order,
    // and ENet holds the rest in its own list.
    ++g_reliable_stats.pool_full;
    net_reliable_hand_over(peer);
    if (enet_peer_send(peer, channel, packet) != 0) return false;
    handed_add(*q, packet->dataLength);
    return true;
  }
  QueueEntry& entry = g_queue.entries[e];
  entry.packet = packet;
  entry.channel = channel;
  entry.next = 0;
  ++packet->referenceCount;
  if (q->tail)
    g_queue.entries[q->tail].next = e;
  else
    q->head = e;
  q->tail = e;
  if (q->count++ == 0) ++g_queue.waiting_peers;
  ++g_reliable_stats.queued;
  return true;
}

void net_reliable_drain(ENetHost* host) {
  if (!host || host != net_host_get() || g_queue.waiting_peers == 0) return;
  size_t peers = host->peerCount < NET_HOST_PEER_COUNT ? host->peerCount : NET_HOST_PEER_COUNT;
  if (peers == 0) return;
  size_t start = g_queue.drain_start % peers;
  size_t next_start = (start + 1) % peers;
  bool budget_left = true;
  for (size_t k = 0; k < peers; ++k) {
    size_t index = (start + k) % peers;
    PeerQueue& q = g_queue.queues[index];
    if (!q.count) continue;
    ENetPeer* peer = &host->peers[index];
    if (peer->state != ENET_PEER_STATE_CONNECTED) {
      queue_clear(peer, q);
      continue;
    }
    while (q.count) {
      size_t length = g_queue.entries[q.head].packet->dataLength;
      if (!window_fits(peer, q, length)) break;
      if (!budget_fits(length)) {
        budget_left = false;
        break;
      }
      queue_pop_send(peer, q, true);
    }
    if (!budget_left) {
      // The next drain goes on with this peer.
      next_start = index;
      break;
    }
  }
  g_queue.drain_start = next_start;
}

void net_reliable_sent(ENetHost* host) {
  if (!host || host != net_host_get()) return;
  for (PeerQueue& q : g_queue.queues) q.handed = 0;
}

void net_reliable_budget_renew() { g_queue.handed_total = 0; }

void net_reliable_hand_over(ENetPeer* peer) {
  PeerQueue* q = queue_of(peer);
  if (!q) return;
  while (q->count) queue_pop_send(peer, *q, true);
}

void net_reliable_drop(ENetPeer* peer) {
  PeerQueue* q = queue_of(peer);
  if (q) queue_clear(peer, *q);
}

void net_reliable_drop_all(ENetHost* host) {
  if (!host || host != net_host_get()) return;
  size_t peers = host->peerCount < NET_HOST_PEER_COUNT ? host->peerCount : NET_HOST_PEER_COUNT;
  for (size_t i = 0; i < peers; ++i) queue_clear(&host->peers[i], g_queue.queues[i]);
  g_queue.free_head = 0;
  g_queue.fresh = 1;
  g_queue.waiting_peers = 0;
  g_queue.drain_start = 0;
  g_queue.handed_total = 0;
}

bool net_reliable_backlogged(const ENetPeer* peer) {
  const PeerQueue* q = queue_of(peer);
  return q && q->backlogged;
}

uint32_t net_reliable_waiting(const ENetPeer* peer) {
  const PeerQueue* q = queue_of(peer);
  return q ? q->count : 0;
}
