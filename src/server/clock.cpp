/*
 * Reads the monotonic clock, which changes of the system date do not move, and sleeps for given
 * times.
 */
#include "server/clock.h"

#include <ctime>

uint32_t clock_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

uint32_t clock_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(ts.tv_sec);
}

void clock_sleep_ms(uint32_t ms) {
  timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // nanosleep leaves the unslept rest in ts, so an interrupted sleep resumes.
  while (nanosleep(&ts, &ts) != 0) {
  }
}
