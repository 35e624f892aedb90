// Events that need a joined player, through the real Server and join
// clients: the answers of onPlayerChat and onPlayerRequestSpawn steer what
// the server sends, and a reload asked for by a handler says goodbye with
// the old scripts and hello with the new ones.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_server.h"
#include "testclient/join_client.h"

namespace {

// Runs a real server process against joined test clients and checks each event from two sides: the
// marker lines that the Squirrel handlers print into the server's output, and the messages each
// client logs. Each test writes a configuration, a world and one script before it starts the
// server, and ends by stopping it and checking that it was clean. A mark taken before an action
// limits a later look at a client's log to what followed. Where a test proves that nothing was
// sent, it first idles the clients for a while, because silence can be shown no other way.
enum : uint8_t {
  MSG_CHAT = 17,
  MSG_PING = 18,
  MSG_PLAYER_LIST = 20,
  MSG_PLAYER_MONEY = 58,
  MSG_SPAWN_GRANTED = 87,
  MSG_SERVER_TICK = 202,
  MSG_BACK_TO_JOIN = 214,
};

// What the server sends every player on its own clock, whatever happens.
bool periodic(uint8_t id) {
  // These ids can arrive between any mark and its check, so without the filter a comparison with
  // an empty list would fail at random. An id added here becomes invisible to messages_since.
  return id == MSG_PING || id == MSG_PLAYER_LIST || id == MSG_PLAYER_MONEY || id == MSG_SERVER_TICK;
}

// Two classes let one handler refuse class 1 and let class 0 through in the same run. The script
// folder named here has to match the one mode_script writes to.
const char* const TWO_CLASS_WORLD =
    "<content>\n"
    "<spawnscreen id=\"0\" camx=\"1\" camy=\"2\" camz=\"3\" plrx=\"4\" plry=\"5\" plrz=\"6\" camlookx=\"7\" "
    "camlooky=\"8\" camlookz=\"9\" />\n"
    "<class team=\"0\" skin=\"7\" colour=\"0\" x=\"10\" y=\"20\" z=\"30\" angle=\"90\" sscreen=\"0\" />\n"
    "<class team=\"1\" skin=\"9\" colour=\"0\" x=\"40\" y=\"50\" z=\"60\" angle=\"180\" sscreen=\"0\" />\n"
    "<script folder=\"mode\" />\n"
    "</content>\n";

// Needed before start() so that the server finds the mode. Calling it again while the server runs
// replaces main.nut on disk, which is how the reload test swaps the scripts.
void mode_script(TestServer& server, const std::string& source) {
  server.write_file("Scripts/mode/Script.xml", "<scripts>\n  <script file=\"main.nut\" />\n</scripts>\n");
  server.write_file("Scripts/mode/main.nut", source);
}

// The identity is derived from the name, so players with different names never share one: "Ann"
// gives "machine-of-Ann".
JoinFields player(const std::string& name) {
  JoinFields f;
  f.name = name;
  f.identity = "machine-of-" + name;
  return f;
}

uint16_t port_of(const TestServer& server) { return static_cast<uint16_t>(server.port()); }

// The chat lines a client logged from position from on.
std::vector<std::string> chat_lines(JoinClient& c, size_t from) {
  std::vector<std::string> out;
  const std::vector<TestMessage>& log = c.log();
  // A from at the end of the log gives an empty list.
  for (size_t i = from; i < log.size(); ++i)
    if (log[i].id == MSG_CHAT) out.push_back(payload_string(log[i].payload));
  return out;
}

// The ids of the messages a client logged from position from on, the
// periodic ones aside.
std::vector<int> messages_since(JoinClient& c, size_t from) {
  // Held as int, the ids print as plain numbers when an expectation fails; gtest shows uint8_t
  // values as characters.
  std::vector<int> ids;
  const std::vector<TestMessage>& log = c.log();
  for (size_t i = from; i < log.size(); ++i)
    if (!periodic(log[i].id)) ids.push_back(log[i].id);
  return ids;
}

bool contains_chat(JoinClient& c, size_t from, const std::string& part) {
  for (const std::string& line : chat_lines(c, from))
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// Idles the clients in turns of 2 ms so that none is left unread while another is waited on. The
// time is shared: with two clients a round counts 4 ms, so 300 ms makes 75 rounds and gives each
// client 150 ms. The list must not be empty, or elapsed would never grow.
void pump(const std::vector<JoinClient*>& clients, int ms) {
  for (int elapsed = 0; elapsed < ms; elapsed += 2 * static_cast<int>(clients.size()))
    for (JoinClient* c : clients) c->idle(2);
}

// The counter in the spawn handler numbers the requests, so the test can wait for the second
// refusal without mistaking the first one's line for it.
TEST(ScriptPlayers, RefusedChatAndSpawnSendNothing) {
  TestServer server;
  server.write_conf();
  server.write_file("QM/content.xml", TWO_CLASS_WORLD);
  mode_script(server,
              "function onPlayerChat(player, text) { print(\"EV chat \" + text); return text != \"blocked\"; }\n"
              "asks <- 0;\n"
              "function onPlayerRequestSpawn(player, cls) {\n"
              "  print(\"EV ask \" + cls + \" #\" + (++asks));\n"
              "  return cls == 1 ? 0 : null;\n"
              "}\n"
              "function onPlayerSpawn(player, cls) { print(\"EV spawn \" + cls); }\n");
  ASSERT_TRUE(server.start() && server.wait_ready()) << server.output();

  JoinClient a("127.0.0.141"), b("127.0.0.142");
  ASSERT_TRUE(a.join(port_of(server), player("Ann")));
  ASSERT_TRUE(b.join(port_of(server), player("Ben")));
  // Lets what the two joins caused arrive before the marks are taken; the chat lists below are
  // compared exactly.
  pump({&a, &b}, 300);

  // Chat: a false answer keeps the line from everybody, the sender too.
  size_t from_a = a.mark(), from_b = b.mark();
  std::string blocked = "blocked";
  a.send(MSG_CHAT, blocked.data(), blocked.size());
  // The handler must have seen the blocked line before the next one is sent, so that line has had
  // its chance to go out ahead of "fine".
  ASSERT_TRUE(server.wait_for("EV chat blocked", 30000)) << server.output();
  std::string fine = "fine";
  a.send(MSG_CHAT, fine.data(), fine.size());
  ASSERT_TRUE(b.wait_for(MSG_CHAT, 30000, from_b)) << server.output();
  ASSERT_TRUE(a.wait_for(MSG_CHAT, 30000, from_a)) << server.output();
  // Leaves time for a second chat line to turn up; the one-element lists below would then fail.
  pump({&a, &b}, 200);
  EXPECT_EQ(chat_lines(b, from_b), std::vector<std::string>{"Ann: fine"});
  EXPECT_EQ(chat_lines(a, from_a), std::vector<std::string>{"Ann: fine"});
  EXPECT_TRUE(server.wait_line("CHAT: Ann: fine", 30000));
  EXPECT_EQ(server.count("Ann: blocked"), 0) << server.output();

  // Spawn: an answer of 0 refuses; the requester and the others hear
  // nothing. A null answer lets the next request through.
  ASSERT_TRUE(a.send_spawn_request(1));
  ASSERT_TRUE(server.wait_for("EV ask 1 #1", 30000)) << server.output();
  pump({&a, &b}, 300);
  // The marks are set after the first refusal has been waited out, so the empty lists below speak
  // for the second request alone.
  from_a = a.mark();
  from_b = b.mark();
  ASSERT_TRUE(a.send_spawn_request(1));
  ASSERT_TRUE(server.wait_for("EV ask 1 #2", 30000)) << server.output();
  pump({&a, &b}, 400);
  EXPECT_EQ(messages_since(a, from_a), std::vector<int>{});
  EXPECT_EQ(messages_since(b, from_b), std::vector<int>{});
  // A refused request must not reach onPlayerSpawn either.
  EXPECT_EQ(server.count("EV spawn"), 0) << server.output();

  ASSERT_TRUE(a.send_spawn_request(0));
  TestMessage granted;
  // from_a still points before the refused request, but the log was just shown to hold no grant
  // since then, so one found here answers the request for class 0.
  ASSERT_TRUE(a.wait_for(MSG_SPAWN_GRANTED, 30000, from_a, &granted)) << server.output();
  EXPECT_EQ(payload_i32(granted.payload, 0), 0);
  EXPECT_TRUE(server.wait_for("EV spawn 0", 30000)) << server.output();
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.clean()) << server.output();
}

// The two script versions print OLD and NEW, so each line tells which of them handled the event.
TEST(ScriptPlayers, ReloadPartsWithTheOldScriptsAndConnectsWithTheNew) {
  TestServer server;
  server.write_conf();
  server.write_file("QM/content.xml", TWO_CLASS_WORLD);
  mode_script(server,
              "function onPlayerConnect(player) { print(\"OLD connect \" + player.Name); }\n"
              "function onPlayerPart(player, reason) { print(\"OLD part \" + player.Name + \" \" + reason); }\n"
              "function onPlayerCommand(player, command, text) {\n"
              "  if (command == \"reload\") { ReloadScripts(); print(\"OLD asked\"); }\n"
              "}\n");
  ASSERT_TRUE(server.start() && server.wait_ready()) << server.output();

  JoinClient a("127.0.0.143");
  ASSERT_TRUE(a.join(port_of(server), player("Cat")));
  ASSERT_TRUE(server.wait_for("OLD connect Cat", 30000)) << server.output();
  // The files change on disk; only the reload reads them again.
  mode_script(server,
              "function onPlayerConnect(player) { print(\"NEW connect \" + player.Name); }\n"
              "function onPlayerPart(player, reason) { print(\"NEW part \" + player.Name + \" \" + reason); }\n");
  size_t from = a.mark();
  std::string command = "/reload";
  // A command travels as a chat message with a leading slash; the handler receives "reload"
  // without it.
  a.send(MSG_CHAT, command.data(), command.size());
  ASSERT_TRUE(server.wait_for("Scripts reloaded - the players start the join over", 5000)) << server.output();
  TestMessage back;
  ASSERT_TRUE(a.wait_for(MSG_BACK_TO_JOIN, 30000, from, &back));
  EXPECT_EQ(back.payload, std::vector<uint8_t>{2});

  // Copied once, so that all positions below refer to the same text and can be compared.
  const std::string out = server.output();
  size_t asked = out.find("OLD asked");
  size_t reloading = out.find("Reloading all scripts...");
  size_t part = out.find("OLD part Cat 0");
  size_t closed = out.find("Squirrel VM closed");
  // The search begins where the VM closed, so that it finds the reopening and not a line from the
  // server's first start.
  size_t opened = out.find("Squirrel VM initialised", closed == std::string::npos ? 0 : closed);
  size_t connect = out.find("NEW connect Cat");
  // npos is the largest size_t, so a missing line could pass as the greater side of EXPECT_LT;
  // presence is therefore checked first.
  ASSERT_NE(asked, std::string::npos) << out;
  ASSERT_NE(part, std::string::npos) << out;
  ASSERT_NE(connect, std::string::npos) << out;
  ASSERT_NE(opened, std::string::npos) << out;
  // The handler finished before the reload began at the next tick.
  EXPECT_LT(asked, reloading);
  EXPECT_LT(reloading, part);
  EXPECT_LT(part, closed);
  EXPECT_LT(opened, connect);
  EXPECT_EQ(server.count("OLD connect"), 1);
  // Has to be checked before the quit below, which makes the new scripts print this very line.
  EXPECT_EQ(server.count("NEW part"), 0);
  EXPECT_TRUE(server.has_line("CONNECTION: Join restarted (script reload) | Index [0] | Name [Cat]"));

  // The player leaves for good: the new scripts say goodbye.
  a.send_quit();
  a.idle(100);
  EXPECT_TRUE(server.wait_for("NEW part Cat 0", 30000)) << server.output();
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.clean()) << server.output();
}

