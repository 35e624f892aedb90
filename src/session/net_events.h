// Handlers for the host's events. The event pump (net_host.cpp) calls them
// once per event, on the main thread, inside the network step.
#pragma once
#include <enet/enet.h>

#include <cstddef>
#include <cstdint>

// A new ENet connection: binds it to the lowest free slot below the player
// limit, tunes it and tells the client its slot; a full server disconnects
// it at once.
void net_on_connect(ENetPeer* peer);
// One received message; slot is the sender's slot or -1 for a peer without
// one. data[0] is the message id. The packet is destroyed after the call.
void net_on_receive(ENetPeer* peer, int32_t slot, uint8_t channel, const uint8_t* data, size_t size);
// A connection ended with the client's data word (0 for a time-out).
void net_on_disconnect(ENetPeer* peer, uint32_t data);
