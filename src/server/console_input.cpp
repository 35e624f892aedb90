// Console input on Linux: the input thread polls standard input with a short
// time-out, so that it notices a shutdown even while nobody types, and ends
// quietly at end of file (a service manager's /dev/null, a closed pipe).
#include "server/console_input.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <type_traits>

#include "server/clock.h"
#include "server/console.h"
#include "server/server_main.h"
#include "server/text.h"
#include "session/net_join.h"
#include "world/world_state.h"

namespace {

constexpr int CONSOLE_INPUT_POLL_MS = 100;
// How long status and players wait for the main thread's snapshot.
constexpr uint32_t CONSOLE_SNAPSHOT_WAIT_MS = 2000;
// How long the shutdown waits for the input thread.
constexpr int CONSOLE_INPUT_STOP_WAITS = 100;  // times 10 ms

// --- The queue --------------------------------------------------------------

struct ConsoleQueueEntry {
  char command[CONSOLE_INPUT_LINE_MAX + 1];
  char text[CONSOLE_INPUT_LINE_MAX + 1];
};

// head is written by the producer only, tail by the consumer only. The
// producer publishes an entry with a release store of head, and the consumer
// sees it whole after its acquire load; the same pairing the other way
// hands a slot back.
struct ConsoleQueue {
  ConsoleQueueEntry entries[CONSOLE_QUEUE_SLOTS];
  std::atomic<uint32_t> head{0};
  std::atomic<uint32_t> tail{0};
};

// --- The snapshot -------------------------------------------------------------

struct ConsoleSnapshotPlayer {
  int32_t slot;
  char name[PLAYER_NAME_SIZE];
  int32_t ping;
  int32_t score;
  bool spawned;
};

struct ConsoleSnapshot {
  int64_t uptime;  // s
  int32_t player_count;
  int32_t player_limit;
  int32_t vehicles;
  int32_t objects;
  int32_t pickups;
  char version[16];
  ConsoleSnapshotPlayer players[MAX_PLAYER_IDS];
};

struct ConsoleInputState {
  ConsoleQueue queue;

  std::mutex snapshot_lock;  // the main thread fills, the input thread copies
  ConsoleSnapshot snapshot;
  std::atomic<uint32_t> snapshot_asked{0};   // input thread: request number
  std::atomic<uint32_t> snapshot_served{0};  // main thread: last one filled

