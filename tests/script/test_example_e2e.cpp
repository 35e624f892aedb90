// The example server folder's game mode starts, places its cars and talks
// to the players who join.
#include <gtest/gtest.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_server.h"
#include "testclient/join_client.h"

namespace fs = std::filesystem;

namespace {

// A copy of the example server folder, with the test settings after the
// example's own server.conf.
bool example_copy(TestServer& server) {
  // Built from the path this source was compiled under, two levels up from tests/script, so the
  // source tree has to be present when the test runs.
  fs::path example = fs::path(__FILE__).parent_path() / ".." / ".." / "example";
  // Tested before anything is copied; callers assert on the result, so a missing example stops the
  // test early.
  if (!fs::exists(example / "Scripts" / "example" / "main.nut")) return false;
  fs::copy(example / "QM", fs::path(server.dir()) / "QM", fs::copy_options::recursive);
  fs::copy(example / "Scripts", fs::path(server.dir()) / "Scripts", fs::copy_options::recursive);
  std::ifstream conf(example / "server.conf");
  std::stringstream text;
  text << conf.rdbuf();
  server.write_file("server.conf", text.str() + test_minimal_conf());
  return true;
}

// The chat lines a client logged from position from on.
std::vector<std::string> chat_since(JoinClient& c, size_t from) {
  std::vector<std::string> out;
  // A reference to the client's own log, with from as an index into it. When from is at or past
  // the end the result is empty.
  const std::vector<TestMessage>& log = c.log();
  for (size_t i = from; i < log.size(); ++i)
    if (log[i].id == 17) out.push_back(payload_string(log[i].payload));
  return out;
}

// Matches any part of a line, so callers must choose text that no other expected line contains.
bool contains(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// Services the client until a chat line since from holds part (at most 30 s).
bool wait_chat(JoinClient& c, size_t from, const std::string& part) {
  // Up to 6000 rounds of 5 ms. The log is checked before each pause, so a line that has already
  // arrived returns at once.
  for (int waited = 0; waited < 30000; waited += 5) {
    if (contains(chat_since(c, from), part)) return true;
    c.idle(5);
  }
  return false;
}

TEST(ExampleGameMode, Starts) {
  TestServer server;
  ASSERT_TRUE(example_copy(server));
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.wait_ready()) << server.output();
  EXPECT_NE(server.output().find("Loaded Scripts/example/main.nut"), std::string::npos) << server.output();
  EXPECT_NE(server.output().find("Example game mode loaded: 4 cars placed"), std::string::npos) << server.output();
  EXPECT_NE(server.output().find("Classes: 2"), std::string::npos) << server.output();
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.clean()) << server.output();
}

TEST(ExampleGameMode, GreetsAnnouncesAndAnswersHelp) {
  TestServer server;
  ASSERT_TRUE(example_copy(server));
  ASSERT_TRUE(server.start() && server.wait_ready()) << server.output();
  // Each client has its own loopback address, name and identity, so the server sees two separate
  // players.
  JoinClient a("127.0.0.151"), b("127.0.0.152");
  JoinFields fa, fb;
  fa.name = "Ann";
  fa.identity = "machine-of-Ann";
  fb.name = "Ben";
  fb.identity = "machine-of-Ben";
  ASSERT_TRUE(a.join(static_cast<uint16_t>(server.port()), fa)) << server.output();
  // Taken after Ann's own join and before Ben's, so what follows the mark includes the news of his
  // arrival.
  size_t from_a = a.mark();
  ASSERT_TRUE(b.join(static_cast<uint16_t>(server.port()), fb)) << server.output();
  // Searches from 0 because the greeting may have reached Ben before join() returned.
  EXPECT_TRUE(wait_chat(b, 0, "Welcome, Ben! Type /help for the commands.")) << server.output();
  EXPECT_TRUE(wait_chat(a, from_a, "Ben joined the server."));
  // Gives a wrongly addressed greeting time to arrive; without the pause the check for its absence
  // could pass too early.
  a.idle(100);
  EXPECT_FALSE(contains(chat_since(a, from_a), "Welcome, Ben"));

  size_t from_b = b.mark();
  // Upper case on purpose: the answers expected below show that the command is found regardless of
  // case.
  std::string help = "/HELP";
  b.send(17, help.data(), help.size());
  std::string blank = "   ";
  b.send(17, blank.data(), blank.size());
  std::string hello = "hello";
  b.send(17, hello.data(), hello.size());
  // Also serves as a marker. It was sent after the blank line, so once the server prints it the
  // blank line has been dealt with and a count of 0 means something.
  ASSERT_TRUE(server.wait_line("CHAT: Ben: hello", 30000)) << server.output();
  EXPECT_TRUE(wait_chat(b, from_b, "/help - this list"));
  EXPECT_TRUE(wait_chat(b, from_b, "/cars - how many cars this game mode placed"));
  EXPECT_TRUE(wait_chat(b, from_b, "/heal - full health and armour"));
  // A line of blanks is not passed on.
  EXPECT_EQ(server.count_lines("CHAT: Ben:    "), 0) << server.output();

  // /heal sets health and armour: message 45 to the player alone.
  size_t before_heal = b.mark();
  std::string heal = "/heal";
  b.send(17, heal.data(), heal.size());
  ASSERT_TRUE(b.wait_for(17, 20000, before_heal)) << server.output();
  EXPECT_TRUE(b.wait_for(45, 20000, before_heal)) << server.output();
  EXPECT_TRUE(contains(chat_since(b, before_heal), "Healed."));

  b.send_quit();
  b.idle(100);
  EXPECT_TRUE(wait_chat(a, from_a, "Ben left the server.")) << server.output();
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.clean()) << server.output();
}