// The handlers go wrong in different ways: they throw, take the wrong number of parameters,
// recurse without end, answer with a table or a float, pass wrong arguments to server functions,
// and unload their own folder while running.
TEST(ScriptPlayers, HostileHandlersLeaveTheServerServing) {
  TestServer server;
  server.write_conf();
  server.write_file("QM/content.xml", TWO_CLASS_WORLD);
  mode_script(server,
              "function onPlayerConnect(player) { throw \"connect\"; }\n"
              "function onPlayerJoin(player, a, b, c) { return a.nothing; }\n"
              "function onPlayerChat(player, text) {\n"
              "  if (text == \"deep\") { local f; f = function(n) { return f(n + 1) + 1; }; return f(0); }\n"
              "  return {};\n"
              "}\n"
              "function onPlayerCommand() { print(\"never\"); }\n"
              "function onPlayerRequestSpawn(player, cls) { return 1.5; }\n"
              "function onPlayerSpawn(player, cls) {\n"
              "  CreateVehicle(); CreateVehicle(90, player, player); MessagePlayer(5, player, \"x\");\n"
              "  MessagePlayer(\"far\", 999); MessagePlayer(\"plain\", player, []); player.Name = 5;\n"
              "  print(\"spawn ran\", player.name);\n"
              "  throw \"spawn\";\n"
              "}\n"
              "function onPlayerPart(player, reason) { UnloadScript(\"mode\"); throw \"part\"; }\n");
  ASSERT_TRUE(server.start() && server.wait_ready()) << server.output();

  JoinClient a("127.0.0.144"), b("127.0.0.145");
  ASSERT_TRUE(a.join(port_of(server), player("Ann"))) << server.output();
  // The join above succeeded although onPlayerConnect throws: an error there does not turn the
  // player away.
  ASSERT_TRUE(server.wait_for("AN ERROR HAS OCCURED [connect]", 30000)) << server.output();

  // A failed chat handler answers nothing: the line goes out.
  size_t from_a = a.mark();
  // "deep" overflows the VM's stack, "odd" gets a table as its answer, and "/cmd x" goes to a
  // handler declared without parameters.
  for (const char* text : {"deep", "odd", "/cmd x"}) a.send(MSG_CHAT, text, strlen(text));
  ASSERT_TRUE(server.wait_line("COMMAND: [Ann] (ID 0) /cmd x", 30000)) << server.output();
  // The lines went out before the command was handled.
  for (int waited = 0; waited < 30000 && chat_lines(a, from_a).size() < 2; waited += 5) a.idle(5);
  // The loop stops at two lines; this extra wait would let a wrongly sent third one show up.
  a.idle(100);
  EXPECT_EQ(chat_lines(a, from_a), (std::vector<std::string>{"Ann: deep", "Ann: odd"}));
  EXPECT_TRUE(server.output().find("stack overflow") != std::string::npos) << server.output();
  // The command is logged, yet the body of the handler with the mismatched parameter list never
  // runs.
  EXPECT_EQ(server.count("never"), 0);

  // A float answer is no answer: the spawn goes ahead.
  ASSERT_TRUE(a.send_spawn_request(0));
  EXPECT_TRUE(a.wait_for(MSG_SPAWN_GRANTED, 30000, from_a)) << server.output();
  ASSERT_TRUE(server.wait_for("AN ERROR HAS OCCURED [spawn]", 30000)) << server.output();
  // The property is Name, so the lowercase name reads as null. This line also shows that the bad
  // calls placed before it did not end the handler.
  EXPECT_TRUE(server.output().find("spawn ran null") != std::string::npos) << server.output();
  // The message arrives in spite of the array given as its third argument.
  for (int waited = 0; waited < 30000 && !contains_chat(a, from_a, "[#FFFFFF]plain"); waited += 5) a.idle(5);
  EXPECT_TRUE(contains_chat(a, from_a, "[#FFFFFF]plain")) << server.output();

  // The leaving player's handler unloads the game mode; the next player
  // joins a server without scripts and still chats.
  a.send_quit();
  a.idle(100);
  // The unload has to be seen before Ben connects, or he might still meet the old handlers.
  ASSERT_TRUE(server.wait_for("UnloadScript: mode unloaded", 30000)) << server.output();
  ASSERT_TRUE(b.join(port_of(server), player("Ben"))) << server.output();
  std::string hi = "hi";
  b.send(MSG_CHAT, hi.data(), hi.size());
  EXPECT_TRUE(server.wait_line("CHAT: Ben: hi", 30000)) << server.output();
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.clean()) << server.output();
}

}  // namespace
