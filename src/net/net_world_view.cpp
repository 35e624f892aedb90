// Reads of the player pool for the network layer. Until the player records
// exist, a slot is in use exactly while a peer is bound to it, every player
// is in world 0 with no known position, and names and pings are empty.
#include "net/net_world_view.h"

#include "net/net_host.h"
#include "net/net_query.h"

bool net_player_connected(int32_t slot) { return net_peer_of(slot) != nullptr; }

int32_t net_player_world(int32_t) { return 0; }

bool net_player_position(int32_t, float* x, float* y, float* z) {
  *x = *y = *z = 0.0f;
  return false;
}

const char* net_player_name(int32_t) { return ""; }

int32_t net_player_ping(int32_t) { return 0; }

int net_query_script_rules_collect(QueryRule*, int) { return 0; }
