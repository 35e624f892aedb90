// The server information message against the real Server: a connected
// client that has not joined asks and gets the 913-byte answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/net_messages.h"
#include "test_server.h"
#include "testclient/test_client.h"

namespace {

TEST(ServerInfoE2E, AnsweredBeforeTheJoinWith913Bytes) {
  TestServer server;
  server.write_conf("server_name Info Test\ngamemode_name Race\nmax_players 12\n");
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.wait_ready()) << server.output();

  TestClient client("127.0.0.2");
  ASSERT_TRUE(client.connect(static_cast<uint16_t>(server.port())));
  TestMessage accepted;
  ASSERT_TRUE(client.receive(ID_CONNECT_ACCEPTED, &accepted, 20000));
  ASSERT_TRUE(client.send(ID_SERVER_INFO_REQUEST, nullptr, 0));
  TestMessage info;
  ASSERT_TRUE(client.receive(ID_SERVER_INFO, &info, 20000)) << server.output();
  ASSERT_EQ(info.payload.size(), 913u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.payload.data())), "Info Test");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.payload.data() + 64)), "Race");
  // A connection that has not joined is not counted: no players, the
  // limit, an empty name list.
  const std::vector<uint8_t> counts = {0, 0, 0, 0, 12, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(info.payload.begin() + 96, info.payload.begin() + 105), counts);

  // Asked again, it is answered again.
  ASSERT_TRUE(client.send(ID_SERVER_INFO_REQUEST, nullptr, 0));
  EXPECT_TRUE(client.receive(ID_SERVER_INFO, &info, 20000));
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.clean()) << server.output();
}

}  // namespace
