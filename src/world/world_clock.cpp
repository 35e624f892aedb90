/*
 * Keeps the game time and weather, server-wide and for single worlds, and sends them to players.
 * world_clock_advance moves the clocks on without sending anything; the setters change
 * g_state.settings and then send the result to the players concerned. Each message is built per
 * player by world_clock_message, which starts from the server-wide values and lets the entry of
 * the player's world override them.
 */
#include "world/world_clock.h"

#include <cstring>

#include "net/net_buffer.h"
#include "session/net_messages.h"
#include "world/world_msgs.h"

namespace {

// Raised by world_clock_set_broadcast and held until world_clock_broadcast_restart_take collects
// it.
bool g_broadcast_restart;

// Clamps in 64 bits first, so the cast cannot change the value.
int32_t clamp64(int64_t value, int32_t low, int32_t high) {
  if (value < low) return low;
  if (value > high) return high;
  return static_cast<int32_t>(value);
}

// Time short of a full minute stays in the accumulator. With 900 ms stored, 1200 elapsed and a
// minute of 1000 ms, the clock moves two minutes and keeps 100; from 23:59 that gives 0:01. A
// minute_ms of zero would loop for ever, so callers check it first.
void minutes_advance(int32_t* hour, int32_t* minute, int32_t* accumulator, int32_t elapsed_ms, int32_t minute_ms) {
  *accumulator += elapsed_ms;
  while (*accumulator >= minute_ms) {
    *accumulator -= minute_ms;
    if (++*minute >= 60) {
      *minute = 0;
      *hour = (*hour + 1) % 24;
    }
  }
}

}  // namespace

WorldClockEntry* world_clock_entry_find(int32_t world) {
  for (WorldClockEntry& e : g_state.settings.world_clocks)
    if (e.in_use && e.world == world) return &e;
  return nullptr;
}

// Finds the world's entry or claims the first unused one. Null when all are taken, so callers must
// check.
WorldClockEntry* world_clock_entry_obtain(int32_t world) {
  if (WorldClockEntry* e = world_clock_entry_find(world)) return e;
  for (WorldClockEntry& e : g_state.settings.world_clocks) {
    if (e.in_use) continue;
    memset(&e, 0, sizeof e);
    e.in_use = 1;
    e.world = world;
    return &e;
  }
  return nullptr;
}

void world_clock_advance(int32_t elapsed_ms) {
  WorldSettings& ws = g_state.settings;
  if (!ws.clock_running || ws.clock_minute_ms < WORLD_CLOCK_MIN_MINUTE_MS) return;
  // The server-wide fields are single bytes while the helper works on int32_t, hence the copies
  // out and back.
  int32_t hour = ws.clock_hour, minute = ws.clock_minute;
  minutes_advance(&hour, &minute, &ws.clock_accumulator, elapsed_ms, ws.clock_minute_ms);
  ws.clock_hour = static_cast<uint8_t>(hour);
  ws.clock_minute = static_cast<uint8_t>(minute);
  // Worlds with their own time still share the server-wide minute length and stop when that clock
  // is frozen.
  for (WorldClockEntry& e : ws.world_clocks)
    if (e.in_use && e.own_clock) minutes_advance(&e.hour, &e.minute, &e.accumulator, elapsed_ms, ws.clock_minute_ms);
}

size_t world_clock_message(int32_t player, uint8_t* out, int32_t last_field) {
  const WorldSettings& ws = g_state.settings;
  int32_t hour = ws.clock_hour, minute = ws.clock_minute, weather = ws.weather;
  const PlayerRecord* p = world_player_get(player);
  // Time and weather are overridden separately, so a world may have its own weather under the
  // server-wide time. An unknown player gets the server-wide values.
  if (const WorldClockEntry* e = p ? world_clock_entry_find(p->world) : nullptr) {
    if (e->own_clock) {
      hour = e->hour;
      minute = e->minute;
    }
    if (e->own_weather) weather = e->weather;
  }
  // Zero asks for the normal value: the minute length while the clock runs, the frozen mark
  // otherwise.
  if (!last_field) last_field = ws.clock_running ? ws.clock_minute_ms : WORLD_CLOCK_FROZEN;
  Writer w(out, WORLD_CLOCK_MESSAGE_SIZE);
  w.i32(hour);
  w.i32(minute);
  w.i32(weather);
  w.i32(last_field);
  return w.size();
}

