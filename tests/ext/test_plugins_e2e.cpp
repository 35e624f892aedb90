// Hosted plugins through the real Server, built in C against the plugin
// header: the recording plugin that a test client talks to, plugins that
// find each other, refusals, a later API version, a plugin that extends the
// scripts through plugin 0, and the limit shared with the modules.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <initializer_list>
#include <vector>

#include "test_server.h"
#include "testclient/join_client.h"

namespace fs = std::filesystem;

namespace {

void install(TestServer& server, const std::string& library, const std::string& relative) {
  fs::path to = fs::path(server.dir()) / relative;
  fs::create_directories(to.parent_path());
  fs::copy_file(fs::path(QM_TEST_MODULES_DIR) / (library + ".so"), to, fs::copy_options::overwrite_existing);
}

// The three files form a chain: content.xml names the folder main, its Script.xml names main.nut,
// and main.nut holds the source. A second call replaces the script instead of adding one.
void script(TestServer& server, const std::string& source) {
  server.write_file("QM/content.xml", "<content>\n  <script folder=\"main\" />\n</content>\n");
  server.write_file("Scripts/main/Script.xml", "<scripts>\n  <script file=\"main.nut\" />\n</scripts>\n");
  server.write_file("Scripts/main/main.nut", source);
}

// The argument from is a position in the client's message log, usually taken with mark() before
// the action under test. The log is only read here; a caller that waits for a new line has to let
// the client run in between, as wait_chat does.
std::vector<std::string> chat_since(JoinClient& c, size_t from) {
  std::vector<std::string> out;
  const std::vector<TestMessage>& log = c.log();
  for (size_t i = from; i < log.size(); ++i)
    if (log[i].id == 17) out.push_back(payload_string(log[i].payload));
  return out;
}

// Services the client until a chat line since from is exactly text (30 s).
bool wait_chat(JoinClient& c, size_t from, const std::string& text) {
  // The limit adds up the nominal 5 ms pauses, 6000 rounds of them, and does not measure the
  // clock.
  for (int waited = 0; waited < 30000; waited += 5) {
    for (const std::string& line : chat_since(c, from))
      if (line == text) return true;
    c.idle(5);
  }
  return false;
}

// Packs the values as four bytes each, lowest byte first, so 22 becomes 16 00 00 00 in hex. The
// cast to unsigned gives -1 the bytes FF FF FF FF. A size larger than the packed values pads with
// zeros; a smaller one cuts nothing.
std::vector<uint8_t> ints(std::initializer_list<int32_t> values, size_t size = 0) {
  std::vector<uint8_t> out;
  for (int32_t v : values)
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * b)));
  if (out.size() < size) out.resize(size, 0);
  return out;
}

// The text goes out as the whole payload, without a terminator or a length in front.
void say(JoinClient& c, const std::string& text) { c.send(17, text.data(), text.size()); }

// Waits for a console line while the clients keep their connections.
bool wait_serving(TestServer& server, const std::string& line, std::vector<JoinClient*> clients) {
  // Each round gives every listed client 5 ms to run and then the console 1 ms, so no client falls
  // silent long enough to be dropped while the test waits.
  for (int waited = 0; waited < 30000; waited += 10) {
    if (server.has_line(line)) return true;
    for (JoinClient* c : clients) c->idle(5);
    server.wait_line(line, 1);
  }
  // One last look, because the line may have arrived during the final round.
  return server.has_line(line);
}

// Waits (at most 30 s) until text is in the output n times.
bool wait_count(TestServer& server, const std::string& text, int n) {
  // The text given to wait_for never appears, so that call serves as a pause of up to 20 ms. The
  // loop also ends when the server stops running, so that a crash does not cost the full 30
  // seconds.
  for (int waited = 0; waited < 30000 && server.count(text) < n && server.running(); waited += 20)
    server.wait_for("\x01 (never printed)", 20);
  return server.count(text) >= n;
}

