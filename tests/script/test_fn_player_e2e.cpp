// Player methods through the real Server and a joined client: a spawn the
// server ordered (Spawn, RespawnAt) lets the client's forced spawn skip the
// scripts' veto once; an unordered forced spawn is an ordinary request.
#include <gtest/gtest.h>

#include <string>

#include "test_server.h"
#include "testclient/join_client.h"

namespace {

constexpr uint8_t MSG_CHAT = 17;
constexpr uint8_t MSG_SPAWN_CLASS = 88;
constexpr uint8_t MSG_RESPAWN_AT = 225;
constexpr int WAIT_MS = 20000;

void command(JoinClient& c, const std::string& text) { c.send(MSG_CHAT, text.data(), text.size()); }

TEST(PlayerMethodsE2e, OrderedSpawnsSkipTheVetoOnce) {
  TestServer server;
  server.write_conf();
  server.write_file("QM/content.xml",
                    "<content>\n"
                    "<class team=\"2\" skin=\"7\" colour=\"0\" x=\"10\" y=\"20\" z=\"30\" angle=\"90\" />\n"
                    "<script folder=\"mode\" />\n"
                    "</content>\n");
  server.write_file("Scripts/mode/Script.xml", "<scripts>\n  <script file=\"main.nut\" />\n</scripts>\n");
  server.write_file("Scripts/mode/main.nut",
                    "asks <- 0; spawns <- 0;\n"
                    "function onPlayerRequestSpawn(player, cls) { print(\"EV ask #\" + (++asks)); return false; }\n"
                    "function onPlayerSpawn(player, cls) { print(\"EV spawn #\" + (++spawns) + \" team \" + player.Team); }\n"
                    "function onPlayerCommand(player, cmd, text) {\n"
                    "  if (cmd == \"spawnme\") player.Spawn();\n"
                    "  if (cmd == \"at\") player.RespawnAt(Vector(1, 2, 3), 45);\n"
                    "  print(\"EV done \" + cmd);\n"
                    "}\n");
  ASSERT_TRUE(server.start() && server.wait_ready()) << server.output();
  JoinClient a("127.0.0.171");
  JoinFields f;
  f.name = "Ann";
  f.identity = "machine-of-Ann";
  ASSERT_TRUE(a.join(static_cast<uint16_t>(server.port()), f)) << server.output();

  // Not ordered: the forced flag is an ordinary request, and the script says no.
  ASSERT_TRUE(a.send_spawn_request(0, 1));
  ASSERT_TRUE(server.wait_for("EV ask #1", WAIT_MS)) << server.output();
  EXPECT_EQ(server.count("EV spawn"), 0);

  size_t from = a.mark();
  command(a, "/spawnme");
  TestMessage order;
  ASSERT_TRUE(a.wait_for(MSG_SPAWN_CLASS, WAIT_MS, from, &order)) << server.output();
  EXPECT_EQ(order.payload, (std::vector<uint8_t>{0, 0, 0, 0}));
  ASSERT_TRUE(server.wait_for("EV spawn #1 team 2", WAIT_MS)) << server.output();
  ASSERT_TRUE(a.send_spawn_request(0, 1));
  ASSERT_TRUE(server.wait_for("EV spawn #2", WAIT_MS)) << server.output();
  EXPECT_EQ(server.count("EV ask #2"), 0) << server.output();

  // The order is used up: the next forced spawn asks the script again.
  ASSERT_TRUE(a.send_spawn_request(0, 1));
  ASSERT_TRUE(server.wait_for("EV ask #2", WAIT_MS)) << server.output();

  from = a.mark();
  command(a, "/at");
  TestMessage at;
  ASSERT_TRUE(a.wait_for(MSG_RESPAWN_AT, WAIT_MS, from, &at)) << server.output();
  ASSERT_EQ(at.payload.size(), 16u);
  EXPECT_FLOAT_EQ(payload_f32(at.payload, 0), 1.0f);
  EXPECT_FLOAT_EQ(payload_f32(at.payload, 12), 45.0f);
  ASSERT_TRUE(a.send_spawn_request(0, 1));
  ASSERT_TRUE(server.wait_for("EV spawn #4", WAIT_MS)) << server.output();
  EXPECT_EQ(server.count("EV ask #3"), 0) << server.output();
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.clean()) << server.output();
}

}  // namespace
