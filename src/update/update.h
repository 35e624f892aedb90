// Automatic update: a check thread reads the update manifest every five
// minutes, downloads a newer build next to the program, verifies it and
// leaves it as the pending update; the main thread's update hook replaces
// the program and restarts it in place as soon as no human player is online.
#pragma once
#include <cstdint>

#include "update/masterlist.h"

constexpr int UPDATE_FIRST_CHECK_MS = 5000;
constexpr int UPDATE_INTERVAL_MS = 300000;
constexpr int32_t UPDATE_OWN_BUILD = 1;
constexpr size_t UPDATE_MANIFEST_LIMIT = 16384;
constexpr size_t UPDATE_DOWNLOAD_LIMIT = 67108864;
// Tests shorten the interval with this environment variable (milliseconds);
// servers never set it.
constexpr const char* UPDATE_INTERVAL_ENV = "QM_UPDATE_INTERVAL_MS";

// Start-up: removes a leftover "<program>.old", prints the update line and
// starts the check thread when auto_update is on. argv is kept for the
// restart, which runs the new program with the same arguments.
void update_init(char** argv);
// The main loop's hook, once a second. True when the loop must end (the
// restart failed after the server had closed its ports).
bool update_check();
// Shutdown: wakes and joins the check and masterlist threads.
void update_stop_threads();

// Connected players who are not bots or NPCs, joined or still joining.
int update_humans_online();
// One check: manifest, download, verification, the ".new" file (run by the
// check thread).
void update_check_once();
