// Start-up, configuration and shutdown of the real Server binary.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "test_server.h"

namespace {

// Looks once through everything the server has printed so far and does not wait, so the tests call
// it only after wait_ready has succeeded. It matches any part of the output, even the middle of a
// line.
bool has(const TestServer& server, const std::string& text) { return server.output().find(text) != std::string::npos; }

}  // namespace

// Left to their default action, all four signals would kill the process, so an exit code of 0
// shows that the server handled each one. Every signal gets its own server because a stop ends the
// process.
TEST(Lifecycle, StopSignalsShutDownCleanly) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    TestServer server;
    server.write_conf();
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.wait_ready()) << server.output();
    EXPECT_TRUE(has(server, "listening on UDP port " + std::to_string(server.port()) + " (100 slots)"));
    EXPECT_EQ(server.stop(signal_number), 0) << "signal " << signal_number << "\n" << server.output();
    EXPECT_TRUE(server.has_line("SERVER: shut down cleanly.")) << server.output();
    EXPECT_TRUE(server.clean()) << server.output();
  }
}

// No write_conf here: the absent server.conf is the case under test, and the limit must then fall
// back to 100.
TEST(Lifecycle, MissingConfigUsesDefaults) {
  TestServer server;
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.wait_ready()) << server.output();
  EXPECT_TRUE(has(server, "Could not open server.conf. Using default settings.")) << server.output();
  EXPECT_TRUE(server.has_line("MAX PLAYERS: 100"));
  EXPECT_TRUE(has(server, "Quillmark 0.1 Server"));
  server.stop();
  EXPECT_TRUE(server.clean()) << server.output();
}

// Each row runs its own server, so no setting carries over. Out-of-range limits are clamped, not
// refused: 500 becomes 255 and 1 becomes 2. For a repeated key the last value wins, so crouch on
// followed by off ends as OFF.
TEST(Lifecycle, ConfigurationReachesTheConsole) {
  struct Case {
    std::string conf;
    std::string expected;
  } cases[] = {
      {"max_players 500\n", "MAX PLAYERS: 255"},
      {"max_players 500\n", "(255 slots)"},
      {"max_players 1\n", "MAX PLAYERS: 2"},
      {"islands no\n", "ISLANDS: locked (bridge damaged)"},
      {"crouch 1\n", "CROUCH: ON (players can crouch with X)"},
      {"duplicate_names yes\n", "DUPLICATE NAMES: ON (two players may use the same name)"},
      {"crouch on\ncrouch off\n", "CROUCH: OFF"},
      {"", "Loaded config from server.conf"},
      {"", "MASTERLIST: Announcing disabled (announce no)"},
  };
  for (const Case& c : cases) {
    TestServer server;
    server.write_conf(c.conf);
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.wait_ready()) << server.output();
    // Expected may be just a fragment, such as "(255 slots)" from the listening line.
    EXPECT_TRUE(server.wait_line(c.expected, 5000)) << c.conf << "\n" << server.output();
    server.stop();
  }
}

TEST(Lifecycle, BannerShowsTheConfiguredServer) {
  TestServer server;
  // The name holds spaces and must come through whole; the password NONE counts as no password,
  // hence "Password no" below.
  server.write_conf("server_name My Great Server\nmax_players 500\nowner Someone\npassword NONE\n");
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.wait_ready()) << server.output();
  EXPECT_TRUE(has(server, "Server      My Great Server ")) << server.output();
  EXPECT_TRUE(has(server, "Owner       Someone ")) << server.output();
  EXPECT_TRUE(has(server, "Slots 255")) << server.output();
  EXPECT_TRUE(has(server, "Password no    Masterlist no")) << server.output();
  EXPECT_TRUE(has(server, "(255 slots)")) << server.output();
  server.stop();
}

TEST(Lifecycle, RepeatedKeyPrintsItsLineEachTime) {
  TestServer server;
  server.write_conf("crouch on\ncrouch off\n");
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.wait_ready());
  // Both lines are printed, although only the second value stays in force.
  EXPECT_EQ(server.count_lines("CROUCH: "), 2) << server.output();
  server.stop();
}

TEST(Lifecycle, PortArgumentOverridesConfig) {
  TestServer server;
  // A second port, so that the output tells which of the two settings won.
  int configured = test_free_udp_port();
  server.write_conf("port " + std::to_string(configured) + "\n");
  ASSERT_TRUE(server.start({std::to_string(server.port())}));
  ASSERT_TRUE(server.wait_ready()) << server.output();
  // The space after the number keeps a longer port from matching, as 5000 would inside 50001.
  EXPECT_TRUE(has(server, "listening on UDP port " + std::to_string(server.port()) + " "));
  server.stop();
}

TEST(Lifecycle, PortArgumentKeepsTheLow16Bits) {
  TestServer server;
  server.write_conf();
  int port = server.port();
  ASSERT_TRUE(server.start({std::to_string(port + 65536)}));
  ASSERT_TRUE(server.wait_ready()) << server.output();
  EXPECT_TRUE(has(server, "listening on UDP port " + std::to_string(port) + " ")) << server.output();
  server.stop();
}
