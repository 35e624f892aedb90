#include "net/net_send.h"

#include <cstring>

#include "net/net_encode.h"
#include "net/net_host.h"
#include "session/net_messages.h"
#include "net/net_reliable_queue.h"
#include "net/net_world_view.h"

NetSendStats g_send_stats;

namespace {

struct SendTag {
  uintptr_t tag;
  NetPacketTagFn made;
  NetPacketTagFn released;
  uint32_t packets;  // made while the tag is set, of any class
};
SendTag g_tag;
// The release callback outlives the tag's scope: packets are freed long
// after the handler that made them has returned.
NetPacketTagFn g_tag_released;

void tagged_packet_freed(ENetPacket* packet) {
  if (g_tag_released) g_tag_released(reinterpret_cast<uintptr_t>(packet->userData));
}

void tag_apply(uint8_t id, ENetPacket* packet) {
  if (!g_tag.tag) return;
  ++g_tag.packets;
  if (net_message_delivery(id) != NET_DELIVERY_RELIABLE) return;
  packet->userData = reinterpret_cast<void*>(g_tag.tag);
  packet->freeCallback = tagged_packet_freed;
  g_tag.made(g_tag.tag);
}

void send_count(uint8_t id, const ENetPacket* packet) {
  ++g_send_stats.packets[id];
  g_send_stats.bytes[id] += packet->dataLength;
}

// An unreliable message larger than one datagram (the player list of a full
// server is 9 KiB) is sent in unreliable fragments. Without the fragment flag
// ENet sends it as reliable fragments on the unreliable channel: every
// movement record queued after it then waits at the receiver until the whole
// message has arrived, and the fragments take the reliable window that the
// reliable channel needs.
enet_uint32 packet_flags_of(uint8_t id) {
  switch (net_message_delivery(id)) {
    case NET_DELIVERY_RELIABLE:
      return ENET_PACKET_FLAG_RELIABLE;
    case NET_DELIVERY_UNSEQUENCED:
      return ENET_PACKET_FLAG_UNSEQUENCED | ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT;
    default:
      return ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT;
  }
}

uint8_t channel_of(uint8_t id) {
  return net_message_delivery(id) == NET_DELIVERY_RELIABLE ? NET_CHANNEL_RELIABLE : NET_CHANNEL_UNRELIABLE;
}

// A full movement record handed to a sender travels in its compact form with
// every block present, so the receiver gets a complete reference. A record
// no compact form holds goes out as it was given. Returns the encoded length
// in out, or 0 when the payload is to be used unchanged.
int movement_compact(uint8_t id, const uint8_t* payload, int32_t length, uint8_t* out) {
  int kind;
  uint8_t flags;
  if (id == ID_ONFOOT_SYNC && length == static_cast<int32_t>(NET_ONFOOT_RECORD_SIZE)) {
    kind = NET_MOVE_ONFOOT;
    flags = NET_ONFOOT_BLOCKS_ALL;
  } else if (id == ID_INCAR_SYNC && (length == static_cast<int32_t>(NET_INCAR_RECORD_SIZE) ||
                                     length == static_cast<int32_t>(NET_INCAR_SPIN_RECORD_SIZE))) {
    kind = NET_MOVE_INCAR;
    flags = NET_INCAR_BLOCKS_ALL;
  } else {
    return 0;
  }
  if (!net_move_compact_fits(payload, static_cast<size_t>(length), kind)) return 0;
  int encoded = net_move_encode(payload, static_cast<size_t>(length), kind, flags, out);
  return encoded > 0 ? encoded : 0;
}

bool recipient_in_radius(int32_t slot, float x, float y, float radius) {
  float px, py, pz;
  // A player who has not reported a position yet hears everything.
  if (!net_player_position(slot, &px, &py, &pz)) return true;
  float dx = px - x;
  float dy = py - y;
  return dx * dx + dy * dy <= radius * radius;
}

// Sends one shared packet to every connected player with a peer for whom
// wanted() holds. The packet is made on the first recipient and destroyed
// when nobody took it.
template <typename Wanted>
int broadcast_filtered(uint8_t id, const void* payload, int32_t length, Wanted wanted) {
  ENetPacket* packet = nullptr;
  int recipients = 0;
  for (int32_t slot = 0; slot < NET_MAX_SLOTS; ++slot) {
    ENetPeer* peer = net_peer_of(slot);
    if (!peer || !net_player_connected(slot) || !wanted(slot)) continue;
    if (!packet) {
      packet = net_message_make(id, payload, length);
      if (!packet) return 0;
    }
    if (net_message_send(peer, id, packet)) ++recipients;
  }
  if (packet && packet->referenceCount == 0) enet_packet_destroy(packet);
  return recipients;
}

}  // namespace

