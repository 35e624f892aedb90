/*
 * Announces the server's game port to a masterlist over HTTP from a thread of its own.
 * masterlist_start copies the setting and the port into g_masterlist before it creates the thread,
 * which then announces, sleeps for the interval and repeats. A round parses the address, connects,
 * formats the request, sends it and closes the socket; a failed round is simply followed by the
 * next one. masterlist_stop sets the stop flag, which both the sleep and the connect wait watch,
 * and joins the thread.
 */
#include "update/masterlist.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "server/config.h"
#include "server/text.h"

namespace {

// port and host are written before the thread is created and stay unchanged while it runs, so it
// reads them without the lock. The lock serves only the sleep on wake.
struct Masterlist {
  bool started;
  pthread_t thread;
  int32_t port;
  char host[sizeof Config::masterlist];
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::condition_variable wake;
};

Masterlist g_masterlist;

// The connect runs non-blocking; the wait is cut into slices so that a stop
// request ends it at once. True when connected.
bool masterlist_connect(int fd, const MasterlistAddress& address) {
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address.ip;
  to.sin_port = htons(address.port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return true;
  if (errno != EINPROGRESS) return false;
  // 5000 ms in slices of 50 ms gives at most 100 polls. A timeout or an EINTR moves on to the next
  // slice, and an interrupted slice counts as a full one.
  for (int waited = 0; waited < MASTERLIST_CONNECT_TIMEOUT_MS; waited += MASTERLIST_CONNECT_SLICE_MS) {
    if (g_masterlist.stop.load(std::memory_order_acquire)) return false;
    pollfd p = {fd, POLLOUT, 0};
    int ready = poll(&p, 1, MASTERLIST_CONNECT_SLICE_MS);
    if (ready < 0 && errno != EINTR) return false;
    // Readiness only says that the attempt has ended. A refused connect arrives here too, and
    // SO_ERROR tells it from a successful one.
    if (ready > 0) {
      int error = 0;
      socklen_t len = sizeof error;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return false;
      return error == 0;
    }
  }
  return false;
}

bool masterlist_announce_once() {
  MasterlistAddress address;
  if (!masterlist_address_parse(g_masterlist.host, &address)) return false;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  bool sent = false;
  if (masterlist_connect(fd, address)) {
    char request[MASTERLIST_REQUEST_MAX];
    size_t len = masterlist_request_format(request, sizeof request, g_masterlist.host, g_masterlist.port);
    // A fresh connection's send buffer takes the whole request at once; a
    // short send counts as a failure like any other.
    if (len > 0) sent = send(fd, request, len, MSG_NOSIGNAL) == static_cast<ssize_t>(len);
  }
  close(fd);
  return sent;
}

void* masterlist_thread_main(void*) {
  while (!g_masterlist.stop.load(std::memory_order_acquire)) {
    masterlist_announce_once();
    std::unique_lock<std::mutex> hold(g_masterlist.lock);
    // The predicate is tested before sleeping and after each wakeup, so a stop requested during
    // the announce is noticed and a spurious wakeup does not cause an early announce.
    g_masterlist.wake.wait_for(hold, std::chrono::milliseconds(MASTERLIST_INTERVAL_MS),
                               [] { return g_masterlist.stop.load(std::memory_order_acquire); });
  }
  return nullptr;
}

}  // namespace

bool masterlist_address_parse(const char* text, MasterlistAddress* out) {
  char host[sizeof Config::masterlist];
  text_copy(host, sizeof host, text);
  uint16_t port = MASTERLIST_DEFAULT_PORT;
  char* colon = strchr(host, ':');
  if (colon) {
    *colon = '\0';
    const char* digits = colon + 1;
    size_t n = strlen(digits);
    // At most five digits keeps the number far from overflow: "99999" still converts and then
    // fails the range check. Signs and spaces are refused by strspn.
    if (n == 0 || n > 5 || strspn(digits, "0123456789") != n) return false;
    int32_t value = text_to_int(digits);
    if (value < 1 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
  }
  in_addr ip;
  if (inet_pton(AF_INET, host, &ip) != 1) return false;
  out->ip = ip.s_addr;
  out->port = port;
  return true;
}

size_t masterlist_request_format(char* out, size_t size, const char* host, int32_t port) {
  char body[32];
  // The body is formatted first because its length goes into the header: port 7777 gives
  // "port=7777" and a Content-length of 9.
  int body_len = snprintf(body, sizeof body, "port=%i", static_cast<int>(port));
  if (body_len < 0 || static_cast<size_t>(body_len) >= sizeof body) return 0;
  int len = snprintf(out, size,
                     "POST %s HTTP/1.0\r\nHost: %s\r\nUser-Agent: QM-Server/0.1\r\n"
                     "Content-type: application/x-www-form-urlencoded\r\nContent-length: %u\r\n\r\n%s",
                     MASTERLIST_PATH, host, static_cast<unsigned>(body_len), body);
  // snprintf returns the length it would have needed, so a result of size or more means a cut
  // request, which is reported as 0.
  if (len < 0 || static_cast<size_t>(len) >= size) return 0;
  return static_cast<size_t>(len);
}

void masterlist_start(int port) {
  if (g_masterlist.started) return;
  g_masterlist.port = port;
  text_copy(g_masterlist.host, sizeof g_masterlist.host, g_config.masterlist);
  MasterlistAddress address;
  if (!masterlist_address_parse(g_masterlist.host, &address))
    printf("MASTERLIST: masterlist %s is not an IPv4 address with an optional :port - nothing is announced\n",
           g_masterlist.host);
  g_masterlist.stop.store(false, std::memory_order_release);
  // Stop signals belong to the main thread, whose socket wait they cut short.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  // A new thread inherits the signal mask of its creator, so blocking around pthread_create is
  // enough; the caller's own mask is put back afterwards.
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  g_masterlist.started = pthread_create(&g_masterlist.thread, nullptr, masterlist_thread_main, nullptr) == 0;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void masterlist_stop() {
  if (!g_masterlist.started) return;
  {
    // Setting the flag under the lock keeps it from slipping in between the thread's predicate
    // test and its sleep, where the notify would be lost and the join could last a whole interval.
    std::lock_guard<std::mutex> hold(g_masterlist.lock);
    g_masterlist.stop.store(true, std::memory_order_release);
  }
  g_masterlist.wake.notify_all();
  pthread_join(g_masterlist.thread, nullptr);
  g_masterlist.started = false;
}
