// The masterlist announce: once a minute the server tells the masterlist on
// which game port it listens; the masterlist then queries that port itself.
// The answer is never read and nothing is printed per announce, so a list
// that is down costs one failed connection a minute.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int MASTERLIST_INTERVAL_MS = 60000;
// A list that does not answer must not hold the thread for the system's two
// minutes, nor the shutdown at all: the connect waits in short slices that
// look at the stop request.
constexpr int MASTERLIST_CONNECT_TIMEOUT_MS = 5000;
constexpr int MASTERLIST_CONNECT_SLICE_MS = 50;
constexpr uint16_t MASTERLIST_DEFAULT_PORT = 80;
constexpr size_t MASTERLIST_REQUEST_MAX = 512;
constexpr const char* MASTERLIST_PATH = "/report.php";

struct MasterlistAddress {
  uint32_t ip;    // network order
  uint16_t port;  // host order
};

// "a.b.c.d" or "a.b.c.d:port" (port 1..65535). Names are not resolved.
bool masterlist_address_parse(const char* text, MasterlistAddress* out);
// The report request for a game port; host is sent as the Host header as
// written in the setting. Returns the length, or 0 when it does not fit.
size_t masterlist_request_format(char* out, size_t size, const char* host, int32_t port);

// Starts the announcer thread for the game port (first announce at once).
void masterlist_start(int port);
// Wakes the thread and waits for it (a connect in progress is given up).
void masterlist_stop();
