// Server-browser queries against the real Server from plain UDP sockets, as
// a browser sends them, and malformed datagrams on the game port.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "session/net_messages.h"
#include "test_server.h"
#include "testclient/test_client.h"

namespace {

// The ready line without its tag, however the console shows the tag.
bool server_started(TestServer& server) { return server.wait_ready(); }

using Bytes = std::vector<uint8_t>;

const Bytes QUERY = {0xFF, 0xFF, 'U', 'G', 'P', 0x00};

// A UDP socket bound to one loopback address, so that each test case can
// stand for a different browser.
class UdpSocket {
 public:
  explicit UdpSocket(const char* local_ip) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, local_ip, &local.sin_addr);
    local.sin_port = 0;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~UdpSocket() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  void send(int port, const Bytes& datagram) {
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // The next datagram within timeout_ms, or an empty vector.
  Bytes receive(int timeout_ms) {
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return {};
    Bytes buf(65536);
    ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
    if (n <= 0) return {};
    buf.resize(static_cast<size_t>(n));
    return buf;
  }
  int count_replies(int timeout_ms) {
    int n = 0;
    while (!receive(timeout_ms).empty()) ++n;
    return n;
  }

 private:
  int fd_ = -1;
};

Bytes str(const std::string& s) {
  Bytes out;
  out.push_back(static_cast<uint8_t>(s.size() + 1));
  for (char c : s) out.push_back(static_cast<uint8_t>(c));
  out.push_back(0);
  return out;
}

class QueryE2E : public ::testing::Test {
 protected:
  void start(const std::string& conf = "") {
    server_.write_conf(conf);
    ASSERT_TRUE(server_.start());
    ASSERT_TRUE(server_started(server_)) << server_.output();
  }
  void TearDown() override {
    EXPECT_EQ(server_.stop(), 0);
    EXPECT_TRUE(server_.clean()) << server_.output();
  }
  // The server still answers a browser and admits a client.
  void expect_alive(const char* query_ip, const char* client_ip) {
    UdpSocket browser(query_ip);
    browser.send(server_.port(), QUERY);
    EXPECT_FALSE(browser.receive(20000).empty()) << "no query answer";
    TestClient client(client_ip);
    EXPECT_TRUE(client.connect(static_cast<uint16_t>(server_.port()), 20000)) << "no ENet connection";
  }
  TestServer server_;
};

}  // namespace

TEST_F(QueryE2E, BrowserGetsTheDefaultReply) {
  start("server_name Query Test\ngamemode_name Race\npassword secret\nmax_players 12\n");
  UdpSocket browser("127.0.0.2");
  ASSERT_TRUE(browser.ok());
  browser.send(server_.port(), QUERY);
  Bytes reply = browser.receive(20000);
  Bytes expected = {0xFF, 0xFF, 'U', 'G', 'P', 0x00, 0x01, 0x81, 0x01, 0x0B, 0x6E, 0x01};
  for (uint8_t b : str("Query Test")) expected.push_back(b);
  for (uint8_t b : str("Race")) expected.push_back(b);
  // No players: the count, the limit, then the empty player list.
  for (uint8_t b : Bytes{0x00, 0x0C, 0x00, 0x01}) expected.push_back(b);
  for (uint8_t b : str("Version")) expected.push_back(b);
  for (uint8_t b : str("0.6")) expected.push_back(b);
  EXPECT_EQ(reply, expected);
}

// A rule a script sets at load is listed after the built-in ones.
TEST_F(QueryE2E, ScriptRulesAreListed) {
  server_.write_file("QM/content.xml", "<content>\n<script folder=\"mode\" />\n</content>\n");
  server_.write_file("Scripts/mode/Script.xml", "<scripts>\n  <script file=\"main.nut\" />\n</scripts>\n");
  server_.write_file("Scripts/mode/main.nut",
                     "SetServerRule(\"mode\", \"race\"); SetServerRule(\"gone\", \"x\"); DeleteServerRule(\"gone\");\n"
                     "print(\"RULES SET\");\n");
  start();
  ASSERT_TRUE(server_.wait_for("RULES SET", 20000)) << server_.output();
  UdpSocket browser("127.0.0.2");
  browser.send(server_.port(), QUERY);
  Bytes reply = browser.receive(20000);
  Bytes tail;
  for (const char* t : {"Version", "0.6", "mode", "race"})
    for (uint8_t b : str(t)) tail.push_back(b);
  ASSERT_GE(reply.size(), tail.size());
  EXPECT_EQ(Bytes(reply.end() - static_cast<long>(tail.size()), reply.end()), tail);
}

