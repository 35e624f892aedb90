// Where the time of a main-loop pass goes, phase by phase: the relay
// benchmark's view into long passes. Off unless QM_LOOP_STATS is set in the
// environment; then every phase is timed with the monotonic clock and the
// totals, the longest phase of each kind and the phases of the longest pass
// are printed at shutdown.
//
// With the statistics on, SIGUSR2 marks a measuring window: the first signal
// opens it, the second closes it (the benchmark sends it when the load
// starts and ends). A handler that was installed before (the benchmark's
// allocation counter) still runs.
#pragma once
#include <cstdint>

enum LoopPhase : uint8_t {
  LOOP_PHASE_SERVICE,         // enet_host_service rounds: queued sends, then reading datagrams
  LOOP_PHASE_DISPATCH,        // handing the events to their handlers
  LOOP_PHASE_PERIODIC,        // the network step's periodic pass, both parts
  LOOP_PHASE_TICK,            // modules, plugins, console, script tick
  LOOP_PHASE_RELAY_FLUSH,     // the movement relay list going to the peers
  LOOP_PHASE_RELIABLE_DRAIN,  // reliable messages leaving the server's queue for ENet
  LOOP_PHASE_FLUSH,           // enet_host_flush: every queued datagram sent
  LOOP_PHASE_COUNT
};

extern bool g_loop_stats_on;

// Reads QM_LOOP_STATS and installs the window signal.
void loop_stats_init();
// Nanoseconds of the monotonic clock, or 0 while the statistics are off.
long long loop_stats_now();
// Adds the time since start (from loop_stats_now) to the phase of this pass.
void loop_stats_add(LoopPhase phase, long long start);
// One datagram read by ENet in this pass.
inline void loop_stats_datagram() {
  extern uint32_t g_loop_stats_datagrams;
  if (g_loop_stats_on) ++g_loop_stats_datagrams;
}
// Datagrams ENet sent in this pass.
inline void loop_stats_sent(uint32_t datagrams) {
  extern uint32_t g_loop_stats_sent;
  if (g_loop_stats_on) g_loop_stats_sent += datagrams;
}
// One flush of the host in this pass.
inline void loop_stats_flush() {
  extern uint32_t g_loop_stats_flushes;
  if (g_loop_stats_on) ++g_loop_stats_flushes;
}
// Relayed records that waited wait_ns between their arrival and their hand
// over to ENet, once per receiver.
void loop_stats_relay_wait(long long wait_ns, uint32_t receivers);
// Closes the pass that began at pass_start (from loop_stats_now), before
// its wait.
void loop_stats_pass_end(long long pass_start);
// The summary lines, "SERVER: loop ..." (nothing while off).
void loop_stats_print();
