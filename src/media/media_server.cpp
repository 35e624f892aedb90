// The media server's listener, connection threads and answers.
#include "media/media_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "content/content_catalogue.h"
#include "content/content_link.h"
#include "media/media_http.h"
#include "server/config.h"
#include "server/files.h"
#include "server/restart_hooks.h"
#include "server/server_main.h"
#include "session/net_info.h"

namespace {

// Addresses are compared in host order, so accept_run converts with ntohl before accept_one tests
// for this value.
const uint32_t LOCAL_MACHINE = 0x7F000001u;  // 127.0.0.1, host order
const int ACCEPT_RETRY_MS = 50;
const int PACE_STEP_MS = 50;
const int LINGER_MS = 1000;
const size_t LINGER_BYTES = 65536;

// An entry holds either data or a path: index_add fills path only when there is no buffer, and
// serve_catalogue decides by testing data.
struct MediaFile {
  ContentBytes data;      // in memory, or null
  std::string path;       // streamed
  ContentFileStamp stamp; // streamed: the file as it was added
  int64_t size;
};

// A slot of the fixed connection table. While the server runs, only the accept thread claims and
// frees slots; the connection's own thread reads fd and reports its end through done.
// media_server_stop touches the slots after the accept thread has been joined.
struct Connection {
  std::thread thread;
  int fd;
  uint32_t address;  // host order
  bool used;
  std::atomic<bool> done;
};

struct MediaServer {
  std::mutex lock;  // guards loading and index
  bool loading;
  std::unordered_map<uint64_t, MediaFile> index;

