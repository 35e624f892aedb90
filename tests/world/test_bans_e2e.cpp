// Bans against the real Server: an address listed in banlist.xml is refused
// at connect, BanPlayer tells the player, raises onPlayerPart with reason 3
// and adds the address to the file, which the next start loads again; a
// full list gets the warning and the player still goes. The script also
// checks what SyncPlayerSkins answers.
#include <gtest/gtest.h>

#include <string>

#include "test_server.h"
#include "testclient/join_client.h"

namespace {

// Message numbers of the protocol, limited to the one these tests send and the one they wait for.
enum : uint8_t {
  MSG_CHAT = 17,
  MSG_DISCONNECT_REASON = 52,
};

// The first line runs when the script loads: it sets false, reads the value and sets true, which
// prints "SYNC false false true". The command lets a player ban itself, so the test needs no
// second client.
const char* const BAN_SCRIPT =
    "print(\"SYNC \" + SyncPlayerSkins(false) + \" \" + SyncPlayerSkins() + \" \" + SyncPlayerSkins(true));\n"
    "function onPlayerPart(player, reason) { print(\"PART \" + player.Name + \" \" + reason); }\n"
    "function onPlayerCommand(player, command, text) { if (command == \"banme\") BanPlayer(player); }\n";

// Three files lead to the script: content.xml names the folder mode, Script.xml in that folder
// names main.nut. Call it before the server starts.
void ban_mode(TestServer& server) {
  server.write_conf();
  server.write_file("QM/content.xml", "<content>\n<script folder=\"mode\" />\n</content>\n");
  server.write_file("Scripts/mode/Script.xml", "<scripts>\n  <script file=\"main.nut\" />\n</scripts>\n");
  server.write_file("Scripts/mode/main.nut", BAN_SCRIPT);
}

// The identity follows the name, so two players of a test do not look like the same machine.
JoinFields player(const std::string& name) {
  JoinFields f;
  f.name = name;
  f.identity = "machine-of-" + name;
  return f;
}

uint16_t port_of(const TestServer& server) { return static_cast<uint16_t>(server.port()); }

// Connects from the address and waits until the server ends the connection.
bool refused_at_connect(TestServer& server, const char* ip) {
  TestClient c(ip);
  c.connect(port_of(server), 3000);
  // Up to 500 rounds of 10 ms, about 5 seconds. The slot is checked as well, because a player who
  // joined and was then thrown out is also disconnected; a refused one never got a slot.
  for (int i = 0; i < 500 && !c.disconnected(); ++i) c.service(10);
  return c.disconnected() && c.slot() < 0;
}

// The output of every run stays in the server's log: a restart is ready
// when the ready line has come once more.
bool restarted(TestServer& server, int runs) {
  if (!server.start()) return false;
  for (int i = 0; i < 300; ++i) {
    if (server.count("ready - listening on UDP port") >= runs) return true;
    // Serves as a pause of 50 ms, so 300 rounds give the server about 15 seconds. runs counts all
    // starts including the first, hence 2 after one restart.
    server.wait_for("a line that never comes", 50);
  }
  return false;
}

void ask_ban(JoinClient& c) {
  // A chat text with a leading slash reaches the script as onPlayerCommand, with "banme" as the
  // command.
  std::string text = "/banme";
  c.send(MSG_CHAT, text.data(), text.size());
}

TEST(BansE2E, ListedAddressesAreRefusedAndBanPlayerLastsAcrossRestarts) {
  TestServer server;
  ban_mode(server);
  // Written on Windows: CRLF line ends.
  server.write_file("banlist.xml",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<banlist>\r\n\t<ban ip=\"127.0.0.7\" />\r\n"
                    "</banlist>\r\n");
  ASSERT_TRUE(server.start() && server.wait_ready()) << server.output();
  EXPECT_TRUE(server.has_line("BAN: 1 banned IP(s) loaded from banlist.xml")) << server.output();
  EXPECT_TRUE(server.has_line("SYNC false false true")) << server.output();

  EXPECT_TRUE(refused_at_connect(server, "127.0.0.7"));
  EXPECT_TRUE(server.wait_line("BAN: Blocked connection attempt from [127.0.0.7]", 5000)) << server.output();

  JoinClient a("127.0.0.8");
  ASSERT_TRUE(a.join(port_of(server), player("Ann"))) << server.output();
  int slot = a.slot();
  // Taken before the command is sent, so the wait below looks at messages from here on and cannot
  // miss a quick answer.
  size_t from = a.mark();
  ask_ban(a);
  TestMessage reason;
  ASSERT_TRUE(a.wait_for(MSG_DISCONNECT_REASON, 5000, from, &reason)) << server.output();
  EXPECT_EQ(payload_string(reason.payload), "You are banned from this server");
  ASSERT_TRUE(server.wait_line("CONNECTION: Banned [127.0.0.8] | Index [" + std::to_string(slot) + "]", 5000))
      << server.output();
  EXPECT_TRUE(server.has_line("BAN: Added [127.0.0.8] to banlist"));
  EXPECT_TRUE(server.wait_for("PART Ann 3", 3000)) << server.output();
  EXPECT_EQ(server.count("warning"), 0) << server.output();
  // The whole file is written anew: the old entry stays first, the new one follows, and the CRLF
  // line ends have become LF.
  EXPECT_EQ(server.read_file("banlist.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<banlist>\n\t<ban ip=\"127.0.0.7\" />\n"
            "\t<ban ip=\"127.0.0.8\" />\n</banlist>\n");
  // The ban works in the running server, before the file is read again.
  EXPECT_TRUE(refused_at_connect(server, "127.0.0.8"));
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.clean()) << server.output();

  ASSERT_TRUE(restarted(server, 2)) << server.output();
  EXPECT_TRUE(server.has_line("BAN: 2 banned IP(s) loaded from banlist.xml")) << server.output();
  EXPECT_TRUE(refused_at_connect(server, "127.0.0.8"));
  EXPECT_TRUE(server.wait_line("BAN: Blocked connection attempt from [127.0.0.8]", 5000)) << server.output();
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.clean()) << server.output();
}