// Offset of the first occurrence, for comparing the order of two texts. A text that is absent
// gives npos, the largest value, so EXPECT_LT fails when its first text is missing.
size_t at(const TestServer& server, const std::string& text) { return server.output().find(text); }

TEST(PluginHost, RecordsEventsBlocksChatAndTalksBack) {
  TestServer server;
  // One library goes below Modules and the other below plugins, while server.conf gives bare names
  // for both, so this also covers the search in the two folders.
  install(server, "tp_record", "Modules/testplugin.so");
  install(server, "tp_finder", "plugins/finder.so");
  server.write_conf("plugins testplugin finder\n");
  // Both handlers print, so that a missing print further down shows that an event did not reach
  // the scripts. The vehicle is there for the enter and exit messages.
  script(server,
         "function onPlayerCommand(p, cmd, text) { print(\"script command \" + cmd); }\n"
         "function onPlayerChat(p, text) { print(\"script chat \" + text); return 1; }\n"
         "CreateVehicle(90, 50.0, 0.0, 10.0, 0.0);\n");
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.wait_ready()) << server.output();
  EXPECT_TRUE(server.has_line("PLUGIN: Loaded testplugin (\"RecordPlugin\", id 1)")) << server.output();
  EXPECT_TRUE(server.has_line("PLUGIN: rec init failures 0")) << server.output();
  EXPECT_EQ(server.count("rec FAIL"), 0) << server.output();
  EXPECT_TRUE(server.has_line("PLUGIN: rec log 42 x"));
  EXPECT_TRUE(server.has_line("PLUGIN: rec plugin command 0x7D6E22D8 []"));
  EXPECT_TRUE(server.has_line("PLUGIN: Loaded finder (\"finder\", id 2)"));
  // The finder is listed second, so the recording plugin already has id 1 when the finder looks
  // for it.
  EXPECT_TRUE(server.has_line("PLUGIN: finder found 1 exports 1 add 5")) << server.output();
  EXPECT_TRUE(server.wait_line("PLUGIN: rec frame ok", 30000)) << server.output();
  // The plugin's settings are the server's: 50 players it set at start.
  EXPECT_NE(server.output().find("(50 slots)"), std::string::npos) << server.output();

  JoinClient ann("127.0.0.171"), muted("127.0.0.172"), bob("127.0.0.173");
  JoinFields fa, fm, fb;
  fa.name = "Ann";
  fa.identity = "machine-of-Ann";
  fm.name = "Muted";
  fb.name = "Bob";
  // The list holds clients that have not joined yet as well, so that one list serves the waits up
  // to the kick.
  std::vector<JoinClient*> all = {&ann, &muted, &bob};
  ASSERT_TRUE(ann.join(static_cast<uint16_t>(server.port()), fa)) << server.output();
  EXPECT_TRUE(wait_chat(ann, 0, "[#00FF00]Plugin welcomes Ann")) << server.output();
  ASSERT_TRUE(wait_serving(server, "CONNECTION: Joined [Ann] | Index [0]", all));
  EXPECT_EQ(server.count_lines("PLUGIN: rec join 0 Ann 127.0.0.171 uid "), 1) << server.output();
  EXPECT_EQ(server.count(" state 8 spawned 0 vehicle -1 "), 1) << server.output();
  // The plugin hears of the join before the scripts do.
  EXPECT_LT(at(server, "rec join 0 Ann"), at(server, "Joined [Ann]"));

  // Marked before the command is sent, so that the reply cannot land in front of the position the
  // search starts from.
  size_t from = ann.mark();
  say(ann, "/hello");
  EXPECT_TRUE(wait_chat(ann, from, "Plugin says hello to Ann")) << server.output();
  say(ann, "/score");
  say(ann, "/ping");
  say(ann, "/everyone");
  say(ann, "hi all");
  // This line was sent last. Once the server has printed it, the commands before it have been
  // handled, and the checks that follow need no waits of their own.
  ASSERT_TRUE(wait_serving(server, "CHAT: Ann: hi all", all)) << server.output();
  EXPECT_TRUE(server.has_line("PLUGIN: rec command 0 [hello]"));
  EXPECT_TRUE(server.has_line("PLUGIN: rec score now 1234"));
  EXPECT_TRUE(server.has_line("PLUGIN: rec plugin command 0x1234 [ping from 0]"));
  EXPECT_TRUE(server.has_line("PLUGIN: finder plugin command 0x1234 [ping from 0]"));
  EXPECT_TRUE(server.has_line("PLUGIN: rec chat 0 [hi all]"));
  EXPECT_TRUE(server.has_line("PLUGIN: finder chat 0 [hi all]"));
  EXPECT_TRUE(server.has_line("script chat hi all"));
  EXPECT_TRUE(server.has_line("script command hello"));
  EXPECT_TRUE(wait_chat(ann, from, "[#FFFFFF]Plugin to everyone"));

  // Spawn, the vehicle's seat and back, death.
  ASSERT_TRUE(ann.send_spawn_request(0, 0));
  // Each step waits for the plugin's record of the event before the next message goes out, because
  // entering a vehicle needs a spawned player and leaving it needs one who is seated.
  ASSERT_TRUE(wait_serving(server, "rec spawn 0 Ann", all)) << server.output();
  EXPECT_EQ(server.count(" state 1 spawned 1 vehicle -1 health 100 "), 1) << server.output();
  std::vector<uint8_t> enter = ints({0, 0, 0});
  ann.send(27, enter.data(), enter.size());
  ASSERT_TRUE(wait_serving(server, "PLUGIN: rec enter 0 0 0", all)) << server.output();
  // The two values fill 8 bytes and the rest, up to 28, is zero.
  std::vector<uint8_t> exit = ints({0, 0}, 28);
  ann.send(28, exit.data(), exit.size());
  ASSERT_TRUE(wait_serving(server, "PLUGIN: rec exit 0 0", all)) << server.output();
  // The 22 sent here has to come back as the third number of the death record.
  std::vector<uint8_t> death = ints({22});
  ann.send(50, death.data(), death.size());
  ASSERT_TRUE(wait_serving(server, "PLUGIN: rec death 0 -1 22 0", all)) << server.output();

  // Chat from the player the plugin blocks reaches nobody and no script.
  ASSERT_TRUE(muted.join(static_cast<uint16_t>(server.port()), fm)) << server.output();
  size_t ann_from = ann.mark();
  say(muted, "secret");
  say(muted, "/hello");
  // The command was sent after the secret line, so its record shows that the chat has been dealt
  // with. Without this wait, the checks for absent lines could pass too early.
  ASSERT_TRUE(wait_serving(server, "PLUGIN: rec command 1 [hello]", all)) << server.output();
  EXPECT_TRUE(server.has_line("PLUGIN: rec chat 1 [secret]"));
  // Blocking does not end the round of callbacks: both plugins record the line, although neither
  // the chat nor the script gets it.
  EXPECT_TRUE(server.has_line("PLUGIN: finder chat 1 [secret]"));
  EXPECT_EQ(server.count_lines("CHAT: Muted"), 0) << server.output();
  EXPECT_EQ(server.count("script chat secret"), 0);
  for (const std::string& line : chat_since(ann, ann_from)) EXPECT_EQ(line.find("secret"), std::string::npos);

  // A plugin that kicks or bans the player in the command callback: the
  // script event does not run for a slot that is gone.
  say(muted, "/kickme");
  ASSERT_TRUE(wait_serving(server, "PLUGIN: rec leave 1 reason 2", all)) << server.output();
  ASSERT_TRUE(bob.join(static_cast<uint16_t>(server.port()), fb)) << server.output();
  say(bob, "/banme");
  ASSERT_TRUE(wait_serving(server, "PLUGIN: rec leave 1 reason 2", {&ann})) << server.output();
  EXPECT_TRUE(wait_serving(server, "COMMAND: [Bob] (ID 1) /banme", {&ann}));
  EXPECT_EQ(server.count("script command kickme"), 0) << server.output();
  EXPECT_EQ(server.count("script command banme"), 0) << server.output();
  // Bob received index 1 after Muted had left it, so both departures print the same line and have
  // to be counted. A ban gives reason 2, as the kick did.
  EXPECT_EQ(server.count_lines("PLUGIN: rec leave 1 reason 2"), 2);

  ann.send_quit();
  EXPECT_TRUE(server.wait_line("PLUGIN: rec leave 0 reason 1", 30000)) << server.output();

  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.has_line("PLUGIN: rec shutdown"));
  // Plugins unload in the reverse of their load order, and both are gone before the script VM
  // closes.
  EXPECT_LT(at(server, "| Unloaded finder"), at(server, "| Unloaded testplugin"));
  EXPECT_LT(at(server, "| Unloaded testplugin"), at(server, "| Squirrel VM closed"));
  EXPECT_TRUE(server.clean()) << server.output();
}

