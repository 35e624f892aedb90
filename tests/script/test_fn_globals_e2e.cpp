// The global library through the real Server and a joined client: the game
// clock and weather a script sets reach the client as message 65, a world
// with its own clock gets its own time, and a dialog's answer from the
// client reaches the script once; a kick tells the client its reason.
#include <gtest/gtest.h>

#include <string>

#include "test_server.h"
#include "testclient/join_client.h"

namespace {

constexpr uint8_t MSG_CHAT = 17;
constexpr uint8_t MSG_DISCONNECT_REASON = 52;
constexpr uint8_t MSG_GAME_CLOCK = 65;
constexpr uint8_t MSG_DIALOG_SHOW = 162;
constexpr uint8_t MSG_DIALOG_ANSWER = 164;
constexpr int WAIT_MS = 20000;

void command(JoinClient& c, const std::string& text) { c.send(MSG_CHAT, text.data(), text.size()); }

// The next message 65 after the command, as hour, minute, weather, minute length.
std::vector<int32_t> clock_after(JoinClient& c, const std::string& text) {
  size_t from = c.mark();
  command(c, text);
  TestMessage m;
  if (!c.wait_for(MSG_GAME_CLOCK, WAIT_MS, from, &m) || m.payload.size() != 16) return {};
  return {payload_i32(m.payload, 0), payload_i32(m.payload, 4), payload_i32(m.payload, 8),
          payload_i32(m.payload, 12)};
}

TEST(GlobalsE2e, ClockWeatherAndDialogsReachTheClient) {
  TestServer server;
  server.write_conf();
  server.write_file("QM/content.xml", "<content>\n<script folder=\"mode\" />\n</content>\n");
  server.write_file("Scripts/mode/Script.xml", "<scripts>\n  <script file=\"main.nut\" />\n</scripts>\n");
  server.write_file("Scripts/mode/main.nut",
                    "function onPlayerCommand(player, cmd, text) {\n"
                    "  if (cmd == \"time\") SetTime(7, 30);\n"
                    "  if (cmd == \"weather\") SetWeather(4);\n"
                    "  if (cmd == \"freeze\") SetTimeLock(true);\n"
                    "  if (cmd == \"own\") { player.VirtualWorld = 9; SetVirtualWorldTime(9, 21, 15); SetVirtualWorldWeather(9, 2); }\n"
                    "  if (cmd == \"kickme\") KickPlayer(player, \"bye now\");\n"
                    "  if (cmd == \"dialog\") print(\"EV shown \" + ShowPlayerDialog(player, 12, 1, \"Name\", \"Your name?\", \"OK\"));\n"
                    "}\n"
                    "function onDialogResponse(player, id, button, item, text) {\n"
                    "  print(\"EV answer \" + player.Name + \" \" + id + \" \" + button + \" \" + item + \" [\" + text + \"]\");\n"
                    "}\n");
  ASSERT_TRUE(server.start() && server.wait_ready()) << server.output();
  JoinClient a("127.0.0.172");
  JoinFields f;
  f.name = "Ann";
  f.identity = "machine-of-Ann";
  ASSERT_TRUE(a.join(static_cast<uint16_t>(server.port()), f)) << server.output();

  EXPECT_EQ(clock_after(a, "/time"), (std::vector<int32_t>{7, 30, 0, 1000})) << server.output();
  std::vector<int32_t> c = clock_after(a, "/weather");
  ASSERT_EQ(c.size(), 4u) << server.output();
  EXPECT_EQ(c[2], 4);
  c = clock_after(a, "/freeze");
  ASSERT_EQ(c.size(), 4u) << server.output();
  EXPECT_EQ(c[3], 0x7FFFFFFF);
  // In world 9 the client hears that world's own clock and weather.
  size_t from = a.mark();
  command(a, "/own");
  // The first message carries the world's time, the second its weather too.
  TestMessage m;
  bool own = false;
  for (size_t at = from; !own && a.wait_for(MSG_GAME_CLOCK, WAIT_MS, at, &m);) {
    own = m.payload.size() == 16 && payload_i32(m.payload, 0) == 21 && payload_i32(m.payload, 4) == 15 &&
          payload_i32(m.payload, 8) == 2;
    // Go on after the message just seen.
    const std::vector<TestMessage>& log = a.log();
    while (at < log.size() && log[at].id != MSG_GAME_CLOCK) ++at;
    ++at;
  }
  EXPECT_TRUE(own) << server.output();

  // A dialog, answered by the client: once, with the text the input dialog keeps.
  from = a.mark();
  command(a, "/dialog");
  ASSERT_TRUE(a.wait_for(MSG_DIALOG_SHOW, WAIT_MS, from, &m)) << server.output();
  ASSERT_GE(m.payload.size(), 6u);
  EXPECT_EQ(payload_i32(m.payload, 0), 12);
  EXPECT_EQ(m.payload[4], 1);
  std::vector<uint8_t> answer = {12, 0, 0, 0, 1, 0, 0, 0, 0, 5, 'A', 'n', '\r', 'n', 'a'};
  ASSERT_TRUE(a.send(MSG_DIALOG_ANSWER, answer.data(), answer.size()));
  ASSERT_TRUE(server.wait_for("EV answer Ann 12 1 -1 [Anna]", WAIT_MS)) << server.output();
  ASSERT_TRUE(a.send(MSG_DIALOG_ANSWER, answer.data(), answer.size()));
  command(a, "/dialog");
  ASSERT_TRUE(server.wait_for("EV shown true", WAIT_MS)) << server.output();
  EXPECT_EQ(server.count("EV answer"), 1) << server.output();

  // A kick with a reason: the client is told it, the server lets the slot go.
  from = a.mark();
  command(a, "/kickme");
  ASSERT_TRUE(a.wait_for(MSG_DISCONNECT_REASON, WAIT_MS, from, &m)) << server.output();
  EXPECT_EQ(payload_string(m.payload), "bye now");
  ASSERT_TRUE(server.wait_for("Kicked | Index [0]", WAIT_MS)) << server.output();
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.clean()) << server.output();
}

}  // namespace
