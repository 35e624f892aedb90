// The masterlist announce of the real Server, against a TCP listener on the
// loopback that stands for the masterlist.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "test_server.h"

namespace {

// Runs the server as a separate program and watches from outside whether and how it contacts the
// masterlist. A Listener takes a free loopback port, the test writes that port into the server's
// configuration before start, and the announce then arrives as an ordinary TCP connection. Output
// lines and the exit status confirm what the server decided. The last test leaves the connect
// unanswered and measures how long a stop takes. The waits here run against a monotonic clock, so
// a change of the system time does not disturb them.
long long now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

class Listener {
 public:
  // Binds to port 0, so the kernel picks a free port, and getsockname then reads back which one. A
  // failure on the way leaves port_ at 0, which is the only sign of it; tests that need the
  // listener check for that.
  explicit Listener(int backlog) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, backlog) != 0) return;
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~Listener() {
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }
  // A connection within timeout_ms, or -1.
  int accept_within(int timeout_ms) {
    pollfd p = {fd_, POLLIN, 0};
    // With a timeout of 0 this only looks at the queue and returns at once. Without the poll,
    // accept4 would block forever when nobody connects.
    if (poll(&p, 1, timeout_ms) <= 0) return -1;
    return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Everything the peer sends until it closes (bounded by a deadline).
std::string read_until_closed(int fd, int timeout_ms) {
  std::string data;
  long long deadline = now_ms() + timeout_ms;
  // Waits in slices of 50 ms so that the deadline is looked at again even when the peer stays
  // silent. At the deadline the data read so far is returned, just as after a close, so a caller
  // has to check the content.
  while (now_ms() < deadline) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[1024];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

// A connection of this machine to the port that is still waiting for the
// other side's answer (SYN sent).
bool connect_pending_to(int port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  char wanted[16];
  // The kernel's table shows ports as four upper-case hex digits after the address: 8080 becomes
  // ":1F90".
  snprintf(wanted, sizeof wanted, ":%04X", port);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // The heading line needs no special case, since its third word does not end in a port. State
    // 02 is SYN_SENT in this table.
    if (remote.size() > 5 && remote.substr(remote.size() - 5) == wanted && state == "02") return true;
  }
  return false;
}

}  // namespace

TEST(MasterlistE2E, AnnounceReachesTheListAtOnce) {
  Listener list(8);
  ASSERT_GT(list.port(), 0);
  // The same text goes into the configuration and into the expected Host header, port included.
  std::string host = "127.0.0.1:" + std::to_string(list.port());
  TestServer server;
  server.write_file("server.conf", "announce on\nauto_update off\nradio_http_port 0\nmasterlist " + host + "\n");
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.wait_ready()) << server.output();
  // The first announce follows start-up without waiting for the first minute.
  int conn = list.accept_within(20000);
  ASSERT_GE(conn, 0) << server.output();
  // The listener sends no reply, so this returns when the server closes its side or after 20
  // seconds.
  std::string request = read_until_closed(conn, 20000);
  close(conn);
  std::string body = "port=" + std::to_string(server.port());
  EXPECT_EQ(request, "POST /report.php HTTP/1.0\r\nHost: " + host +
                         "\r\nUser-Agent: QM-Server/0.1\r\nContent-type: application/x-www-form-urlencoded\r\n"
                         "Content-length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_TRUE(server.wait_line("MASTERLIST: Announcing to the masterlist (announce yes)")) << server.output();
  EXPECT_EQ(server.stop(), 0) << server.output();
  EXPECT_TRUE(server.has_line("SERVER: shut down cleanly.")) << server.output();
  EXPECT_TRUE(server.clean()) << server.output();
}

TEST(MasterlistE2E, OffMakesNoConnection) {
  Listener list(8);
  TestServer server;
  server.write_conf("masterlist 127.0.0.1:" + std::to_string(list.port()) + "\n");
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.wait_ready()) << server.output();
  EXPECT_TRUE(server.wait_line("MASTERLIST: Announcing disabled (announce no)")) << server.output();
  EXPECT_EQ(server.stop(), 0);
  // Checked after the server has ended: a connection made earlier would still be waiting in the
  // listener's queue, even if the server had closed it since.
  EXPECT_LT(list.accept_within(0), 0);
}

TEST(MasterlistE2E, PlaceholderAddressIsNotContacted) {
  TestServer server;
  // No masterlist line is written, so the built-in default applies. It is a host name, which is
  // reported and not looked up.
  server.write_file("server.conf", "announce on\nauto_update off\nradio_http_port 0\n");
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.wait_ready()) << server.output();
  EXPECT_TRUE(server.wait_line("MASTERLIST: masterlist masterlist.quillmark.invalid:80 is not an IPv4 address"))
      << server.output();
  EXPECT_EQ(server.stop(), 0);
}

TEST(MasterlistE2E, ListThatDoesNotAnswerDoesNotDelayShutdown) {
  // A listener whose queue is full answers no further connection: the
  // server's connect waits for an answer that never comes.
  Listener list(0);
  ASSERT_GT(list.port(), 0);
  int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(list.port()));
  // With a backlog of 0 Linux still queues one finished connection. This one takes that place and
  // is never accepted, so the server's connect stays pending.
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);

  TestServer server;
  server.write_file("server.conf", "announce on\nauto_update off\nradio_http_port 0\nmasterlist 127.0.0.1:" +
                                       std::to_string(list.port()) + "\n");
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.wait_ready()) << server.output();
  long long deadline = now_ms() + 20000;
  while (!connect_pending_to(list.port()) && now_ms() < deadline) usleep(10000);
  // The loop above also ends at its deadline, so the state is checked once more. Stopping before
  // the connect is under way would prove nothing about the shutdown.
  ASSERT_TRUE(connect_pending_to(list.port())) << "the announce never started connecting";
  // The connect would give up after five seconds; the shutdown must not
  // wait for that.
  long long before = now_ms();
  // The stop gets 20 seconds, far more than the 4 allowed below, so a slow shutdown shows up as a
  // measured time.
  EXPECT_EQ(server.stop(SIGINT, 20000), 0) << server.output();
  EXPECT_LT(now_ms() - before, 4000) << "the shutdown waited for the masterlist";
  EXPECT_TRUE(server.has_line("SERVER: shut down cleanly.")) << server.output();
  EXPECT_TRUE(server.clean()) << server.output();
  close(filler);
}