TEST(PluginHost, KickFromTheJoinCallbackSkipsTheScriptEvent) {
  TestServer server;
  install(server, "tp_record", "Modules/testplugin.so");
  server.write_conf("plugins testplugin\n");
  script(server, "function onPlayerJoin(p) { print(\"script join \" + p.Name); }\n");
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.wait_ready()) << server.output();
  JoinClient unwelcome("127.0.0.174"), ann("127.0.0.175");
  JoinFields fu, fa;
  fu.name = "Unwelcome";
  fa.name = "Ann";
  // The result of the join is ignored on purpose, because the plugin kicks this player while the
  // join is still being reported and the client may see it either way.
  unwelcome.join(static_cast<uint16_t>(server.port()), fu);
  ASSERT_TRUE(wait_serving(server, "PLUGIN: rec leave 0 reason 2", {&unwelcome})) << server.output();
  // The next player's join shows the script event runs as usual.
  ASSERT_TRUE(ann.join(static_cast<uint16_t>(server.port()), fa)) << server.output();
  // Ann joined later, so once her script line is there, a line for the kicked player would have
  // been printed before it.
  ASSERT_TRUE(wait_serving(server, "script join Ann", {&ann})) << server.output();
  EXPECT_EQ(server.count("script join Unwelcome"), 0) << server.output();
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.clean()) << server.output();
}

