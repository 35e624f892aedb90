// Framing messages into ENet packets and sending them to one player, to
// everybody, to one virtual world or within a radius.
//
// A message is one packet: byte 0 the id, then the payload. The packet flags
// and the channel follow the id's delivery class in the catalogue.
#pragma once
#include <enet/enet.h>

#include <cstddef>
#include <cstdint>

// What was handed to peers, per message id: a packet shared by a broadcast
// counts once per recipient. Tests measure the server's answers with it.
struct NetSendStats {
  uint64_t packets[256];
  uint64_t bytes[256];  // id byte included
};
extern NetSendStats g_send_stats;

// Answer tags: while a tag is set, every reliable packet made carries it,
// made(tag) is called for it, and released(tag) once ENet (or the server's
// queue) lets the packet go: when the peer has acknowledged it, or it was
// dropped with its peer. The dispatcher counts a request's answers that the
// client has not acknowledged yet this way. Tags do not nest; 0 clears.
using NetPacketTagFn = void (*)(uintptr_t tag);
void net_send_tag_set(uintptr_t tag, NetPacketTagFn made, NetPacketTagFn released);
// Clears the tag; returns the packets (of any class) made while it was set.
uint32_t net_send_tag_clear();

// Packets hold at most an id byte and 65535 payload bytes.
const int32_t NET_MAX_MESSAGE_SIZE = 65535;

// Builds the packet for a message, or nullptr when it is too large (65536
// bytes or more with the id) or cannot be allocated. A negative length
// counts as 0.
ENetPacket* net_message_make(uint8_t id, const void* payload, int32_t length);
// Queues a packet on the peer, on the channel of the id's class.
bool net_message_send(ENetPeer* peer, uint8_t id, ENetPacket* packet);

// Does nothing for ids outside 0..254, a slot that is not in use or one
// without a peer.
void net_send_to_player(int32_t player, uint8_t id, const void* payload, int32_t length);
// One shared packet to every connected player with a peer except excluded
// (-1 excludes nobody); with the world filter on, only to players in world.
// No packet is made when nobody would receive it. Returns the recipients.
int net_broadcast(uint8_t id, const void* payload, int32_t length, int32_t excluded, bool world_filter,
                  int32_t world);
// To everybody.
inline int net_broadcast_all(uint8_t id, const void* payload, int32_t length) {
  return net_broadcast(id, payload, length, -1, false, 0);
}
// One shared packet to the connected players with a peer in the slots
// first..end-1. Returns the recipients.
int net_broadcast_slots(uint8_t id, const void* payload, int32_t length, int32_t first, int32_t end);
// To the sender's virtual world, except the sender; receivers whose position
// is known only within radius (horizontal distance) of x, y.
int net_broadcast_radius(uint8_t id, const void* payload, int32_t length, int32_t sender, float x, float y,
                         float radius);
