// What the network layer needs to know about players, read from the world's
// player pool. The senders filter by virtual world and distance, the query
// lists names and pings; keeping these reads in one place leaves the host
// code independent of how the player records are laid out.
#pragma once
#include <cstdint>

// The slot is in use (set on connect, cleared on every leave).
bool net_player_connected(int32_t slot);
// The player's virtual world; 0 for a slot that is not in use.
int32_t net_player_world(int32_t slot);
// The player's last reported position. False until the player has sent its
// first on-foot or in-car update.
bool net_player_position(int32_t slot, float* x, float* y, float* z);
// The player's name as shown to others ("" until the join is accepted).
const char* net_player_name(int32_t slot);
// The last measured round-trip time in ms.
int32_t net_player_ping(int32_t slot);