TEST(BansE2E, AMissingFileIsCreatedAndAFullListWarns) {
  TestServer server;
  ban_mode(server);
  ASSERT_TRUE(server.start() && server.wait_ready()) << server.output();
  EXPECT_TRUE(server.has_line("BAN: Created empty banlist.xml")) << server.output();
  EXPECT_EQ(server.read_file("banlist.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<banlist>\n</banlist>\n");
  EXPECT_EQ(server.stop(), 0);

  std::string full = "<banlist>\n";
  for (int i = 0; i < 128; ++i) full += "\t<ban ip=\"10.0.1." + std::to_string(i) + "\" />\n";
  full += "</banlist>\n";
  server.write_file("banlist.xml", full);
  ASSERT_TRUE(restarted(server, 2)) << server.output();
  EXPECT_TRUE(server.has_line("BAN: 128 banned IP(s) loaded from banlist.xml")) << server.output();
  JoinClient a("127.0.0.9");
  ASSERT_TRUE(a.join(port_of(server), player("Bea"))) << server.output();
  size_t from = a.mark();
  ask_ban(a);
  ASSERT_TRUE(a.wait_for(MSG_DISCONNECT_REASON, 5000, from)) << server.output();
  ASSERT_TRUE(server.wait_for("the ban list is full (128 addresses), [127.0.0.9] is not banned", 5000))
      << server.output();
  EXPECT_TRUE(server.wait_for("PART Bea 3", 3000)) << server.output();
  // Compared with the text the test wrote, which has no XML header: a ban that does not fit leaves
  // the file untouched, down to its form.
  EXPECT_EQ(server.read_file("banlist.xml"), full);
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.clean()) << server.output();
}

}  // namespace
