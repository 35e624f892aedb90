// The operator's console through the real Server binary's standard input:
// the immediate commands, the lines queued for the main thread, and the end
// of the input.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "testclient/join_client.h"
#include "test_server.h"

namespace {

bool has(const TestServer& server, const std::string& text) { return server.output().find(text) != std::string::npos; }

void script_folder(TestServer& server, const std::string& folder, const std::string& source) {
  server.write_file("Scripts/" + folder + "/Script.xml", "<scripts>\n  <script file=\"main.nut\" />\n</scripts>\n");
  server.write_file("Scripts/" + folder + "/main.nut", source);
}

bool chat_received(JoinClient& client, const std::string& text) {
  for (const TestMessage& m : client.log())
    if (m.id == 17 && std::string(m.payload.begin(), m.payload.end()).find(text) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST(ConsoleInputE2E, CommandsTypedIntoStandardInput) {
  TestServer server;
  server.write_conf();
  server.write_file("QM/content.xml", "<content>\n  <script folder=\"main\" />\n</content>\n");
  script_folder(server, "main",
                "CreateVehicle(90, 0.0, 0.0, 0.0, 0.0); CreateVehicle(91, 5.0, 0.0, 0.0, 0.0);\n"
                "CreateObject(300, 0.0, 0.0, 0.0);\n"
                "function onConsoleInput(cmd, text) { print(\"INPUT: [\" + cmd + \"] [\" + text + \"]\"); }\n");
  script_folder(server, "extra", "print(\"EXTRA: loaded\");\n");
  ASSERT_TRUE(server.start_with_input());
  ASSERT_TRUE(server.wait_ready()) << server.output();

  ASSERT_TRUE(server.send_input("help\n"));
  EXPECT_TRUE(server.wait_for(" <anything> passed to the onConsoleInput(cmd, text) event of the scripts\n", 20000))
      << server.output();
  EXPECT_TRUE(has(server, "\n help       this list\n"));
  EXPECT_TRUE(has(server, "\n status     uptime, players and world counters\n"));
  EXPECT_TRUE(has(server, "\n reload_scripts restart every script (the world is wiped, the players rejoin)\n"));
  EXPECT_TRUE(has(server, "\n load_script    <folder>: load Scripts/<folder> now\n"));

  ASSERT_TRUE(server.send_input("status\n"));
  ASSERT_TRUE(server.wait_for("  Version     0.6", 20000)) << server.output();
  EXPECT_TRUE(has(server, "  Players     0 / 100 ")) << server.output();
  EXPECT_TRUE(has(server, "  World       2 vehicles   1 objects   0 pickups ")) << server.output();
  EXPECT_TRUE(has(server, "  Uptime      0d 00:00:")) << server.output();

  JoinClient client("127.0.0.81");
  JoinFields fields;
  fields.name = "Alice";
  ASSERT_TRUE(client.join(static_cast<uint16_t>(server.port()), fields)) << server.output();
  ASSERT_TRUE(server.send_input("players\n"));
  ASSERT_TRUE(server.wait_for(" 1 player(s)\n", 20000)) << server.output();
  EXPECT_TRUE(has(server, "\n ID   NAME                     PING   SCORE  STATE\n")) << server.output();
  EXPECT_TRUE(has(server, "\n " + std::string(57, '-') + "\n"));
  EXPECT_TRUE(has(server, " Alice                    ")) << server.output();
  EXPECT_TRUE(has(server, "connecting / spawn screen\n"));

  // Script commands: a usage line without a folder, the request otherwise.
  ASSERT_TRUE(server.send_input("load_script\n"));
  EXPECT_TRUE(server.wait_for(" usage: load_script <script folder>\n", 20000)) << server.output();
  ASSERT_TRUE(server.send_input("load_script extra\n"));
  EXPECT_TRUE(server.wait_for(" load_script requested: extra\n", 20000)) << server.output();
  EXPECT_TRUE(server.wait_line("EXTRA: loaded", 20000)) << server.output();
  ASSERT_TRUE(server.send_input("unload_script extra\n"));
  EXPECT_TRUE(server.wait_line("SCRIPT: UnloadScript: extra unloaded", 20000)) << server.output();

  // say: the usage alone, and in capitals with a text, a chat line for all.
  ASSERT_TRUE(server.send_input("say\n"));
  EXPECT_TRUE(server.wait_line("SAY: usage: say <message>", 20000)) << server.output();
  ASSERT_TRUE(server.send_input("SAY hello   all\n"));
  EXPECT_TRUE(server.wait_line("SAY: hello   all", 20000)) << server.output();
  bool chat = false;
  for (int i = 0; i < 100 && !chat; ++i) {
    client.idle(100);
    chat = chat_received(client, "Server: hello   all");
  }
  EXPECT_TRUE(chat);

  // Anything else reaches the scripts: command and text, spaces after the
  // first one skipped, a line end of either kind cut.
  ASSERT_TRUE(server.send_input("custom    some text  here\r\n"));
  EXPECT_TRUE(server.wait_line("INPUT: [custom] [some text  here]", 20000)) << server.output();
  ASSERT_TRUE(server.send_input("   \n\nalone\n"));
  EXPECT_TRUE(server.wait_line("INPUT: [alone] []", 20000)) << server.output();

  ASSERT_TRUE(server.send_input("reload_scripts\n"));
  EXPECT_TRUE(server.wait_for(" Reloading every script: the players go back to the join screen and rejoin by themselves\n",
                              20000))
      << server.output();
  EXPECT_TRUE(server.wait_line("SCRIPT: Scripts reloaded", 20000)) << server.output();

  // The end of the input ends only the input: a last line without its line
  // feed still counts, and the server runs on, quietly.
  ASSERT_TRUE(server.send_input("final words"));
  server.close_input();
  EXPECT_TRUE(server.wait_line("INPUT: [final] [words]", 20000)) << server.output();
  size_t before = server.output().size();
  EXPECT_EQ(server.wait_exit(1000), -1) << server.output();
  EXPECT_EQ(server.stop(SIGTERM, 20000), 0) << server.output();
  std::string after = server.output().substr(before);
  EXPECT_TRUE(server.has_line("SERVER: shut down cleanly.")) << after;
  EXPECT_EQ(after.find("ERROR"), std::string::npos) << after;
  EXPECT_TRUE(server.clean()) << server.output();
}

// An input that stays open with nobody typing (a terminal, a pipe) does not
// hold up the shutdown.
TEST(ConsoleInputE2E, ShutdownWhileNobodyTypes) {
  TestServer server;
  server.write_conf();
  ASSERT_TRUE(server.start_with_input());
  ASSERT_TRUE(server.wait_ready()) << server.output();
  EXPECT_EQ(server.stop(SIGINT, 20000), 0) << server.output();
  EXPECT_TRUE(server.has_line("SERVER: shut down cleanly.")) << server.output();
  EXPECT_TRUE(server.clean()) << server.output();
}
