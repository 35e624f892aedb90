// Reliable messages that wait in the server for room in a peer's reliable
// window instead of in ENet's outgoing list.
//
// ENet keeps one outgoing list per peer and, while the reliable window of
// the peer is full, walks past every waiting reliable command again for each
// datagram it builds, for every peer, in every send. A join on a full server
// queues a few hundred reliable messages to each peer (the other players'
// descriptions, the world's items), so a burst of joins made each send walk
// tens of thousands of commands: passes of seconds, late acks, resends, and
// a backlog that kept itself alive. Here a peer's reliable messages are
// handed to ENet only while its window has room, in the order they were
// sent, so ENet's lists hold what it can send now and nothing more.
#pragma once
#include <enet/enet.h>

#include <cstdint>

// What one peer may have waiting here. A client that stops acknowledging
// would otherwise pile up everything sent to it until the shared pool is
// full; the largest join catch-up of a full world (every vehicle's and
// object's details, every other player) stays well below this. A peer that
// reaches it is marked backlogged and gets nothing more queued; the
// sessions drop such a peer (net_reliable_backlogged).
const uint32_t NET_RELIABLE_PEER_MAX = 1u << 16;

// Sends a reliable packet to a peer now, or queues it (taking a reference)
// until the peer's window has room. False when the peer cannot take packets
// (not connected, or backlogged); the caller still owns an unsent packet
// then.
bool net_reliable_send(ENetPeer* peer, uint8_t channel, ENetPacket* packet);
// Hands waiting packets to ENet while the windows have room and the pass's
// send budget lasts, fairly across the peers. Call before ENet sends.
void net_reliable_drain(ENetHost* host);
// ENet has just sent: what was handed to it is now counted in its windows.
void net_reliable_sent(ENetHost* host);
// A new pass of the main loop: a new send budget.
void net_reliable_budget_renew();
// Hands every packet waiting for this peer to ENet at once (before a
// disconnect that waits for delivery).
void net_reliable_hand_over(ENetPeer* peer);
// Forgets the packets waiting for this peer (it disconnected or is being
// reset).
void net_reliable_drop(ENetPeer* peer);
// Forgets every waiting packet of the host (it is being destroyed).
void net_reliable_drop_all(ENetHost* host);
// Packets waiting in the server for this peer.
uint32_t net_reliable_waiting(const ENetPeer* peer);
// The peer reached NET_RELIABLE_PEER_MAX waiting packets since it was last
// dropped: its reliable stream is no longer whole, and it must go.
bool net_reliable_backlogged(const ENetPeer* peer);

struct NetReliableStats {
  uint64_t queued;        // packets that had to wait for window room
  uint64_t pool_full;     // sends that found no free queue entry
  uint64_t peer_full;     // sends refused to a backlogged peer
};
extern NetReliableStats g_reliable_stats;
