/*
 * Timings and counters of the current pass collect in shared variables until loop_stats_pass_end
 * adds them to the run totals and, while a window is open, to the window totals, then zeroes them.
 * Relay waits go straight into the totals when reported. The signal handler only counts marks and
 * calls an earlier handler; the window opens or closes at the end of a pass. loop_stats_init has
 * to come first, since the other calls do nothing useful until it turns the statistics on.
 */
#include "server/loop_stats.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

bool g_loop_stats_on = false;
// These three are raised by the inline functions in the header and cover one pass only.
uint32_t g_loop_stats_datagrams = 0;
uint32_t g_loop_stats_sent = 0;
uint32_t g_loop_stats_flushes = 0;

namespace {

const char* const PHASE_NAMES[LOOP_PHASE_COUNT] = {
    "service", "dispatch", "periodic", "tick", "relay_flush", "reliable_drain", "flush",
};

// Pass lengths: below 1, 2, 5 and 10 ms, and 10 ms or more. Times are kept
// in nanoseconds (many phases of a pass are shorter than a microsecond) and
// printed in microseconds.
const long long BUCKET_LIMITS_NS[] = {1000000, 2000000, 5000000, 10000000};
// One more than the limits above: the last bucket takes whatever reaches the last limit. The wait
// buckets follow the same rule.
const int BUCKETS = 5;

// How long relayed records waited in the server, per receiver: below 1, 2,
// 5, 10, 20 and 50 ms, and 50 ms or more.
const long long WAIT_LIMITS_NS[] = {1000000, 2000000, 5000000, 10000000, 20000000, 50000000};
const int WAIT_BUCKETS = 7;

// Sums and maxima over many passes. The values in phase_max_ns may each come from a different
// pass, while longest_phases, longest_datagrams and longest_sent all describe the single longest
// one.
struct LoopTotals {
  uint64_t passes;
  long long pass_ns;
  long long longest_pass_ns;
  long long longest_phases[LOOP_PHASE_COUNT];  // the phases of the longest pass
  uint32_t longest_datagrams;
  uint32_t longest_sent;
  long long phase_ns[LOOP_PHASE_COUNT];
  long long phase_max_ns[LOOP_PHASE_COUNT];
  uint64_t datagrams;
  uint32_t max_datagrams;
  uint64_t sent;
  uint32_t max_sent;
  uint64_t flushes;
  uint64_t buckets[BUCKETS];
  uint64_t waits[WAIT_BUCKETS];
};

struct LoopStats {
  long long phases[LOOP_PHASE_COUNT];  // this pass
  LoopTotals run;
  LoopTotals window;
  int window_marks_seen;
  bool window_open;
};
LoopStats g_stats;

// Written by the handler and read by the main loop, hence the type that a signal cannot leave half
// written.
volatile sig_atomic_t g_window_marks = 0;
struct sigaction g_previous_usr2;

void on_window_mark(int sig) {
  g_window_marks = g_window_marks + 1;
  // SIG_DFL and SIG_IGN are markers, not functions to call, and a handler set with SA_SIGINFO
  // takes three arguments, so none of these is passed on.
  if (g_previous_usr2.sa_handler != SIG_DFL && g_previous_usr2.sa_handler != SIG_IGN &&
      !(g_previous_usr2.sa_flags & SA_SIGINFO))
    g_previous_usr2.sa_handler(sig);
}

void totals_add(LoopTotals* t, long long pass_ns, const long long* phases, uint32_t datagrams, uint32_t sent,
                uint32_t flushes) {
  ++t->passes;
  t->flushes += flushes;
  t->pass_ns += pass_ns;
  // A pass of equal length does not replace the stored one, so the earliest of several equal
  // longest passes is kept.
  if (pass_ns > t->longest_pass_ns) {
    t->longest_pass_ns = pass_ns;
    memcpy(t->longest_phases, phases, sizeof t->longest_phases);
    t->longest_datagrams = datagrams;
    t->longest_sent = sent;
  }
  t->sent += sent;
  if (sent > t->max_sent) t->max_sent = sent;
  for (int p = 0; p < LOOP_PHASE_COUNT; ++p) {
    t->phase_ns[p] += phases[p];
    if (phases[p] > t->phase_max_ns[p]) t->phase_max_ns[p] = phases[p];
  }
  t->datagrams += datagrams;
  if (datagrams > t->max_datagrams) t->max_datagrams = datagrams;
  // A length equal to a limit belongs to the next bucket: 2000000 ns passes the limits 1000000 and
  // 2000000 and stops at index 2, printed as 2-5ms.
  int bucket = 0;
  while (bucket < BUCKETS - 1 && pass_ns >= BUCKET_LIMITS_NS[bucket]) ++bucket;
  ++t->buckets[bucket];
}

void waits_add(LoopTotals* t, long long wait_ns, uint32_t receivers) {
  int bucket = 0;
  while (bucket < WAIT_BUCKETS - 1 && wait_ns >= WAIT_LIMITS_NS[bucket]) ++bucket;
  // Weighted by receivers: one record relayed to 30 peers counts as 30 waits.
  t->waits[bucket] += receivers;
}

void window_marks_take() {
  int marks = g_window_marks;
  if (marks == g_stats.window_marks_seen) return;
  g_stats.window_marks_seen = marks;
  // Only a count of exactly 1 opens the window, with fresh totals; any later count closes it, so a
  // third signal does not open it again. Closing keeps the totals for printing.
  if (marks == 1) {
    g_stats.window = LoopTotals{};
    g_stats.window_open = true;
  } else {
    g_stats.window_open = false;
  }
}

void totals_print(const char* name, const LoopTotals& t) {
  // Guards the divisions by passes below, and leaves out a window that saw no pass.
  if (t.passes == 0) return;
  printf("SERVER: loop %s passes=%llu mean_us=%.1f longest_us=%lld received=%llu max_received_per_pass=%u sent=%llu "
         "max_sent_per_pass=%u flushes=%llu\n",
         name, static_cast<unsigned long long>(t.passes),
         static_cast<double>(t.pass_ns) / 1000.0 / static_cast<double>(t.passes), t.longest_pass_ns / 1000,
         static_cast<unsigned long long>(t.datagrams), t.max_datagrams, static_cast<unsigned long long>(t.sent),
         t.max_sent, static_cast<unsigned long long>(t.flushes));
  printf("SERVER: loop %s passes_by_length <1ms=%llu 1-2ms=%llu 2-5ms=%llu 5-10ms=%llu >=10ms=%llu\n", name,
         static_cast<unsigned long long>(t.buckets[0]), static_cast<unsigned long long>(t.buckets[1]),
         static_cast<unsigned long long>(t.buckets[2]), static_cast<unsigned long long>(t.buckets[3]),
         static_cast<unsigned long long>(t.buckets[4]));
  char total[512], longest[512], in_longest[512];
  // Write positions in the three texts; each snprintf appends at its own and moves it on by the
  // length written.
  size_t a = 0, b = 0, c = 0;
  for (int p = 0; p < LOOP_PHASE_COUNT; ++p) {
    a += static_cast<size_t>(snprintf(total + a, sizeof total - a, " %s=%.1f", PHASE_NAMES[p],
                                      static_cast<double>(t.phase_ns[p]) / 1000.0 / static_cast<double>(t.passes)));
    b += static_cast<size_t>(snprintf(longest + b, sizeof longest - b, " %s=%lld", PHASE_NAMES[p], t.phase_max_ns[p] / 1000));
    c += static_cast<size_t>(
        snprintf(in_longest + c, sizeof in_longest - c, " %s=%lld", PHASE_NAMES[p], t.longest_phases[p] / 1000));
  }
  printf("SERVER: loop %s relay_waits <1ms=%llu 1-2ms=%llu 2-5ms=%llu 5-10ms=%llu 10-20ms=%llu 20-50ms=%llu >=50ms=%llu\n",
         name, static_cast<unsigned long long>(t.waits[0]), static_cast<unsigned long long>(t.waits[1]),
         static_cast<unsigned long long>(t.waits[2]), static_cast<unsigned long long>(t.waits[3]),
         static_cast<unsigned long long>(t.waits[4]), static_cast<unsigned long long>(t.waits[5]),
         static_cast<unsigned long long>(t.waits[6]));
  printf("SERVER: loop %s mean_us_per_pass%s\n", name, total);
  printf("SERVER: loop %s longest_us_per_phase%s\n", name, longest);
  printf("SERVER: loop %s longest_pass_us_by_phase%s received=%u sent=%u\n", name, in_longest, t.longest_datagrams,
         t.longest_sent);
}

}  // namespace

