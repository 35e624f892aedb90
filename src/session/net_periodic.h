// The network step's periodic pass, at most every NET_PERIODIC_MS: the early
// part (pickup respawns, marker presence and lists) runs before the waiting
// events are handled, the late part (join streaming, clocks, respawns, the
// ping probe, the player list, dead connections) after them.
#pragma once
#include <cstdint>

const uint32_t NET_PERIODIC_MS = 9;
// A peer that has not been accepted this long after connecting is dropped.
const uint32_t NET_UNVERIFIED_MS = 15000;
// A player silent for more than this many seconds is lost.
const uint32_t NET_LOST_SECONDS = 20;
const uint32_t NET_PING_PROBE_SECONDS = 2;
const uint32_t NET_PLAYER_LIST_SECONDS = 1;
const uint32_t NET_SERVER_TICK_MS = 10000;

// Early part (when due), every waiting ENet event, late part (when due).
void net_periodic_step();
// The two parts on their own, for tests that drive them.
void net_periodic_early(uint32_t now_ms);
void net_periodic_late(uint32_t now_ms);
// The late part with the seconds given too (monotonic), for tests of the
// clocks and the periodic messages.
void net_periodic_late_at(uint32_t now_ms, uint32_t now_s);
// Forgets every periodic mark: the next pass counts from these times, as
// the first pass after start-up does.
void net_periodic_reset(uint32_t now_ms, uint32_t now_s);