TEST_F(QueryE2E, ConnectedPlayerIsCounted) {
  start();
  TestClient client("127.0.0.3");
  ASSERT_TRUE(client.connect(static_cast<uint16_t>(server_.port())));
  TestMessage accepted;
  ASSERT_TRUE(client.receive(ID_CONNECT_ACCEPTED, &accepted, 20000));
  UdpSocket browser("127.0.0.2");
  browser.send(server_.port(), Bytes{0xFF, 0xFF, 'U', 'G', 'P', 0x00, 0, 0, 0x03, 0x20, 0x01});
  Bytes reply = browser.receive(20000);
  // Sections 3, information bits 32 with one player, then one ping byte.
  Bytes tail(reply.begin() + 9, reply.end());
  EXPECT_EQ(tail, (Bytes{0x03, 0x20, 0x01, 0x01, 0x01, 0x00}));
}

TEST_F(QueryE2E, FifthQueryFromOneAddressWithinASecondIsUnanswered) {
  start();
  UdpSocket browser("127.0.0.2");
  for (int i = 0; i < 5; ++i) browser.send(server_.port(), QUERY);
  EXPECT_EQ(browser.count_replies(2000), 4);
  // Another address is not affected.
  UdpSocket other("127.0.0.3");
  other.send(server_.port(), QUERY);
  EXPECT_FALSE(other.receive(20000).empty());
}

// The limits themselves are checked in-process with the time given; here a
// flood from one address is mostly swallowed and the server answers again
// afterwards.
TEST_F(QueryE2E, AQueryFloodIsSwallowedAndTheServerAnswersAgain) {
  start();
  UdpSocket flood("127.0.0.2");
  auto begin = std::chrono::steady_clock::now();
  int answered = 0;
  // In bursts, so that the kernel's receive buffer never drops any.
  for (int burst = 0; burst < 9; ++burst) {
    for (int i = 0; i < 50; ++i) flood.send(server_.port(), QUERY);
    answered += flood.count_replies(5);
  }
  answered += flood.count_replies(500);
  long long elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
  // At most 4 answers per one-second window of that address, however the
  // windows fell.
  EXPECT_GE(answered, 1);
  EXPECT_LE(answered, 4 * static_cast<int>(elapsed / 1000 + 1)) << "in " << elapsed << " ms";
  UdpSocket late("127.0.0.3");
  bool answered_again = false;
  for (int tries = 0; tries < 20 && !answered_again; ++tries) {
    late.send(server_.port(), QUERY);
    answered_again = !late.receive(1000).empty();
  }
  EXPECT_TRUE(answered_again) << "a new window must answer again";
}

TEST_F(QueryE2E, MalformedDatagramsNeverHurt) {
  start();
  std::mt19937 rng(777);
  const char* sources[] = {"127.0.0.10", "127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14", "127.0.0.15"};
  std::vector<Bytes> datagrams = {
      {},
      {0xFF},
      {0xFF, 0xFF, 'U', 'G', 'P'},  // one byte short of a query: ENet's
      {0xFF, 0xFF, 'U', 'G', 'P', 0x01},
      Bytes(4000, 0xFF),
      Bytes(9000, 0x00),   // larger than ENet's receive buffer
      Bytes(60000, 0x41),
  };
  // Garbage after the magic, short and long.
  for (size_t len : {7u, 8u, 9u, 10u, 11u, 200u, 4000u, 9000u}) {
    Bytes d = QUERY;
    while (d.size() < len) d.push_back(static_cast<uint8_t>(rng()));
    datagrams.push_back(d);
  }
  // Random datagrams that ENet has to parse.
  for (int i = 0; i < 40; ++i) {
    Bytes d(rng() % 300 + 1);
    for (uint8_t& b : d) b = static_cast<uint8_t>(rng());
    datagrams.push_back(d);
  }
  for (size_t i = 0; i < datagrams.size(); ++i) {
    UdpSocket s(sources[i % 6]);
    s.send(server_.port(), datagrams[i]);
    s.count_replies(5);
  }
  expect_alive("127.0.0.20", "127.0.0.21");
  EXPECT_TRUE(server_.wait_for("Incoming [127.0.0.21]", 3000)) << server_.output();
}

TEST_F(QueryE2E, QueryWithGarbageAfterTheMagicIsAnswered) {
  start();
  UdpSocket browser("127.0.0.2");
  Bytes request = QUERY;
  for (int i = 0; i < 100; ++i) request.push_back(static_cast<uint8_t>(0xF0 + i));
  browser.send(server_.port(), request);
  Bytes reply = browser.receive(20000);
  ASSERT_GE(reply.size(), 10u);
  // Byte 8 of the request (0xF2) asks for the player list only, and it is empty.
  EXPECT_EQ(reply, (Bytes{0xFF, 0xFF, 'U', 'G', 'P', 0x00, 0x01, 0x81, 0x01, 0x02, 0x00}));
}
