/*
 * Fetches one address into a byte vector with a blocking libcurl transfer. update_fetch sets up a
 * handle for the call, and while curl_easy_perform runs, libcurl calls back into fetch_write for
 * the data and fetch_progress for the stop flag, both working on one FetchTarget. The body is kept
 * only if the transfer, the status and the size are all good.
 */
#include "update/update_fetch.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <cstring>

namespace {

// Lives on update_fetch's stack; the callbacks may use it because curl_easy_perform returns only
// after the last of them has run.
struct FetchTarget {
  std::vector<uint8_t>* body;
  size_t limit;
  bool too_large;
  const std::atomic<bool>* stop;
};

size_t fetch_write(char* data, size_t size, size_t count, void* user) {
  FetchTarget* target = static_cast<FetchTarget*>(user);
  size_t bytes = size * count;
  // Compared by subtraction, so a huge count cannot overflow a sum; the body never grows past
  // limit, so the difference cannot wrap. With a limit of 16384 and 16000 bytes held, a piece of
  // 385 is refused whole.
  if (bytes > target->limit - target->body->size()) {
    target->too_large = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  target->body->insert(target->body->end(), data, data + bytes);
  return bytes;
}

// A non-zero return makes libcurl abort the transfer. A null stop flag means the fetch cannot be
// cancelled.
int fetch_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  FetchTarget* target = static_cast<FetchTarget*>(user);
  return target->stop && target->stop->load(std::memory_order_acquire) ? 1 : 0;
}

// The server replaces itself with exec: no socket of ours may survive it.
curl_socket_t fetch_open_socket(void*, curlsocktype, curl_sockaddr* address) {
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

void update_fetch_global_init() { curl_global_init(CURL_GLOBAL_DEFAULT); }

bool update_fetch(const char* url, size_t limit, const std::atomic<bool>* stop, std::vector<uint8_t>* body) {
  body->clear();
  if (strncmp(url, "http://", 7) != 0 && strncmp(url, "https://", 8) != 0) return false;
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  FetchTarget target = {body, limit, false, stop};
  curl_easy_setopt(curl, CURLOPT_URL, url);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its timeouts, which would not be thread-safe.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "QM-Server-Update");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, UPDATE_FETCH_CONNECT_TIMEOUT_S);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, UPDATE_FETCH_LOW_SPEED_BYTES);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, UPDATE_FETCH_LOW_SPEED_S);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, fetch_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &target);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, fetch_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &target);
  // Progress calls are off by default; without this line fetch_progress would not run and stop
  // would go unseen.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, fetch_open_socket);
  // Lets libcurl refuse early when the server announces a length; fetch_write still counts the
  // bytes that arrive. Zero would mean "no limit" to libcurl, so it is not passed on.
  if (limit > 0) curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
  CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  bool ok = result == CURLE_OK && status == 200 && !target.too_large;
  if (!ok) body->clear();
  return ok;
}
