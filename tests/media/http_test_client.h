// A tiny HTTP client for the media tests: blocking sockets with receive
// time-outs, so every wait is bounded.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

// Connects from local_ip to 127.0.0.1:port; -1 on failure.
inline int http_connect(int port, const char* local_ip = "127.0.0.1", int timeout_ms = 20000) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval tv = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, local_ip, &local.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return -1;
  }
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline bool http_send(int fd, const std::string& text) {
  return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

struct HttpAnswer {
  int status = 0;
  std::string head;
  std::string body;
  bool ok = false;
};

// Reads one answer: the head, then Content-Length bytes of body (unless
// the request was HEAD). Leftover bytes stay in *pending.
inline HttpAnswer http_read(int fd, std::string* pending, bool head_request = false) {
  HttpAnswer a;
  std::string& buf = *pending;
  char chunk[65536];
  size_t end;
  while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return a;
    buf.append(chunk, static_cast<size_t>(n));
  }
  a.head = buf.substr(0, end + 4);
  buf.erase(0, end + 4);
  a.status = atoi(a.head.c_str() + 9);
  size_t at = a.head.find("Content-Length: ");
  size_t length = at == std::string::npos ? 0 : strtoull(a.head.c_str() + at + 16, nullptr, 10);
  if (head_request) length = 0;
  while (buf.size() < length) {
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return a;
    buf.append(chunk, static_cast<size_t>(n));
  }
  a.body = buf.substr(0, length);
  buf.erase(0, length);
  a.ok = true;
  return a;
}

// True when the server closed the connection (a read returns 0 or fails)
// before the receive time-out.
inline bool http_closed(int fd) {
  char c;
  ssize_t n = recv(fd, &c, 1, 0);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// One request on a new connection.
inline HttpAnswer http_get(int port, const std::string& request) {
  int fd = http_connect(port);
  if (fd < 0) return HttpAnswer{};
  std::string pending;
  http_send(fd, request);
  HttpAnswer a = http_read(fd, &pending, request.rfind("HEAD ", 0) == 0);
  close(fd);
  return a;
}

inline int test_free_tcp_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}
