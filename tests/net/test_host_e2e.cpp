// The game port of the real Server: the per-address peer limit, slots and
// the disconnect data words, seen through test clients and console lines.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "session/net_messages.h"
#include "test_server.h"
#include "testclient/test_client.h"

namespace {

// The ready line without its tag, however the console shows the tag.
bool server_started(TestServer& server) { return server.wait_ready(); }

// Console lines are matched after their tag, so the check holds however the
// console decorates the tag column.
std::string incoming_line(const std::string& ip, int slot) {
  return "Incoming [" + ip + "] | Index [" + std::to_string(slot) + "]";
}

}  // namespace

TEST(HostE2E, SeventhClientFromOneAddressIsRefused) {
  TestServer server;
  server.write_conf();
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server_started(server)) << server.output();

  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < 7; ++i) {
    clients.push_back(std::make_unique<TestClient>("127.0.0.2"));
    ASSERT_TRUE(clients.back()->ok());
    ASSERT_TRUE(clients.back()->begin_connect(static_cast<uint16_t>(server.port())));
  }
  // Service all of them together until six are in or the time is up.
  auto connected = [&] {
    int n = 0;
    for (auto& c : clients) n += c->connected() ? 1 : 0;
    return n;
  };
  for (int round = 0; round < 300 && connected() < 6; ++round)
    for (auto& c : clients) c->service(1);
  // Give the seventh more time than a loopback connect needs.
  for (int round = 0; round < 100; ++round)
    for (auto& c : clients) c->service(1);
  EXPECT_EQ(connected(), 6);
  for (int slot = 0; slot < 6; ++slot) EXPECT_TRUE(server.wait_for(incoming_line("127.0.0.2", slot), 20000)) << slot;
  EXPECT_EQ(server.count("Incoming [127.0.0.2]"), 6) << server.output();

  // Another address is still welcome.
  TestClient other("127.0.0.3");
  ASSERT_TRUE(other.connect(static_cast<uint16_t>(server.port())));
  TestMessage accepted;
  ASSERT_TRUE(other.receive(ID_CONNECT_ACCEPTED, &accepted, 20000));
  EXPECT_EQ(other.slot(), 6);
  EXPECT_TRUE(server.wait_for(incoming_line("127.0.0.3", 6), 20000));

  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.clean()) << server.output();
}

TEST(HostE2E, DisconnectDataWordsNameTheLeave) {
  TestServer server;
  server.write_conf();
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server_started(server)) << server.output();

  struct Case {
    const char* ip;
    uint32_t data;
    const char* word;
  } cases[] = {
      {"127.0.0.2", 0, "Lost"},
      {"127.0.0.3", 0xC4A5C0DEu, "Crashed"},
      {"127.0.0.4", 1, "Closed"},
      {"127.0.0.5", 0xFFFFFFFFu, "Closed"},
  };
  // All stay connected until every one holds its own slot, so each leave
  // line names a different index.
  std::vector<std::unique_ptr<TestClient>> clients;
  for (const Case& c : cases) {
    clients.push_back(std::make_unique<TestClient>(c.ip));
    ASSERT_TRUE(clients.back()->connect(static_cast<uint16_t>(server.port()))) << c.ip;
    TestMessage accepted;
    ASSERT_TRUE(clients.back()->receive(ID_CONNECT_ACCEPTED, &accepted, 20000));
    EXPECT_EQ(clients.back()->slot(), static_cast<int32_t>(clients.size() - 1));
  }
  for (size_t i = 0; i < clients.size(); ++i) {
    clients[i]->disconnect(cases[i].data);
    std::string line = std::string(cases[i].word) + " [] | Index [" + std::to_string(i) + "]";
    EXPECT_TRUE(server.wait_for(line, 20000)) << cases[i].data << "\n" << server.output();
  }
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.clean()) << server.output();
}

TEST(HostE2E, ServerFullLine) {
  TestServer server;
  server.write_conf("max_players 2\n");
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server_started(server)) << server.output();
  TestClient a("127.0.0.2"), b("127.0.0.3"), c("127.0.0.4");
  uint16_t port = static_cast<uint16_t>(server.port());
  ASSERT_TRUE(a.connect(port));
  ASSERT_TRUE(b.connect(port));
  c.connect(port);
  for (int i = 0; i < 500 && !c.disconnected(); ++i) c.service(2);
  EXPECT_TRUE(c.disconnected());
  EXPECT_TRUE(server.wait_for("Rejected (server full)", 20000)) << server.output();
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.clean()) << server.output();
}