  bool running;
  int port;
  uint8_t needs;
  int listen_fd = -1;
  int wake[2] = {-1, -1};
  std::thread accept_thread;
  std::atomic<bool> stopping{false};
  // Counts threads still at work. It can be lower than the number of used slots, because a
  // finished slot stays used until connection_reap joins it.
  std::atomic<int> live{0};
  Connection connections[MEDIA_CONNECTIONS_MAX];
  MediaCinemaHandler cinema;
};

MediaServer g_media;

// Size goes in the upper 32 bits and the CRC in the lower: size 3 with CRC 0x10 gives
// 0x0000000300000010.
uint64_t index_key(int64_t size, uint32_t crc) { return (static_cast<uint64_t>(size) << 32) | crc; }

// The monotonic clock keeps deadlines and pacing right when the system time is set during a
// transfer.
int64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sleep_ms(int ms) {
  timespec ts = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep writes the remaining time back into ts, so a signal resumes the rest of the sleep
  // instead of starting it over.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an
// error return; otherwise SIGPIPE could end the whole process. A send timeout also ends here as
// false.
bool send_all(int fd, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = send(fd, p, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Header and body in one send, from the shared buffer itself.
bool send_two(int fd, const std::string& header, const uint8_t* body, size_t body_length) {
  iovec iov[2] = {{const_cast<char*>(header.data()), header.size()},
                  {const_cast<uint8_t*>(body), body_length}};
  int first = 0;
  while (first < 2) {
    msghdr msg = {};
    msg.msg_iov = iov + first;
    msg.msg_iovlen = static_cast<size_t>(2 - first);
    ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    size_t left = static_cast<size_t>(n);
    // Steps over the parts that went out whole, then trims the one cut in the middle. With a
    // 100-byte header and a 1000-byte body, n = 300 finishes the header, leaves 200, and moves the
    // body on by 200 with 800 to go. An empty body is stepped over too, since 0 >= 0.
    while (first < 2 && left >= iov[first].iov_len) {
      left -= iov[first].iov_len;
      ++first;
    }
    if (first < 2) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
  }
  return true;
}

void send_error(int fd, int status) {
  std::string answer = media_error_answer(status);
  send_all(fd, answer.data(), answer.size());
}

// Opens a streamed file and checks that it is still the file the entry was
// made from; -1 otherwise.
int open_checked(const std::string& path, const ContentFileStamp& stamp) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ContentFileStamp now;
  // The stamp is taken from the open descriptor, not the path, so a file swapped in under the same
  // name after the open cannot slip past the comparison.
  if (!content_file_stamp_of(fd, &now) || !content_file_stamp_equal(now, stamp)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends bytes first to last, both included; a range with last below first sends nothing and
// succeeds. A pace of 0 means full speed. False means the body may be incomplete, so the caller
// must not reuse the connection.
bool send_file_range(int fd, int file, int64_t first, int64_t last, size_t piece, int64_t pace_bytes_per_s) {
  std::vector<uint8_t> buffer(piece);
  int64_t offset = first;
  int64_t sent = 0;
  int64_t started = now_ms();
  while (offset <= last) {
    if (g_media.stopping.load()) return false;
    // The + 1 is there because last is included: for 0 to 99999 with 65536-byte pieces, the reads
    // ask for 65536 and then 34464 bytes.
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(piece), last - offset + 1));
    ssize_t n = pread(file, buffer.data(), want, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before last, so the promised length cannot be met.
    if (n <= 0) return false;
    if (!send_all(fd, buffer.data(), static_cast<size_t>(n))) return false;
    offset += n;
    sent += n;
    if (pace_bytes_per_s > 0) {
      // The time by which this many bytes may have gone out, taken from the total so that rounding
      // does not add up. At 700000 bytes per second, the first 16384 bytes are due at 23 ms and
      // 1400000 bytes at 2000 ms. A transfer that is behind does not sleep.
      int64_t due = sent * 1000 / pace_bytes_per_s;
      int64_t elapsed = now_ms() - started;
      while (elapsed < due && !g_media.stopping.load()) {
        // Short steps let a waiting thread notice stopping within about 50 ms.
        sleep_ms(static_cast<int>(std::min<int64_t>(due - elapsed, PACE_STEP_MS)));
        elapsed = now_ms() - started;
      }
    }
  }
  return true;
}

// Copies the entry out under the lock, so the lock is not held during the transfer and a reload
// that clears the index does not disturb an answer already under way.
bool lookup(uint32_t crc, int64_t size, MediaFile* out) {
  std::lock_guard<std::mutex> guard(g_media.lock);
  if (g_media.loading) return false;
  auto it = g_media.index.find(index_key(size, crc));
  if (it == g_media.index.end()) return false;
  *out = it->second;  // a reference on the buffer, never its bytes
  return true;
}

// "/c/<crc>_<size>": the one kind of request after which the connection
// may stay open.
bool serve_catalogue(int fd, const MediaRequest& request, const char* name, const char* headers) {
  uint32_t crc = 0;
  int64_t size = 0;
  MediaFile file;
  if (!media_catalogue_name(name, &crc, &size) || !lookup(crc, size, &file)) {
    send_error(fd, 404);
    return false;
  }
  int disk = -1;
  // The file is opened before any header goes out; a missing or changed file can then still be
  // answered with 404.
  if (!file.data) {
    disk = open_checked(file.path, file.stamp);
    if (disk < 0) {
      send_error(fd, 404);
      return false;
    }
  }
  bool keep = media_keep_alive(headers);
  char header[200];
  snprintf(header, sizeof header,
           "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: %u\r\nConnection: %s\r\n\r\n",
           static_cast<unsigned>(file.size), keep ? "keep-alive" : "close");
  std::string head(header);
  bool ok;
  if (request.head)
    ok = send_all(fd, head.data(), head.size());
  else if (file.data)
    ok = send_two(fd, head, file.data->data(), file.data->size());
  else
    ok = send_all(fd, head.data(), head.size()) && send_file_range(fd, disk, 0, file.size - 1, MEDIA_STREAM_PIECE, 0);
  if (disk >= 0) close(disk);
  // The connection is kept only after a complete answer. After a cut body the client would take
  // the next header for the missing bytes.
  return ok && keep;
}

// "/radio/<folder>/<file>": a song of a stream station, with ranges, paced.
void serve_radio(int fd, const MediaRequest& request, const char* rest, const char* headers) {
  // A nonzero result is the HTTP status to answer with; folder and file are used only when it is
  // 0.
  std::string folder, file;
  int status = media_radio_target(rest, &folder, &file);
  if (status) {
    send_error(fd, status);
    return;
  }
  std::string wanted = "Radio/" + folder + "/" + file;
  char path[1024];
  int disk = files_resolve_nocase(wanted.c_str(), path, sizeof path) ? open(path, O_RDONLY | O_CLOEXEC) : -1;
  struct stat st;
  // A directory can also be opened read-only, hence the regular file test. Empty files are refused
  // as well, so size is at least 1 from here on.
  if (disk < 0 || fstat(disk, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    if (disk >= 0) close(disk);
    send_error(fd, 404);
    return;
  }
  int64_t size = static_cast<int64_t>(st.st_size);
  MediaRange range = media_range_parse(headers, size);
  char header[320];
  if (range.kind == MEDIA_RANGE_BAD) {
    close(disk);
    send_error(fd, 400);
    return;
  }
  if (range.kind == MEDIA_RANGE_UNSATISFIABLE) {
    close(disk);
    snprintf(header, sizeof header,
             "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */%lld\r\nContent-Length: 0\r\nConnection: "
             "close\r\n\r\n",
             static_cast<long long>(size));
    send_all(fd, header, strlen(header));
    return;
  }
  // Both ends of the range count, so first 0 and last 1023 give a Content-Length of 1024.
  if (range.kind == MEDIA_RANGE_PARTIAL)
    snprintf(header, sizeof header,
             "HTTP/1.1 206 Partial Content\r\nContent-Type: audio/mpeg\r\nAccept-Ranges: bytes\r\nContent-Range: bytes "
             "%lld-%lld/%lld\r\nContent-Length: %lld\r\nConnection: close\r\n\r\n",
             static_cast<long long>(range.first), static_cast<long long>(range.last), static_cast<long long>(size),
             static_cast<long long>(range.last - range.first + 1));
  else
    snprintf(header, sizeof header,
             "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nAccept-Ranges: bytes\r\nContent-Length: %lld\r\n"
             "Connection: close\r\n\r\n",
             static_cast<long long>(size));
  // The range is used for the 200 answer too, so media_range_parse must set first and last to the
  // whole file when no part was asked for.
  if (send_all(fd, header, strlen(header)) && !request.head)
    send_file_range(fd, disk, range.first, range.last, MEDIA_RADIO_PIECE, MEDIA_RADIO_BYTES_PER_SECOND);
  close(disk);
}

// Reads one request head into buf (carrying what followed an earlier one)
// and answers it. True when the connection goes on.
bool serve_one(int fd, char* buf, size_t* have) {
  int64_t started = now_ms();
  // Bytes left from the previous request may already hold a complete head, in which case nothing
  // is read from the socket.
  size_t end = media_request_end(buf, *have);
  while (!end && *have < MEDIA_REQUEST_BUFFER) {
    // This limits the whole head, while the socket timeout limits a single recv. A client sending
    // one byte at a time would never hit the socket timeout but does run into this one.
    if (now_ms() - started > MEDIA_REQUEST_TIME_MS || g_media.stopping.load()) return false;
    ssize_t n = recv(fd, buf + *have, MEDIA_REQUEST_BUFFER - *have, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    *have += static_cast<size_t>(n);
    end = media_request_end(buf, *have);
  }
  // If the buffer filled up without an end of head, all of it goes to media_request_parse, whose
  // status then decides the answer.
  size_t used = end ? end : *have;
  std::string head(buf, used);
  // Moves what follows this head to the front for the next call: with 300 bytes held and 200 used,
  // 100 remain. The two areas can overlap, so memcpy would not do.
  memmove(buf, buf + used, *have - used);
  *have -= used;

  MediaRequest request;
  int status = media_request_parse(head.data(), head.size(), &request);
  if (status) {
    send_error(fd, status);
    return false;
  }
  const char* target = request.target.c_str();
  if (strncmp(target, "/c/", 3) == 0) return serve_catalogue(fd, request, target + 3, head.c_str());
  if (strncmp(target, "/cinema/", 8) == 0) {
    // The handler answers on this thread and the connection ends when it returns. atoi reads
    // "/cinema/3" as screen 3, and text without a leading number as 0.
    if (g_media.cinema)
      g_media.cinema(fd, atoi(target + 8), request.head);
    else
      send_error(fd, 404);
    return false;
  }
  if (strncmp(target, "/radio/", 7) == 0) {
    serve_radio(fd, request, target + 7, head.c_str());
    return false;
  }
  send_error(fd, 404);
  return false;
}

// The body of a connection thread: sets the socket up, answers requests until serve_one declines
// to go on or the request limit is reached, then winds the connection down. It leaves fd open for
// whoever joins it.
void connection_run(Connection* c) {
  int fd = c->fd;
  timeval tv = {MEDIA_SOCKET_TIMEOUT_MS / 1000, (MEDIA_SOCKET_TIMEOUT_MS % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  int one = 1;
  // Small writes go out at once instead of waiting for earlier data to be acknowledged, as when a
  // header and the first piece of a file are sent separately.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  char buf[MEDIA_REQUEST_BUFFER + 1];
  size_t have = 0;
  for (int served = 0; served < MEDIA_REQUESTS_PER_CONNECTION; ++served)
    if (!serve_one(fd, buf, &have)) break;
  // Our side is finished; what the client still sends is read away for a
  // moment, since closing with unread bytes would reset the connection and
  // could destroy the answer before the client read it. The socket stays
  // open until the thread is joined, so its number cannot be reused while
  // the shutdown may still touch it.
  shutdown(fd, SHUT_WR);
  timeval linger = {LINGER_MS / 1000, (LINGER_MS % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &linger, sizeof linger);
  size_t drained = 0;
  while (drained < LINGER_BYTES && !g_media.stopping.load()) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    drained += static_cast<size_t>(n);
  }
  // done is stored last: once it is set, the accept thread may join this thread and give the slot
  // to another client.
  g_media.live.fetch_sub(1);
  c->done.store(true);
}

// Frees a slot whose thread has finished, and leaves others alone. Because done is already set,
// the join is brief and does not hold up the accept thread. The descriptor is closed only after
// the join.
void connection_reap(Connection* c) {
  if (!c->used || !c->done.load()) return;
  if (c->thread.joinable()) c->thread.join();
  close(c->fd);
  c->used = false;
  c->fd = -1;
}

// Takes over fd: it ends up in a slot or is closed here. The sweep reaps finished slots first, so
// they neither count against the address nor keep the table full.
void accept_one(int fd, uint32_t address) {
  int same = 0;
  Connection* free_slot = nullptr;
  for (Connection& c : g_media.connections) {
    connection_reap(&c);
    if (!c.used) {
      if (!free_slot) free_slot = &c;
    } else if (c.address == address) {
      ++same;
    }
  }
  // An address that already holds 8 connections is refused its ninth.
  bool address_full = address != LOCAL_MACHINE && same >= MEDIA_CONNECTIONS_PER_ADDRESS;
  if (!free_slot || address_full) {
    std::string answer = media_error_answer(503);
    // MSG_DONTWAIT because this runs on the accept thread, where a blocked send would hold up
    // every new client.
    send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    close(fd);
    return;
  }
  // The slot is filled in before the thread starts, since connection_run reads fd from it straight
  // away.
  free_slot->used = true;
  free_slot->fd = fd;
  free_slot->address = address;
  free_slot->done.store(false);
  g_media.live.fetch_add(1);
  // std::thread throws when the system cannot create a thread. The claim on the slot is then
  // undone and the client dropped, while the server carries on.
  try {
    free_slot->thread = std::thread(connection_run, free_slot);
  } catch (...) {
    g_media.live.fetch_sub(1);
    free_slot->used = false;
    close(fd);
  }
}

// Waits without a timeout on the listener and the wake pipe. media_server_stop sets stopping and
// then writes to the pipe, so poll returns and the flag is seen.
void accept_run() {
  for (;;) {
    pollfd fds[2] = {{g_media.listen_fd, POLLIN, 0}, {g_media.wake[0], POLLIN, 0}};
    int ready = poll(fds, 2, -1);
    if (g_media.stopping.load()) return;
    if (ready < 0) {
      if (errno != EINTR) sleep_ms(ACCEPT_RETRY_MS);
      continue;
    }
    if (!(fds[0].revents & POLLIN)) continue;
    sockaddr_in from = {};
    socklen_t from_length = sizeof from;
    int fd = accept4(g_media.listen_fd, reinterpret_cast<sockaddr*>(&from), &from_length, SOCK_CLOEXEC);
    if (fd < 0) {
      // After a failure such as running out of descriptors the waiting client keeps the listener
      // readable, so without the pause this loop would spin.
      sleep_ms(ACCEPT_RETRY_MS);
      continue;
    }
    accept_one(fd, ntohl(from.sin_addr.s_addr));
  }
}

bool needed() { return g_config.content_http || g_media.needs != 0; }

// Entries with neither a buffer nor a path to stream from are left out, so requests for them get
// 404.
void index_add(const ContentEntry& e, std::unordered_map<uint64_t, MediaFile>* index) {
  if (!e.data && !(e.streamed && e.path[0])) return;
  MediaFile f;
  f.data = e.data;
  if (!e.data) f.path = e.path;
  f.stamp = e.stamp;
  f.size = e.size;
  index->emplace(index_key(e.size, e.crc), std::move(f));  // the first of a key stays
}

}  // namespace

void media_server_mark_needed(uint8_t need) { g_media.needs |= need; }

// A negative setting falls back to the port of the game server. A setting of 0 is passed on as it
// is and makes media_server_start decline.
int media_server_configured_port() {
  return g_config.radio_http_port >= 0 ? g_config.radio_http_port : static_cast<int>(g_process.listen_port);
}

bool media_server_start() {
  if (g_media.running) return true;
  if (!needed()) return false;
  int port = media_server_configured_port();
  if (port <= 0 || port > 65535) {
    printf("RADIO: built-in stream file server is switched off (radio_http_port 0) - the stream folders need a web "
           "address in stream.txt\n");
    return false;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    printf("RADIO: cannot create the stream file server socket\n");
    return false;
  }
  // Without it Linux refuses the port while connections of the previous
  // run sit in TIME_WAIT, so a restarted server would stay silent.
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, MEDIA_LISTEN_BACKLOG) != 0) {
    close(fd);
    printf("RADIO: the stream file server could not listen on TCP port %d (in use?) - stream stations will be "
           "silent\n",
           port);
    return false;
  }
  if (pipe2(g_media.wake, O_CLOEXEC) != 0) {
    close(fd);
    printf("RADIO: cannot create the stream file server socket\n");
    return false;
  }
  // The accept thread reads listen_fd, wake and stopping from its first pass, so they are set, and
  // the slots emptied, before it starts.
  g_media.listen_fd = fd;
  g_media.stopping.store(false);
  for (Connection& c : g_media.connections) {
    c.used = false;
    c.fd = -1;
  }
  g_media.accept_thread = std::thread(accept_run);
  g_media.running = true;
  g_media.port = port;
  // An update restart closes the listener first, so the new program can
  // listen on the same port.
  server_restart_hook_add("media server", media_server_stop);
  net_client_settings_set_media_port(static_cast<uint16_t>(port));
  printf("RADIO: stream file server listening on TCP port %d (open/forward this TCP port next to the UDP game port)\n",
         port);
  return true;
}

bool media_server_running() { return g_media.running; }
int media_server_port() { return g_media.running ? g_media.port : 0; }
int media_server_connections() { return g_media.live.load(); }

// Joining the accept thread comes first: after that no connection can be added and the slots can
// be walked without a lock. A second call finds running false and does nothing.
void media_server_stop() {
  if (!g_media.running) return;
  g_media.stopping.store(true);
  char byte = 1;
  if (write(g_media.wake[1], &byte, 1) < 0) {
  }
  if (g_media.accept_thread.joinable()) g_media.accept_thread.join();
  close(g_media.listen_fd);
  close(g_media.wake[0]);
  close(g_media.wake[1]);
  g_media.listen_fd = g_media.wake[0] = g_media.wake[1] = -1;
  // Blocked reads and writes of the connections return at once.
  for (Connection& c : g_media.connections)
    if (c.used && !c.done.load()) shutdown(c.fd, SHUT_RDWR);
  // A separate pass after all the shutdowns, so the threads wind down side by side instead of one
  // after another.
  for (Connection& c : g_media.connections) {
    if (!c.used) continue;
    if (c.thread.joinable()) c.thread.join();
    close(c.fd);
    c.used = false;
    c.fd = -1;
  }
  g_media.running = false;
  g_media.port = 0;
  // The marks are dropped too: unless content_http is on, a later start needs
  // media_server_mark_needed again.
  g_media.needs = 0;
  net_client_settings_set_media_port(0);
}

void media_set_loading() {
  std::lock_guard<std::mutex> guard(g_media.lock);
  g_media.loading = true;
  g_media.index.clear();
}

void media_set_running() {
  // Built here on the main thread, the one owner of the tables; the
  // connection threads only ever see a finished index.
  std::unordered_map<uint64_t, MediaFile> index;
  const ContentModelSource* models = content_model_source();
  if (models && models->count && models->at)
    for (int i = 0; i < models->count(); ++i)
      if (const ContentEntry* e = models->at(i)) index_add(*e, &index);
  // Models are added before files and index_add keeps the first of a key, so a model wins over a
  // file of equal size and CRC.
  for (int i = 0; i < content_file_count(); ++i) index_add(*content_file_at(i), &index);
  std::lock_guard<std::mutex> guard(g_media.lock);
  // Only the swap happens under the lock. The guard is destroyed before the local map, so the old
  // entries are released after the lock is.
  g_media.index.swap(index);
  g_media.loading = false;
}

// Connection threads read this pointer without the lock, so set it before the server starts. While
// it is null, cinema requests get 404.
void media_cinema_handler_set(MediaCinemaHandler handler) { g_media.cinema = handler; }