TEST(PluginHost, RefusalsLeaveNoRecordAndLaterApisAreTried) {
  TestServer server;
  install(server, "tp_refuse", "Modules/refuse.so");
  install(server, "tp_initfail", "Modules/initfail.so");
  install(server, "tp_api3", "Modules/api3.so");
  install(server, "tm_plugin", "Modules/plain.so");
  server.write_conf("plugins refuse initfail api3 plain\n");
  // The script asks for two names that server.conf has already listed. The refused one is tried
  // again and gives false, which is why its refusal is expected twice below; the loaded one gives
  // true.
  script(server, "print(\"LM \" + LoadModule(\"refuse\") + \" \" + LoadModule(\"plain\"));\n");
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.wait_ready()) << server.output();
  EXPECT_EQ(server.count_lines("PLUGIN: refuse refused to start (VcmpPluginInit returned 0)"), 2) << server.output();
  EXPECT_TRUE(server.has_line("PLUGIN: initfail failed to initialise"));
  EXPECT_TRUE(server.has_line("PLUGIN: api3 was built for plugin API 3.1, this server speaks 2.0 - trying anyway"));
  // The reported name has to be cut to 31 characters.
  std::string cut(31, 'N');
  // A refused plugin uses up no id: api3 is third in the list and still gets id 1, and plain gets
  // id 2.
  EXPECT_TRUE(server.has_line("PLUGIN: Loaded api3 (\"" + cut + "\", id 1)")) << server.output();
  EXPECT_TRUE(server.has_line("PLUGIN: Loaded plain (\"plain\", id 2)")) << server.output();
  EXPECT_TRUE(server.has_line("LM false true")) << server.output();
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.has_line("PLUGIN: Unloaded plain"));
  EXPECT_TRUE(server.has_line("PLUGIN: Unloaded api3"));
  // Neither of the two was ever recorded as loaded, so the unload must pass them over.
  EXPECT_EQ(server.count("Unloaded refuse"), 0);
  EXPECT_EQ(server.count("Unloaded initfail"), 0);
  EXPECT_TRUE(server.clean()) << server.output();
}

