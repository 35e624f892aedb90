// The host's events, handed on to the sessions and the dispatcher.
#include "session/net_events.h"

#include "session/net_dispatch.h"
#include "session/net_join.h"

void net_on_connect(ENetPeer* peer) { net_join_on_connect(peer); }

void net_on_receive(ENetPeer* peer, int32_t slot, uint8_t, const uint8_t* data, size_t size) {
  net_dispatch(peer, slot, data, size);
}

void net_on_disconnect(ENetPeer* peer, uint32_t data) { net_join_on_disconnect(peer, data); }
