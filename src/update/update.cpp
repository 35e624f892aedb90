/*
 * Keeps the server up to date: a background thread fetches a manifest, downloads a newer build,
 * verifies it and writes it beside the program, and update_check swaps it in once no human is
 * online. The two sides meet in g_update, where the pending flag says that a verified build is on
 * disk and the lock guards its version and build number. update_init must run first, since it
 * finds the program path, the key and the intervals that the thread uses. Before the restart the
 * thread is joined, so neither the file nor the pending fields can change any more.
 */
#include "update/update.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/net_host.h"
#include "script/script_vm.h"
#include "server/config.h"
#include "server/hooks.h"
#include "server/console_input.h"
#include "server/restart_hooks.h"
#include "server/server_main.h"
#include "server/text.h"
#include "server/version.h"
#include "session/net_join.h"
#include "update/update_fetch.h"
#include "update/update_state.h"
#include "update/update_verify.h"
#include "world/world_state.h"

#ifndef QM_UPDATE_KEY
#define QM_UPDATE_KEY ""
#endif

UpdateState g_update;

namespace {

// Waits ms or until the server stops. True when it stopped.
bool update_wait(int ms) {
  // The lock is held only for the wait itself, not during fetches, so the main thread can read the
  // pending fields while a download runs.
  std::unique_lock<std::mutex> hold(g_update.lock);
  return g_update.wake.wait_for(hold, std::chrono::milliseconds(ms),
                                [] { return g_update.stop.load(std::memory_order_acquire); });
}

void* update_thread_main(void*) {
  if (update_wait(g_update.first_check_ms)) return nullptr;
  while (!g_update.stop.load(std::memory_order_acquire)) {
    update_check_once();
    if (update_wait(g_update.interval_ms)) break;
  }
  return nullptr;
}

void update_thread_start() {
  g_update.stop.store(false, std::memory_order_release);
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  // thread_started records whether creation worked; update_thread_stop relies on it to join only a
  // thread that exists.
  g_update.thread_started = pthread_create(&g_update.thread, nullptr, update_thread_main, nullptr) == 0;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void update_thread_stop() {
  if (!g_update.thread_started) return;
  {
    std::lock_guard<std::mutex> hold(g_update.lock);
    // The flag also ends the fetches, which are handed its address. It is set under the lock so
    // that a thread about to sleep cannot miss the wakeup.
    g_update.stop.store(true, std::memory_order_release);
  }
  g_update.wake.notify_all();
  pthread_join(g_update.thread, nullptr);
  g_update.thread_started = false;
}

void update_program_find() {
  g_update.program[0] = '\0';
  char path[PATH_MAX];
  // readlink adds no terminator, so one byte is kept free for it. On failure the program path
  // stays empty, and update_check_once later refuses to write a build.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return;
  path[n] = '\0';
  // A program replaced or removed under the running server reads as
  // "<path> (deleted)"; there is no program path to replace then.
  const char* deleted = " (deleted)";
  size_t len = static_cast<size_t>(n);
  if (len > strlen(deleted) && strcmp(path + len - strlen(deleted), deleted) == 0) return;
  text_copy(g_update.program, sizeof g_update.program, path);
}

void update_remove_leftover() {
  char old_path[PATH_MAX];
  // Removes the ".old" file beside the program, if there is one. With an empty program path this
  // depends on update_program_path_with returning false.
  if (update_program_path_with(".old", old_path, sizeof old_path)) unlink(old_path);
}

int update_interval_from_env() {
  const char* text = getenv(UPDATE_INTERVAL_ENV);
  if (!text || !text[0]) return UPDATE_INTERVAL_MS;
  int32_t ms = text_to_int(text);
  // The floor of 10 ms keeps a zero, negative or tiny setting from turning the check loop into a
  // busy one: "3" gives 10, "2000" stays 2000.
  if (ms < 10) ms = 10;
  return ms;
}

bool update_key_find() {
  // A key in the config decides alone: if it does not parse, there is no fallback to the
  // compiled-in one, and no build is installed.
  if (g_config.auto_update_key[0]) return update_key_parse(g_config.auto_update_key, g_update.key);
  return QM_UPDATE_KEY[0] && update_key_parse(QM_UPDATE_KEY, g_update.key);
}

void update_pending_set(const char* version, int32_t build) {
  {
    std::lock_guard<std::mutex> hold(g_update.lock);
    text_copy(g_update.pending_version, sizeof g_update.pending_version, version);
    g_update.pending_build = build;
  }
  // The flag is raised after the fields are filled, so a thread that sees it with acquire finds a
  // complete version and build.
  g_update.pending.store(true, std::memory_order_release);
}

bool update_pending_is(const char* version, int32_t build) {
  if (!g_update.pending.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> hold(g_update.lock);
  return g_update.pending_build == build && strcmp(g_update.pending_version, version) == 0;
}

void update_pending_get(char* version, size_t size, int32_t* build) {
  std::lock_guard<std::mutex> hold(g_update.lock);
  text_copy(version, size, g_update.pending_version);
  *build = g_update.pending_build;
}

void update_print_verdict(UpdateVerdict verdict, size_t got, uint64_t wanted) {
  switch (verdict) {
    case UPDATE_OK:
      break;
    case UPDATE_BAD_SIZE_OR_CRC:
      printf("UPDATE: the download does not match the manifest (size %zu / %llu) - not used\n", got,
             static_cast<unsigned long long>(wanted));
      break;
    case UPDATE_NO_SIGNATURE:
      printf("UPDATE: the download is not signed - not used\n");
      break;
    case UPDATE_BAD_SIGNATURE:
      printf("UPDATE: the download's signature does not match auto_update_key - not used\n");
      break;
  }
}

}  // namespace

void update_check_once() {
  // One buffer serves both fetches: first the manifest, then the build itself.
  std::vector<uint8_t> bytes;
  const char* url = g_config.auto_update_url;
  if (!update_fetch(url, UPDATE_MANIFEST_LIMIT, &g_update.stop, &bytes)) {
    // A fetch cut short by a stop request is not a failure worth printing.
    if (!g_update.stop.load(std::memory_order_acquire)) printf("UPDATE: could not read %s\n", url);
    return;
  }
  UpdateManifest manifest;
  update_manifest_parse(reinterpret_cast<const char*>(bytes.data()), bytes.size(), &manifest);
  const UpdateBuildLine& line = manifest.linux_build;
  if (!manifest.has_version || !line.present || line.size == 0) {
    printf("UPDATE: the manifest has no %s build\n", UPDATE_PLATFORM);
    return;
  }
  const char* own = server_version();
  if (!update_is_newer(manifest.version, manifest.build, own, UPDATE_OWN_BUILD)) return;
  // The build already waiting on disk is not fetched again at each interval. A different one that
  // is newer than the running server passes and replaces it.
  if (update_pending_is(manifest.version, manifest.build)) return;
  if (!g_update.have_key) {
    // The key is looked up only at init, so the answer cannot change between checks; the hint is
    // printed once instead of at every interval.
    if (!g_update.no_key_said)
      printf("UPDATE: %s build %d is available, but no auto_update_key is set - builds are never installed "
             "without a signature check\n",
             manifest.version, manifest.build);
    g_update.no_key_said = true;
    return;
  }
  char download[UPDATE_PATH_MAX + sizeof Config::auto_update_url + 2];
  if (!update_download_address(url, line.path, download, sizeof download)) {
    printf("UPDATE: download failed: %s\n", line.path);
    return;
  }
  printf("UPDATE: %s build %d is available (this server is %s build %d) - downloading\n", manifest.version,
         manifest.build, own, UPDATE_OWN_BUILD);
  if (!update_fetch(download, UPDATE_DOWNLOAD_LIMIT, &g_update.stop, &bytes)) {
    if (!g_update.stop.load(std::memory_order_acquire)) printf("UPDATE: download failed: %s\n", download);
    return;
  }
  // Nothing reaches the disk before this verdict: size, checksum and signature are judged on the
  // bytes in memory.
  UpdateVerdict verdict = update_build_verify(line, g_update.key, bytes.data(), bytes.size());
  if (verdict != UPDATE_OK) {
    update_print_verdict(verdict, bytes.size(), line.size);
    return;
  }
  if (!g_update.program[0]) {
    printf("UPDATE: cannot find the server binary\n");
    return;
  }
  // The file is written before pending is set, because update_check acts on the flag and expects
  // the new program to be there.
  if (!update_new_file_write(bytes.data(), bytes.size())) return;
  update_pending_set(manifest.version, manifest.build);
  printf("UPDATE: %s build %d downloaded - the server restarts with it as soon as no player is online\n",
         manifest.version, manifest.build);
}

void update_init(char** argv) {
  g_update.argv = argv;
  update_program_find();
  // Runs even when automatic updates are off, so a leftover from an earlier replacement goes away
  // in either case.
  update_remove_leftover();
  g_update.enabled = g_config.auto_update != 0;
  if (!g_update.enabled) {
    printf("UPDATE: automatic updates disabled (auto_update no)\n");
    return;
  }
  g_update.have_key = update_key_find();
  g_update.interval_ms = update_interval_from_env();
  // The first check comes after the shorter of the two times, so a short interval from the
  // environment also shortens the initial wait.
  g_update.first_check_ms = g_update.interval_ms < UPDATE_FIRST_CHECK_MS ? g_update.interval_ms : UPDATE_FIRST_CHECK_MS;
  printf("UPDATE: automatic updates on - this is %s build %d, checked now and every 5 minutes (auto_update no in "
         "server.conf turns them off)\n",
         server_version(), UPDATE_OWN_BUILD);
  if (g_config.auto_update_key[0] && !g_update.have_key)
    printf("UPDATE: auto_update_key is not 64 hex digits - builds are never installed\n");
  if (!g_config.auto_update_url[0]) {
    printf("UPDATE: no auto_update_url is set - nothing is checked\n");
    return;
  }
  update_fetch_global_init();
  update_thread_start();
}

int update_humans_online() {
  int humans = 0;
  for (int32_t slot = 0; slot < MAX_PLAYER_IDS; ++slot) {
    const PlayerRecord& p = g_state.players[slot];
    if (p.is_bot || p.is_npc) continue;
    // A connected session counts even before its player is active, so somebody who is still
    // joining holds the restart back. Bots and NPCs do not.
    if (net_session_connected(slot) || p.active) ++humans;
  }
  return humans;
}

// Returns true only when the restart was attempted and did not replace the process. Without a
// pending build it costs one atomic load, so it can be called often.
bool update_check() {
  if (!g_update.pending.load(std::memory_order_acquire)) return false;
  char version[UPDATE_VERSION_MAX + 1];
  int32_t build = 0;
  update_pending_get(version, sizeof version, &build);
  if (update_humans_online() > 0) {
    if (!g_update.waiting_printed) printf("UPDATE: %s is ready - waiting until the server is empty\n", version);
    // Set once and not cleared here, so the waiting message appears a single time however often
    // this is called.
    g_update.waiting_printed = true;
    return false;
  }
  // The check thread may be writing a newer build; once it has stopped, the
  // pending fields and the ".new" file are final.
  update_stop_threads();
  // Read again after the join: if the thread finished build 12 after build 11 had been read above,
  // the message must name 12.
  update_pending_get(version, sizeof version, &build);
  printf("UPDATE: the server is empty - restarting with %s build %d\n", version, build);
  // Buffered output would be lost when exec replaces the process image, so it is flushed first.
  fflush(stdout);
  // Everything that holds a port, a child or a library lets go first, so
  // the new program can take them all.
  server_restart_hooks_run();
  console_input_stop();
  net_host_destroy();
  script_vm_close();
  update_replace_and_exec();
  // Reached only if the new program did not take over. The network and the scripts are already
  // closed by then, so the server cannot go on and is told to end.
  g_process.running = 0;
  return true;
}

// Also joins the masterlist thread. Both calls return at once when their thread is not running, so
// a second call does nothing.
void update_stop_threads() {
  update_thread_stop();
  masterlist_stop();
}