void loop_stats_init() {
  // Being set is enough; the value is not looked at.
  g_loop_stats_on = getenv("QM_LOOP_STATS") != nullptr;
  if (!g_loop_stats_on) return;
  struct sigaction action = {};
  action.sa_handler = on_window_mark;
  // System calls that can be restarted go on after the signal instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR2, &action, &g_previous_usr2);
}

long long loop_stats_now() {
  // Spares the clock read while the statistics are off.
  if (!g_loop_stats_on) return 0;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void loop_stats_add(LoopPhase phase, long long start) {
  if (!g_loop_stats_on || phase >= LOOP_PHASE_COUNT) return;
  // Added rather than assigned, because a phase can be timed in several pieces within one pass.
  g_stats.phases[phase] += loop_stats_now() - start;
}

void loop_stats_relay_wait(long long wait_ns, uint32_t receivers) {
  if (!g_loop_stats_on || receivers == 0) return;
  waits_add(&g_stats.run, wait_ns, receivers);
  if (g_stats.window_open) waits_add(&g_stats.window, wait_ns, receivers);
}

void loop_stats_pass_end(long long pass_start) {
  if (!g_loop_stats_on) return;
  // Read before the bookkeeping below, so that work is not counted in the pass.
  long long pass_ns = loop_stats_now() - pass_start;
  totals_add(&g_stats.run, pass_ns, g_stats.phases, g_loop_stats_datagrams, g_loop_stats_sent, g_loop_stats_flushes);
  if (g_stats.window_open)
    totals_add(&g_stats.window, pass_ns, g_stats.phases, g_loop_stats_datagrams, g_loop_stats_sent,
               g_loop_stats_flushes);
  // Cleared only after both totals have taken the values, so the next pass starts from zero.
  memset(g_stats.phases, 0, sizeof g_stats.phases);
  g_loop_stats_datagrams = 0;
  g_loop_stats_sent = 0;
  g_loop_stats_flushes = 0;
  // Comes last, so the pass that notices the opening mark stays out of the window and the one that
  // notices the closing mark is still in it.
  window_marks_take();
}

void loop_stats_print() {
  if (!g_loop_stats_on) return;
  totals_print("run", g_stats.run);
  totals_print("window", g_stats.window);
}