TEST(PluginHost, SqHost2AddsScriptFunctionsAcrossReloads) {
  TestServer server;
  install(server, "tp_sqhost", "Modules/sqplugin.so");
  server.write_conf("plugins sqplugin\n");
  // The sum is made by the plugin's own function while the script loads, so the function has to be
  // registered before the first script runs: 2 and 40 give the 42 checked below.
  script(server, "print(\"PA \" + PluginAdd(2, 40));\n");
  ASSERT_TRUE(server.start_with_input());
  ASSERT_TRUE(server.wait_ready()) << server.output();
  EXPECT_TRUE(server.has_line("PLUGIN: sqplugin ready")) << server.output();
  EXPECT_EQ(server.count("PA 42"), 1) << server.output();
  ASSERT_TRUE(server.send_input("reload_scripts\n"));
  // The first load already printed this text once, so a count of two marks the end of the reload.
  EXPECT_TRUE(wait_count(server, "Loaded Scripts/main/main.nut", 2)) << server.output();
  EXPECT_EQ(server.count("PA 42"), 2) << server.output();
  // The hook of the object the plugin left in the VM runs when the VM
  // closes, after the plugin was unloaded, from the image kept mapped.
  EXPECT_EQ(server.count_lines("SQPLUGIN: release hook ran (7)"), 1) << server.output();
  EXPECT_LT(at(server, "| Unloaded sqplugin"), at(server, "| release hook ran"));
  EXPECT_EQ(server.stop(), 0);
  // One run of the hook for the VM closed by the reload and one for the VM closed by the stop.
  EXPECT_EQ(server.count_lines("SQPLUGIN: release hook ran (7)"), 2) << server.output();
  EXPECT_EQ(server.count_lines("PLUGIN: Unloaded sqplugin"), 2);
  EXPECT_TRUE(server.clean()) << server.output();
}

TEST(PluginHost, PluginsAndModulesShareTheLimit) {
  TestServer server;
  install(server, "tm_plugin", "Modules/plain.so");
  install(server, "tm_basic", "Modules/basic.so");
  std::string list = "plugins";
  // Records 1..31 after the built-in record 0: the 32nd plugin has no room.
  for (int i = 1; i <= 32; ++i) {
    std::string name = "p" + std::to_string(i);
    // Links give one library 32 names, and each name is loaded as a plugin of its own. The target
    // is relative and resolves inside Modules, next to the link.
    fs::create_symlink("plain.so", fs::path(server.dir()) / "Modules" / (name + ".so"));
    list += " " + name;
  }
  // The 32nd table entry is a module; after it nothing fits.
  server.write_conf(list + " basic p33\n");
  script(server, "");
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.wait_ready()) << server.output();
  // The refused p32 takes no place in the shared table, so 31 plugins and basic make up the 32
  // entries. No file exists for p33, yet the limit is what gets reported, so it is checked before
  // the file matters.
  EXPECT_EQ(server.count_lines("PLUGIN: Loaded p"), 31) << server.output();
  EXPECT_TRUE(server.has_line("PLUGIN: Loaded p31 (\"p31\", id 31)"));
  EXPECT_TRUE(server.has_line("PLUGIN: too many plugins, cannot load p32"));
  EXPECT_TRUE(server.has_line("MODULE: Loaded basic"));
  EXPECT_TRUE(server.has_line("MODULE: Max modules (32) reached, cannot load p33")) << server.output();
  EXPECT_EQ(server.stop(), 0);
  EXPECT_EQ(server.count_lines("PLUGIN: Unloaded p"), 31);
  EXPECT_TRUE(server.clean()) << server.output();
}

}  // namespace