// /lock and /fix on a car of the game mode reach every player of its world
// as the lock (124: i32 vehicle, i32 mode) and repair (67: i32 vehicle)
// messages; a car that does not exist gets the usage line.
TEST(ExampleGameMode, LockAndFixTheCars) {
  TestServer server;
  ASSERT_TRUE(example_copy(server));
  ASSERT_TRUE(server.start() && server.wait_ready()) << server.output();
  JoinClient a("127.0.0.153"), b("127.0.0.154");
  JoinFields fa, fb;
  fa.name = "Ann";
  fa.identity = "machine-of-Ann";
  fb.name = "Ben";
  fb.identity = "machine-of-Ben";
  ASSERT_TRUE(a.join(static_cast<uint16_t>(server.port()), fa)) << server.output();
  ASSERT_TRUE(b.join(static_cast<uint16_t>(server.port()), fb)) << server.output();
  size_t from_a = a.mark(), from_b = b.mark();

  std::string lock = "/lock 2";
  b.send(17, lock.data(), lock.size());
  // The leading space matters: " unlocked." does not contain " locked.", though it does contain
  // "locked.".
  ASSERT_TRUE(wait_chat(b, from_b, " locked.")) << server.output();
  TestMessage m;
  // Each client is searched from its own mark, as positions in one log mean nothing in the other.
  for (JoinClient* c : {&a, &b}) {
    ASSERT_TRUE(c->wait_for(124, 30000, c == &a ? from_a : from_b, &m)) << server.output();
    ASSERT_EQ(m.payload.size(), 8u);
    int32_t vehicle = 0, mode = 0;
    memcpy(&vehicle, m.payload.data(), 4);
    memcpy(&mode, m.payload.data() + 4, 4);
    EXPECT_EQ(mode, 1);
    // The 2 in the command is the car's number in the game mode. The vehicle id is taken from the
    // message and must be the one named in the chat.
    EXPECT_TRUE(contains(chat_since(b, from_b), "Vehicle " + std::to_string(vehicle) + " locked."));
  }

  // The same command now unlocks. Without a new mark the waits below would find the message of the
  // first lock.
  from_b = b.mark();
  b.send(17, lock.data(), lock.size());
  ASSERT_TRUE(wait_chat(b, from_b, " unlocked.")) << server.output();
  ASSERT_TRUE(b.wait_for(124, 30000, from_b, &m));
  ASSERT_EQ(m.payload.size(), 8u);
  // Byte 4 is the first byte of the mode, which was 1 for the lock.
  EXPECT_EQ(m.payload[4], 0);

  from_a = a.mark();
  std::string fix = "/fix 2";
  a.send(17, fix.data(), fix.size());
  ASSERT_TRUE(wait_chat(a, from_a, " repaired.")) << server.output();
  ASSERT_TRUE(a.wait_for(67, 30000, from_a, &m));
  EXPECT_EQ(m.payload.size(), 4u);

  from_a = a.mark();
  // The game mode has cars 1 to 4, so 9 names none.
  std::string none = "/fix 9";
  a.send(17, none.data(), none.size());
  EXPECT_TRUE(wait_chat(a, from_a, "Usage: /fix <car 1-4>, or sit in a car")) << server.output();
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.clean()) << server.output();
}

}  // namespace
