#include "server/server_main.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "content/content_link.h"
#include "media/media_cinema.h"
#include "media/media_server.h"
#include "net/net_host.h"
#include "server/clock.h"
#include "server/command_line.h"
#include "server/config.h"
#include "server/console.h"
#include "server/console_input.h"
#include "server/loop_stats.h"
#include "server/hooks.h"
#include "script/script_vm.h"
#include "update/update.h"
#include "world/world_bans.h"
#include "world/world_skins.h"
#include "world/world_state.h"

ProcessState g_process;

namespace {

void on_stop_signal(int) { g_process.running = 0; }

// Ctrl+C, Ctrl+\ (the nearest to Ctrl+Break), a closed terminal and service
// managers all stop the server the same way: the loop finishes its pass and
// the shutdown runs on the main thread.
void install_stop_signals() {
  struct sigaction action = {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGQUIT, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Sleeps in short slices so that a stop signal ends the wait at once.
void sleep_unless_stopped(uint32_t ms) {
  uint32_t start = clock_ms();
  while (g_process.running && clock_diff(clock_ms(), start) < static_cast<int32_t>(ms)) clock_sleep_ms(10);
}

// The port may still be held by a server that is just going away: retry
// for about ten seconds, unless the operator stops us meanwhile.
bool create_network_host() {
  for (int attempt = 0; attempt < SERVER_HOST_ATTEMPTS && g_process.running; ++attempt) {
    if (attempt > 0) sleep_unless_stopped(SERVER_HOST_RETRY_MS);
    if (!g_process.running) break;
    if (net_host_create(g_process.listen_port)) return true;
  }
  return false;
}

// The last step of every way out: a writer that did not stop is still
// running, so the process ends without running static destructors under it.
int server_exit(int code) {
  if (!console_finish()) _exit(code);
  return code;
}

void print_start_banner() {
  const WorldSettings& s = g_state.settings;
  ConsoleBannerInfo info = {};
  info.server_name = s.server_name;
  info.version = s.version;
  info.gamemode = s.gamemode_name;
  info.owner = s.owner;
  info.website = s.website;
  info.port = g_process.listen_port;
  info.slots = s.player_limit;
  info.password = config_has_password(&g_config);
  info.announce = g_config.announce != 0;
  console_banner_start(&info);
}

void start_announce() {
  if (g_config.announce) {
    masterlist_start(g_process.listen_port);
    printf("MASTERLIST: Announcing to the masterlist (announce yes)\n");
  } else {
    printf("MASTERLIST: Announcing disabled (announce no)\n");
  }
}

// The longest pass of the main loop without its wait, in microseconds: a
// measure of how long a message can sit unread under load. Printed at the
// end when QM_LOOP_STATS is set in the environment (the relay benchmark).
long long g_longest_pass_us = 0;

long long loop_clock_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000LL + ts.tv_nsec / 1000;
}

// One pass of the main loop. Returns false when the loop must end at once.
bool main_loop_pass() {
  long long pass_start = loop_clock_us();
  long long stats_pass_start = loop_stats_now();
  uint32_t now = clock_ms();
  bool tick_due = clock_due(now, g_process.next_tick);
  if (tick_due) {
    if (++g_process.tick_counter >= 100) {
      g_process.tick_counter = 0;
      if (update_check()) return false;
    }
  }

  net_step();

  if (tick_due) {
    long long tick_start = loop_stats_now();
    ext_modules_pulse();
    static uint32_t last_frame = now;
    ext_plugins_frame(static_cast<float>(clock_diff(now, last_frame)) / 1000.0f);
    last_frame = now;
    console_input_tick();
    script_tick();
    content_link_pump();
    g_process.next_tick += SERVER_TICK_MS;
    // Never try to catch up on lost ticks (the process was paused).
    if (clock_diff(now, g_process.next_tick) > static_cast<int32_t>(SERVER_TICK_RESYNC_MS))
      g_process.next_tick = now + SERVER_TICK_MS;
    loop_stats_add(LOOP_PHASE_TICK, tick_start);
  }

  uint32_t net_now = net_time();
  bool flush_skipped = false;
  if (tick_due || net_now - g_process.last_flush >= SERVER_FLUSH_MS || net_host_backlog()) {
    net_host_flush();
    g_process.last_flush = net_now;
  } else {
    flush_skipped = true;
  }

  long long pass_us = loop_clock_us() - pass_start;
  if (pass_us > g_longest_pass_us) g_longest_pass_us = pass_us;
  loop_stats_pass_end(stats_pass_start);
  int32_t wait = clock_diff(g_process.next_tick, clock_ms());
  if (wait > static_cast<int32_t>(SERVER_TICK_MS)) wait = SERVER_TICK_MS;
  if (flush_skipped) {
    int32_t until_flush = clock_diff(g_process.last_flush + SERVER_FLUSH_MS, net_time());
    if (until_flush < 1) until_flush = 1;
    if (wait > until_flush) wait = until_flush;
  }
  if (wait >= 1 && net_host_exists() && !net_host_backlog()) net_host_wait(static_cast<uint32_t>(wait));
  return true;
}

}  // namespace

int server_run(int argc, char** argv) {
  // Help, version and a bad port end here, before any file or folder exists.
  CommandLine command_line;
  CommandLineAction action = command_line_parse(argc, argv, &command_line, stdout, stderr);
  if (action != COMMAND_LINE_RUN) return action == COMMAND_LINE_DONE ? 0 : 1;

  g_process.running = 1;
  loop_stats_init();
  g_process.start_time = static_cast<int64_t>(time(nullptr));
  signal(SIGPIPE, SIG_IGN);
  // Before anything that can take time (the host-creation retries): a stop
  // during start-up ends in the normal shutdown, not in a killed process.
  install_stop_signals();

  console_open();

  config_set_defaults(&g_config);
  config_load(&g_config);
  g_process.listen_port = g_config.port;
  if (command_line.has_port) g_process.listen_port = command_line.port;

  world_state_init();
  world_state_apply_config();
  world_skins_load();

  if (!create_network_host()) {
    if (!g_process.running) {
      // Stopped while waiting for the port: nothing failed, nothing started.
      printf("SERVER: shut down cleanly.\n");
      return server_exit(0);
    }
    char message[128];
    snprintf(message, sizeof message, "Failed to start on port %d - is it already in use?", g_process.listen_port);
    console_banner_failure(g_state.settings.server_name, message);
    return server_exit(1);
  }
  g_process.ready = true;

  print_start_banner();
  script_vm_start();
  world_setup_load();
  world_weapons_load();
  world_bans_load();
  script_snapshot_world_defaults();
  media_set_loading();
  script_folders_load_all();
  media_set_running();
  printf("SERVER: ready - listening on UDP port %d (%d slots)\n", g_process.listen_port,
         g_state.settings.player_limit);
  fflush(stdout);
  start_announce();
  update_init(argv);
  console_input_start();

  g_process.next_tick = clock_ms();
  g_process.tick_counter = 0;
  g_process.last_flush = 0;
  while (g_process.running) {
    if (!main_loop_pass()) break;
  }

  console_input_stop();
  cinema_shutdown();
  media_server_stop();
  update_stop_threads();
  net_host_destroy();
  script_vm_close();
  if (getenv("QM_LOOP_STATS")) printf("SERVER: longest main-loop pass %lld us\n", g_longest_pass_us);
  loop_stats_print();
  printf("SERVER: shut down cleanly.\n");
  return server_exit(0);
}