void world_clock_send_to(int32_t player) {
  uint8_t buf[WORLD_CLOCK_MESSAGE_SIZE];
  size_t n = world_clock_message(player, buf, 0);
  net_out_to_player(player, ID_GAME_CLOCK, buf, n);
}

void world_clock_send_all() {
  for (int32_t p = 0; p < MAX_PLAYER_IDS; ++p)
    if (net_out_player_active(p)) world_clock_send_to(p);
}

void world_clock_send_world(int32_t world) {
  for (int32_t p = 0; p < MAX_PLAYER_IDS; ++p)
    if (net_out_player_active(p) && g_state.players[p].world == world) world_clock_send_to(p);
}

void world_clock_set_time(int64_t hour, int64_t minute) {
  WorldSettings& ws = g_state.settings;
  ws.clock_hour = static_cast<uint8_t>(clamp64(hour, 0, 23));
  ws.clock_minute = static_cast<uint8_t>(clamp64(minute, 0, 59));
  // The new minute starts in full instead of inheriting part of the old one.
  ws.clock_accumulator = 0;
  // A server-wide time replaces the worlds' own times; their own weather stays.
  for (WorldClockEntry& e : ws.world_clocks) e.own_clock = 0;
  world_clock_send_all();
}

void world_clock_set_weather(int32_t weather) {
  WorldSettings& ws = g_state.settings;
  ws.weather = weather;
  // The reverse of setting the time: own weather is dropped and own clocks are kept.
  for (WorldClockEntry& e : ws.world_clocks) e.own_weather = 0;
  world_clock_send_all();
}

// The accumulator is left alone, so a clock that is released goes on from the same point within
// its minute.
void world_clock_set_frozen(bool frozen) {
  g_state.settings.clock_running = frozen ? 0 : 1;
  world_clock_send_all();
}

void world_clock_set_minute_ms(int64_t ms) {
  // The lower bound matters: world_clock_advance treats anything shorter as a stopped clock.
  g_state.settings.clock_minute_ms = clamp64(ms, WORLD_CLOCK_MIN_MINUTE_MS, INT32_MAX);
  world_clock_send_all();
}

void world_clock_set_broadcast(bool on) {
  g_state.settings.clock_broadcast = on ? 1 : 0;
  // Set when switching off as well, so the flag reports each call and not just a start.
  g_broadcast_restart = true;
  if (!on) return;
  // Passed as last_field, so this one message carries the mark in place of the minute length.
  int32_t last = g_state.settings.clock_running ? WORLD_CLOCK_BROADCAST_ON : WORLD_CLOCK_FROZEN;
  for (int32_t p = 0; p < MAX_PLAYER_IDS; ++p) {
    if (!net_out_player_active(p)) continue;
    uint8_t buf[WORLD_CLOCK_MESSAGE_SIZE];
    size_t n = world_clock_message(p, buf, last);
    net_out_to_player(p, ID_GAME_CLOCK, buf, n);
  }
}

void world_clock_set_world_time(int32_t world, int64_t hour, int64_t minute) {
  if (hour < 0) {
    // Only the flag is cleared. The entry stays in use, as it may still hold the world's own
    // weather.
    if (WorldClockEntry* e = world_clock_entry_find(world)) e->own_clock = 0;
  } else {
    WorldClockEntry* e = world_clock_entry_obtain(world);
    // With no entry free nothing changes, so nothing is sent.
    if (!e) return;
    e->hour = clamp64(hour, 0, 23);
    e->minute = clamp64(minute, 0, 59);
    e->own_clock = 1;
    e->accumulator = 0;
  }
  world_clock_send_world(world);
}

void world_clock_set_world_weather(int32_t world, int64_t weather) {
  if (weather < 0) {
    // A negative weather returns the world to the server-wide one and leaves its own clock
    // running.
    if (WorldClockEntry* e = world_clock_entry_find(world)) e->own_weather = 0;
  } else {
    WorldClockEntry* e = world_clock_entry_obtain(world);
    if (!e) return;
    e->own_weather = 1;
    e->weather = clamp64(weather, 0, INT32_MAX);
  }
  world_clock_send_world(world);
}

// Reads and clears in one step, so several switches before a call are reported once.
bool world_clock_broadcast_restart_take() {
  bool was = g_broadcast_restart;
  g_broadcast_restart = false;
  return was;
}
