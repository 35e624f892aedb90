// The game clock and weather: the server-wide clock, the worlds that keep
// a clock or a weather of their own, and message 65 built for one player
// (each player hears his own world's time).
//
//   65  i32 hour, i32 minute, i32 weather, i32 minute length in ms
//       (0x7FFFFFFF while the clock is frozen)
#pragma once
#include <cstddef>
#include <cstdint>

#include "world/world_state.h"

constexpr int32_t WORLD_CLOCK_FROZEN = 0x7FFFFFFF;
// The last field of the message that switches the clock broadcast on.
constexpr int32_t WORLD_CLOCK_BROADCAST_ON = 0x7FFFFFFE;
constexpr int32_t WORLD_CLOCK_MIN_MINUTE_MS = 100;
constexpr size_t WORLD_CLOCK_MESSAGE_SIZE = 16;

// The entry of a world, or null.
WorldClockEntry* world_clock_entry_find(int32_t world);
// The entry of a world, created zeroed in the lowest free slot when there
// is none; null when all are in use.
WorldClockEntry* world_clock_entry_obtain(int32_t world);

// Adds elapsed_ms of real time to the global clock and to every world's own
// clock (nothing while frozen or with a minute below the minimum).
void world_clock_advance(int32_t elapsed_ms);

// Message 65 for the player's world into out; last_field overrides the
// minute length field when not 0.
size_t world_clock_message(int32_t player, uint8_t* out, int32_t last_field);
// 65 to one player, to every player, to the players of one world.
void world_clock_send_to(int32_t player);
void world_clock_send_all();
void world_clock_send_world(int32_t world);

// The script functions' steps.
void world_clock_set_time(int64_t hour, int64_t minute);
void world_clock_set_weather(int32_t weather);
void world_clock_set_frozen(bool frozen);
void world_clock_set_minute_ms(int64_t ms);
void world_clock_set_broadcast(bool on);
void world_clock_set_world_time(int32_t world, int64_t hour, int64_t minute);
void world_clock_set_world_weather(int32_t world, int64_t weather);

// The periodic broadcast asks here whether its mark was cleared (and clears
// the request).
bool world_clock_broadcast_restart_take();