  bool started = false;
  pthread_t thread = {};
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
};

ConsoleInputState g_input;
// A thread that did not stop in time must find its record intact at exit.
static_assert(std::is_trivially_destructible_v<ConsoleInputState>);

void console_snapshot_fill(ConsoleSnapshot* s) {
  memset(s, 0, sizeof *s);
  int64_t now = static_cast<int64_t>(time(nullptr));
  s->uptime = now > g_process.start_time ? now - g_process.start_time : 0;
  s->player_limit = g_state.settings.player_limit;
  s->vehicles = world_vehicle_count_present();
  s->objects = world_object_count_present();
  int32_t pickup_scan = g_state.world.pickup_count < MAX_PICKUPS ? g_state.world.pickup_count : MAX_PICKUPS;
  for (int32_t id = 0; id < pickup_scan; ++id)
    if (world_pickup_valid(id)) ++s->pickups;
  text_copy_n(s->version, sizeof s->version, g_state.settings.version, sizeof g_state.settings.version);
  // Real players only: slots with a connection, joined or still joining.
  for (int32_t slot = 0; slot < MAX_PLAYER_IDS; ++slot) {
    if (!net_session_connected(slot)) continue;
    const PlayerRecord& p = g_state.players[slot];
    ConsoleSnapshotPlayer& row = s->players[s->player_count++];
    row.slot = slot;
    // Names come from the clients: no control byte reaches the console.
    text_sanitize_for_log(row.name, sizeof row.name, p.name, strnlen(p.name, sizeof p.name));
    row.ping = p.ping;
    row.score = p.score;
    row.spawned = p.spawned != 0;
  }
}

// Asks the main thread for a snapshot and waits for it. False when the main
// thread did not answer in time or the server is stopping.
bool console_snapshot_fetch(ConsoleSnapshot* out) {
  uint32_t asked = g_input.snapshot_asked.fetch_add(1, std::memory_order_acq_rel) + 1;
  uint32_t start = clock_ms();
  // Request numbers wrap like the tick count: compared as a signed difference.
  while (clock_diff(g_input.snapshot_served.load(std::memory_order_acquire), asked) < 0) {
    if (g_input.stop.load(std::memory_order_acquire)) return false;
    if (clock_diff(clock_ms(), start) >= static_cast<int32_t>(CONSOLE_SNAPSHOT_WAIT_MS)) return false;
    clock_sleep_ms(1);
  }
  std::lock_guard<std::mutex> lock(g_input.snapshot_lock);
  memcpy(out, &g_input.snapshot, sizeof *out);
  return true;
}

const char* colour(int c) { return console_colour(c); }

// status and players without their snapshot: the main loop is held up (a
// long script reload, say), or the server is stopping.
bool console_snapshot_take(ConsoleSnapshot* out, const char* command) {
  if (console_snapshot_fetch(out)) return true;
  if (!g_input.stop.load(std::memory_order_acquire))
    console_raw("%s %s: the main loop is busy, try again%s", colour(CONSOLE_GREY), command, colour(CONSOLE_RESET));
  return false;
}

// --- Immediate commands -----------------------------------------------------

void console_command_help() {
  struct Row {
    const char* command;
    const char* description;
    bool script;
  };
  static const Row rows[] = {
      {"help", "this list", false},
      {"status", "uptime, players and world counters", false},
      {"players", "who is connected (id, name, ping, score)", false},
      {"reload_scripts", "restart every script (the world is wiped, the players rejoin)", true},
      {"load_script", "<folder>: load Scripts/<folder> now", true},
      {"unload_script", "<folder>: take that script folder out again", true},
      {"<anything>", "passed to the onConsoleInput(cmd, text) event of the scripts", false},
  };
  console_raw("\n");
  for (const Row& row : rows) {
    if (row.script)
      console_raw("%s %s%-14s%s %s", colour(CONSOLE_BOLD_ORANGE), colour(CONSOLE_BOLD_WHITE), row.command,
                  colour(CONSOLE_RESET), row.description);
    else
      console_raw("%s %s%-10s%s %s", colour(CONSOLE_BOLD_ORANGE), colour(CONSOLE_BOLD_WHITE), row.command,
                  colour(CONSOLE_RESET), row.description);
  }
  console_raw("\n");
}

void console_command_status() {
  static ConsoleSnapshot s;  // the input thread's own copy
  if (!console_snapshot_take(&s, "status")) return;
  char uptime[64];
  char players[32];
  char world[96];
  long long days = s.uptime / 86400;
  long long hours = s.uptime / 3600 % 24;
  long long minutes = s.uptime / 60 % 60;
  long long seconds = s.uptime % 60;
  snprintf(uptime, sizeof uptime, "%lldd %02lld:%02lld:%02lld", days, hours, minutes, seconds);
  snprintf(players, sizeof players, "%d / %d", s.player_count, s.player_limit);
  snprintf(world, sizeof world, "%d vehicles   %d objects   %d pickups", s.vehicles, s.objects, s.pickups);
  console_banner_border(CONSOLE_BORDER_TOP);
  console_banner_title("SERVER STATUS", "");
  console_banner_border(CONSOLE_BORDER_SEPARATOR);
  console_banner_row("Uptime", uptime);
  console_banner_row("Players", players);
  console_banner_row("World", world);
  console_banner_row("Version", s.version);
  console_banner_border(CONSOLE_BORDER_BOTTOM);
}

void console_command_players() {
  static ConsoleSnapshot s;
  if (!console_snapshot_take(&s, "players")) return;
  const char* grey = colour(CONSOLE_GREY);
  const char* reset = colour(CONSOLE_RESET);
  console_raw("\n");
  console_raw("%s %-4s %-24s %-6s %-6s %s%s", grey, "ID", "NAME", "PING", "SCORE", "STATE", reset);
  console_raw("%s %s%s", grey, "---------------------------------------------------------", reset);
  for (int32_t i = 0; i < s.player_count; ++i) {
    const ConsoleSnapshotPlayer& p = s.players[i];
    console_raw("%s %-4d%s %-24.24s %-6d %-6d %s", colour(CONSOLE_BOLD_CYAN), p.slot, reset, p.name, p.ping, p.score,
                p.spawned ? "playing" : "connecting / spawn screen");
  }
  console_raw("%s %d player(s)%s", grey, s.player_count, reset);
}

// True when the line was an immediate command (it may still have queued
// itself, as the script commands do).
bool console_command_immediate(const char* command, const char* text) {
  const char* grey = colour(CONSOLE_GREY);
  const char* reset = colour(CONSOLE_RESET);
  if (strcmp(command, "help") == 0 || strcmp(command, "?") == 0) {
    console_command_help();
  } else if (strcmp(command, "status") == 0) {
    console_command_status();
  } else if (strcmp(command, "players") == 0) {
    console_command_players();
  } else if (strcmp(command, "reload_scripts") == 0) {
    console_raw("%s Reloading every script: the players go back to the join screen and rejoin by themselves%s", grey,
                reset);
    console_command_queue_push(command, text);
  } else if (strcmp(command, "load_script") == 0 || strcmp(command, "unload_script") == 0) {
    if (!text[0]) {
      console_raw("%s usage: %s <script folder>%s", grey, command, reset);
    } else {
      console_command_queue_push(command, text);
      console_raw("%s %s requested: %s%s", grey, command, text, reset);
    }
  } else {
    return false;
  }
  return true;
}

// --- The thread ---------------------------------------------------------------

// A server started in the background of an interactive shell leaves the
// terminal to the shell until it is brought to the foreground.
bool console_input_in_background(bool terminal) {
  if (!terminal) return false;
  pid_t owner = tcgetpgrp(STDIN_FILENO);
  return owner > 0 && owner != getpgrp();
}

void* console_input_main(void*) {
  char line[CONSOLE_INPUT_LINE_MAX + 1];
  size_t fill = 0;
  char chunk[512];
  bool terminal = isatty(STDIN_FILENO);
  while (!g_input.stop.load(std::memory_order_acquire)) {
    pollfd p = {STDIN_FILENO, POLLIN, 0};
    int ready = poll(&p, 1, CONSOLE_INPUT_POLL_MS);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (ready > 0 && (p.revents & POLLNVAL))) break;
    if (ready == 0) continue;
    if (console_input_in_background(terminal)) {
      clock_sleep_ms(CONSOLE_INPUT_POLL_MS);
      continue;
    }
    ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      // End of input: nobody will type here. A last line without its line
      // feed still counts.
      if (fill > 0) {
        line[fill] = '\0';
        console_input_line(line);
      }
      break;
    }
    for (ssize_t i = 0; i < n; ++i) {
      // A line longer than the buffer is handled in pieces, each a line.
      if (chunk[i] == '\n' || fill == CONSOLE_INPUT_LINE_MAX) {
        line[fill] = '\0';
        console_input_line(line);
        fill = 0;
        if (chunk[i] == '\n') continue;
      }
      line[fill++] = chunk[i];
    }
  }
  g_input.finished.store(true, std::memory_order_release);
  return nullptr;
}

}  // namespace

