// Process lifecycle: start-up in a fixed order, the 10 ms main loop, shutdown.
#pragma once
#include <csignal>
#include <cstdint>

struct ProcessState {
  volatile sig_atomic_t running;  // cleared by the stop signals
  int64_t start_time;             // s since the epoch, wall clock
  uint16_t listen_port;
  uint32_t next_tick;             // ms, tick clock
  uint32_t tick_counter;          // wraps to 0 every 100 ticks
  uint32_t last_flush;            // ms, network clock
  bool ready;                     // the network host is up
};

extern ProcessState g_process;

const uint32_t SERVER_TICK_MS = 10;
const uint32_t SERVER_FLUSH_MS = 2;
const uint32_t SERVER_TICK_RESYNC_MS = 100;
const int SERVER_HOST_ATTEMPTS = 11;
const uint32_t SERVER_HOST_RETRY_MS = 1000;

int server_run(int argc, char** argv);
