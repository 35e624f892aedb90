// Clocks. The tick count is 32-bit monotonic milliseconds and wraps after
// 49.7 days, so every comparison is a signed 32-bit difference.
#pragma once
#include <cstdint>

uint32_t clock_ms();               // monotonic milliseconds
uint32_t clock_seconds();          // monotonic seconds, for "wall-clock" durations
// later - earlier as a signed 32-bit difference (correct across the wrap).
inline int32_t clock_diff(uint32_t later, uint32_t earlier) {
  return static_cast<int32_t>(later - earlier);
}
// A deadline is due once now has reached it.
inline bool clock_due(uint32_t now, uint32_t deadline) { return clock_diff(now, deadline) >= 0; }
// Deadlines where 0 means "none" never compute to exactly 0.
inline uint32_t clock_deadline(uint32_t now, uint32_t delay) {
  uint32_t deadline = now + delay;
  return deadline == 0 ? 1 : deadline;
}
void clock_sleep_ms(uint32_t ms);