void console_input_line(const char* raw) {
  char line[CONSOLE_INPUT_LINE_MAX + 1];
  text_copy(line, sizeof line, raw);
  line[strcspn(line, "\r\n")] = '\0';

  // The command is the first word; the text starts after the first space
  // that follows it, further leading spaces skipped.
  const char* p = line;
  while (*p == ' ' || *p == '\t') ++p;
  if (!*p) return;
  const char* word_end = p;
  while (*word_end && *word_end != ' ' && *word_end != '\t') ++word_end;
  char command[CONSOLE_COMMAND_MAX + 1];
  text_copy_n(command, sizeof command, p, static_cast<size_t>(word_end - p));
  const char* text_start = strchr(word_end, ' ');
  char text[CONSOLE_TEXT_MAX + 1] = "";
  if (text_start) {
    while (*text_start == ' ') ++text_start;
    text_copy(text, sizeof text, text_start);
  }

  // Nothing is answered before the network host is up: such a line waits
  // for the scripts like any other.
  if (g_process.ready) {
    console_hold();
    bool handled = console_command_immediate(command, text);
    console_release();
    if (handled) return;
  }
  console_command_queue_push(command, text);
}

void console_input_tick() {
  uint32_t asked = g_input.snapshot_asked.load(std::memory_order_acquire);
  if (asked == g_input.snapshot_served.load(std::memory_order_relaxed)) return;
  {
    std::lock_guard<std::mutex> lock(g_input.snapshot_lock);
    console_snapshot_fill(&g_input.snapshot);
  }
  g_input.snapshot_served.store(asked, std::memory_order_release);
}

bool console_command_queue_push(const char* command, const char* text) {
  ConsoleQueue& q = g_input.queue;
  uint32_t head = q.head.load(std::memory_order_relaxed);
  uint32_t next = (head + 1) % CONSOLE_QUEUE_SLOTS;
  if (next == q.tail.load(std::memory_order_acquire)) return false;  // full: dropped
  ConsoleQueueEntry& e = q.entries[head];
  text_copy(e.command, sizeof e.command, command);
  text_copy(e.text, sizeof e.text, text);
  q.head.store(next, std::memory_order_release);
  return true;
}

bool console_command_queue_pop(char* line, size_t size) {
  ConsoleQueue& q = g_input.queue;
  uint32_t tail = q.tail.load(std::memory_order_relaxed);
  if (tail == q.head.load(std::memory_order_acquire)) return false;
  const ConsoleQueueEntry& e = q.entries[tail];
  if (size > 0) {
    if (e.text[0])
      snprintf(line, size, "%s %s", e.command, e.text);
    else
      snprintf(line, size, "%s", e.command);
  }
  q.tail.store((tail + 1) % CONSOLE_QUEUE_SLOTS, std::memory_order_release);
  return true;
}

void console_command_queue_clear() {
  char line[CONSOLE_INPUT_LINE_MAX * 2 + 2];
  while (console_command_queue_pop(line, sizeof line)) {
  }
}

void console_input_start() {
  if (g_input.started) return;
  g_input.stop = false;
  g_input.finished = false;
  // The thread takes no signals: they belong to the main thread.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  int failed = pthread_create(&g_input.thread, nullptr, console_input_main, nullptr);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  g_input.started = failed == 0;
}

void console_input_stop() {
  if (!g_input.started) return;
  g_input.stop.store(true, std::memory_order_release);
  for (int i = 0; i < CONSOLE_INPUT_STOP_WAITS && !g_input.finished.load(std::memory_order_acquire); ++i)
    clock_sleep_ms(10);
  if (g_input.finished.load(std::memory_order_acquire))
    pthread_join(g_input.thread, nullptr);
  else
    pthread_detach(g_input.thread);  // touches only its own record and the pipe
  g_input.started = false;
}