ENetPacket* net_message_make(uint8_t id, const void* payload, int32_t length) {
  if (length < 0 || !payload) length = 0;
  uint8_t compact[NET_MOVE_BUFFER_SIZE];
  int compact_length = movement_compact(id, static_cast<const uint8_t*>(payload), length, compact);
  if (compact_length > 0) {
    payload = compact;
    length = compact_length;
  }
  if (length > NET_MAX_MESSAGE_SIZE - 1) {
    ++g_net_stats.packets_refused;
    return nullptr;
  }
  size_t size = static_cast<size_t>(length) + 1;
  ENetPacket* packet = enet_packet_create(nullptr, size, packet_flags_of(id));
  if (!packet) return nullptr;
  packet->data[0] = id;
  if (length > 0) memcpy(packet->data + 1, payload, static_cast<size_t>(length));
  ++g_net_stats.packets_made;
  tag_apply(id, packet);
  return packet;
}

void net_send_tag_set(uintptr_t tag, NetPacketTagFn made, NetPacketTagFn released) {
  if (!made || !released) tag = 0;
  g_tag = {tag, made, released, 0};
  if (released) g_tag_released = released;
}

uint32_t net_send_tag_clear() {
  uint32_t packets = g_tag.packets;
  g_tag = {0, nullptr, nullptr, 0};
  return packets;
}

bool net_message_send(ENetPeer* peer, uint8_t id, ENetPacket* packet) {
  if (!peer || !packet) return false;
  bool sent;
  // Reliable messages wait in the server while the peer's window is full.
  if (net_message_delivery(id) == NET_DELIVERY_RELIABLE)
    sent = net_reliable_send(peer, channel_of(id), packet);
  else
    sent = enet_peer_send(peer, channel_of(id), packet) == 0;
  if (sent) send_count(id, packet);
  return sent;
}

void net_send_to_player(int32_t player, uint8_t id, const void* payload, int32_t length) {
  if (player < 0 || player >= NET_MAX_SLOTS) return;
  ENetPeer* peer = net_peer_of(player);
  if (!peer || !net_player_connected(player)) return;
  ENetPacket* packet = net_message_make(id, payload, length);
  if (!packet) return;
  if (!net_message_send(peer, id, packet)) enet_packet_destroy(packet);
}

int net_broadcast(uint8_t id, const void* payload, int32_t length, int32_t excluded, bool world_filter,
                  int32_t world) {
  return broadcast_filtered(id, payload, length, [&](int32_t slot) {
    if (slot == excluded) return false;
    return !world_filter || net_player_world(slot) == world;
  });
}

int net_broadcast_slots(uint8_t id, const void* payload, int32_t length, int32_t first, int32_t end) {
  return broadcast_filtered(id, payload, length, [first, end](int32_t slot) { return slot >= first && slot < end; });
}

int net_broadcast_radius(uint8_t id, const void* payload, int32_t length, int32_t sender, float x, float y,
                         float radius) {
  // A slot that is not in use has no world to speak in; without this check
  // it would reach everybody in world 0.
  if (sender < 0 || sender >= NET_MAX_SLOTS || !net_player_connected(sender)) return 0;
  int32_t world = net_player_world(sender);
  return broadcast_filtered(id, payload, length, [&](int32_t slot) {
    if (slot == sender || net_player_world(slot) != world) return false;
    return recipient_in_radius(slot, x, y, radius);
  });
}
