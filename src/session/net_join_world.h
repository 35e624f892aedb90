// How the world reaches a joining client: the server-driven stream of
// protocol 10, spread over the periodic passes, and the world catch-up that
// follows the client-driven item sync of protocol 11. Both end in the join.
#pragma once
#include <cstdint>

// One pass of the stream for every accepted player in join stages 1..4, at
// most NET_STREAM_ITEMS_PER_PASS items each.
const int NET_STREAM_ITEMS_PER_PASS = 5;
void net_join_world_stream_pass();
// The world catch-up after message 115, in the order the client applies it,
// with the join (or the mark that it waits for the spawn request) in the
// middle. The caller checks afterwards that the player is still there.
void net_join_world_catch_up(int32_t slot);
// The weapon table entries a joining client gets with the welcome messages.
void net_join_world_send_weapons(int32_t slot);

// World state messages that the join and the periodic pass send alike.
void net_send_game_clock(int32_t slot);      // 65
void net_send_player_weather(int32_t slot);  // 66
void net_send_game_speed(int32_t slot);      // 81
void net_send_gravity(int32_t slot);         // 82
