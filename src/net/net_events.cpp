#include "net/net_events.h"

#include <cstdio>

#include "net/net_buffer.h"
#include "net/net_host.h"
#include "net/net_messages.h"
#include "net/net_send.h"
#include "net/net_world_view.h"
#include "world/world_state.h"

// Connection lines are rare and a test or an operator watches for them, so
// each goes out at once rather than when the stdout buffer fills.

namespace {

void net_peer_address_text(const ENetPeer* peer, char* out, size_t size) {
  if (enet_address_get_host_ip(&peer->address, out, size) != 0 && size) out[0] = '\0';
}

}  // namespace

// The ban check and the reset of the player record to its connected state
// join this handler with the player pool.
void net_on_connect(ENetPeer* peer) {
  // ENet reuses peer objects and leaves their user word alone.
  peer->data = nullptr;
  int32_t slot = net_peer_free_slot(g_state.settings.player_limit);
  if (slot < 0) {
    net_peer_disconnect(peer);
    printf("CONNECTION: Rejected (server full)\n");
    fflush(stdout);
    return;
  }
  net_peer_bind(slot, peer);
  net_peer_tune(peer);

  uint8_t payload[4];
  Writer w(payload, sizeof payload);
  w.i32(slot);
  net_send_to_player(slot, ID_CONNECT_ACCEPTED, payload, static_cast<int32_t>(w.size()));

  char address[64];
  net_peer_address_text(peer, address, sizeof address);
  printf("CONNECTION: Incoming [%s] | Index [%d]\n", address, slot);
  fflush(stdout);
}

// The dispatcher takes over from here: it checks the catalogue's bounds and
// the flood guard and hands the payload to the id's handler.
void net_on_receive(ENetPeer*, int32_t, uint8_t, const uint8_t*, size_t) {}

void net_on_disconnect(ENetPeer* peer, uint32_t data) {
  NetLeave leave = net_leave_from_data(data);
  int32_t slot = net_peer_slot(peer);
  peer->data = nullptr;
  if (slot < 0) return;
  bool was_connected = net_player_connected(slot);
  net_peer_unbind(slot);
  if (!was_connected) return;
  printf("CONNECTION: %s [%s] | Index [%d]\n", net_leave_word(leave), net_player_name(slot), slot);
  fflush(stdout);
}
