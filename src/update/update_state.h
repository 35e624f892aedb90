// State shared by the update check thread and the main thread's hook.
#pragma once
#include <linux/limits.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "update/update_manifest.h"

struct UpdateState {
  bool enabled;
  bool have_key;
  uint8_t key[UPDATE_KEY_BYTES];
  char program[PATH_MAX];  // empty: the program path is unknown
  char** argv;
  int interval_ms;
  int first_check_ms;

  bool thread_started;
  pthread_t thread;
  std::atomic<bool> stop{false};
  std::mutex lock;  // guards the wake-up and the pending fields below
  std::condition_variable wake;

  // Written by the check thread under the lock, the flag set last.
  std::atomic<bool> pending{false};
  char pending_version[UPDATE_VERSION_MAX + 1];
  int32_t pending_build;
  bool no_key_said;         // check thread only
  bool waiting_printed;     // main thread only
};

extern UpdateState g_update;

// "<program><suffix>" into out; false when it does not fit.
bool update_program_path_with(const char* suffix, char* out, size_t size);
// Writes the verified build to "<program>.new" (through a temporary name,
// synced, mode 0755). Prints the failure line itself.
bool update_new_file_write(const uint8_t* data, size_t size);
// Renames the program to ".old" and ".new" to the program, closes the
// console and execs the new program. Returns only when that failed; the old
// program is back at its path then.
void update_replace_and_exec();
