// HTTP GET for the update manifest and the download, through libcurl. Only
// http and https addresses are fetched; redirects are not followed (the
// manifest names the download address itself).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr long UPDATE_FETCH_CONNECT_TIMEOUT_S = 10;
// A transfer slower than this many bytes a second for the given time is
// given up, so a stalled server cannot hold the check thread for ever.
constexpr long UPDATE_FETCH_LOW_SPEED_BYTES = 1;
constexpr long UPDATE_FETCH_LOW_SPEED_S = 60;

// Once, on the main thread, before any fetch (libcurl's global set-up is
// not thread-safe).
void update_fetch_global_init();
// Fetches url into body. Fails on any transport error, a status other than
// 200, a body larger than limit, or when *stop becomes true (checked while
// the transfer runs).
bool update_fetch(const char* url, size_t limit, const std::atomic<bool>* stop, std::vector<uint8_t>* body);
