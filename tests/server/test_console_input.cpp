// Console input in-process: how a typed line is split, the queue to the main
// thread, and the commands that wait for the main thread's snapshot.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "server/console_input.h"
#include "server/server_main.h"
#include "world/world_state.h"

namespace {

std::vector<std::string> drain() {
  std::vector<std::string> lines;
  char line[1024];
  while (console_command_queue_pop(line, sizeof line)) lines.push_back(line);
  return lines;
}

// Fresh queue and a server that is up (or not) for every test.
class ConsoleInput : public testing::Test {
 protected:
  void SetUp() override {
    world_state_init();
    console_command_queue_clear();
    g_process.ready = true;
    g_process.running = 1;
  }
  void TearDown() override {
    console_command_queue_clear();
    g_process.ready = false;
  }

  // Runs one line the way the input thread does while this thread plays the
  // main loop's part; returns what it printed.
  std::string typed(const std::string& line) {
    testing::internal::CaptureStdout();
    std::atomic<bool> done{false};
    std::thread input([&] {
      console_input_line(line.c_str());
      done = true;
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < deadline) {
      console_input_tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    input.join();
    return testing::internal::GetCapturedStdout();
  }
};

}  // namespace

TEST_F(ConsoleInput, LinesAreSplitIntoCommandAndText) {
  g_process.ready = false;  // nothing immediate: every line is queued
  struct Case {
    std::string line;
    std::vector<std::string> queued;
  } cases[] = {
      {"say hello", {"say hello"}},
      {"say    hello  world ", {"say hello  world "}},
      {"   status", {"status"}},
      {"cmd\ttext", {"cmd"}},  // no space: no text
      {"cmd\t x", {"cmd x"}},
      {"line end\r\n", {"line end"}},
      {"", {}},
      {"   \t ", {}},
      {std::string(100, 'c') + " t", {std::string(63, 'c') + " t"}},
      {"x " + std::string(300, 't'), {"x " + std::string(191, 't')}},
  };
  for (const Case& c : cases) {
    console_input_line(c.line.c_str());
    EXPECT_EQ(drain(), c.queued) << c.line;
  }
}

TEST_F(ConsoleInput, SixteenthLineAndLaterAreDroppedUntilThereIsRoom) {
  g_process.ready = false;
  for (int i = 1; i <= 17; ++i) console_input_line(("line " + std::to_string(i)).c_str());
  char line[1024];
  ASSERT_TRUE(console_command_queue_pop(line, sizeof line));
  EXPECT_STREQ(line, "line 1");
  // One slot free again: the next line is kept.
  console_input_line("line 18");
  EXPECT_FALSE(console_command_queue_push("again", ""));
  std::vector<std::string> rest = drain();
  ASSERT_EQ(rest.size(), 15u);
  EXPECT_EQ(rest[0], "line 2");
  EXPECT_EQ(rest[13], "line 15");
  EXPECT_EQ(rest[14], "line 18");
}

TEST_F(ConsoleInput, NothingIsAnsweredBeforeTheHostIsUp) {
  g_process.ready = false;
  for (const char* command : {"status", "players", "help", "load_script"}) {
    EXPECT_EQ(typed(command), "") << command;
    EXPECT_EQ(drain(), std::vector<std::string>{command});
  }
}

TEST_F(ConsoleInput, ScriptCommandsQueueWithTheirFolder) {
  EXPECT_EQ(typed("load_script"), " usage: load_script <script folder>\n");
  EXPECT_EQ(typed("unload_script   "), " usage: unload_script <script folder>\n");
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(typed("load_script  race"), " load_script requested: race\n");
  EXPECT_EQ(typed("unload_script race"), " unload_script requested: race\n");
  EXPECT_EQ(typed("reload_scripts"),
            " Reloading every script: the players go back to the join screen and rejoin by themselves\n");
  EXPECT_EQ(drain(), (std::vector<std::string>{"load_script race", "unload_script race", "reload_scripts"}));
  // The commands are exact: other letter cases go to the scripts.
  EXPECT_EQ(typed("Status"), "");
  EXPECT_EQ(typed("LOAD_SCRIPT x"), "");
  EXPECT_EQ(drain(), (std::vector<std::string>{"Status", "LOAD_SCRIPT x"}));
}

TEST_F(ConsoleInput, StatusAndPlayersShowTheMainThreadsSnapshot) {
  g_state.settings.player_limit = 32;
  g_process.start_time = static_cast<int64_t>(time(nullptr)) - (2 * 86400 + 3 * 3600 + 4 * 60 + 5);
  std::string status = typed("status");
  EXPECT_NE(status.find("  Uptime      2d 03:04:0"), std::string::npos) << status;
  EXPECT_NE(status.find("  Players     0 / 32 "), std::string::npos) << status;
  EXPECT_NE(status.find("  World       0 vehicles   0 objects   0 pickups "), std::string::npos) << status;
  EXPECT_NE(status.find("  Version     0.6 "), std::string::npos) << status;
  std::string players = typed("players");
  EXPECT_EQ(players, "\n ID   NAME                     PING   SCORE  STATE\n " + std::string(57, '-') +
                         "\n 0 player(s)\n");
  EXPECT_EQ(typed("?").find("\n help       this list\n"), 0u);
  EXPECT_TRUE(drain().empty());
}

TEST_F(ConsoleInput, StatusWithoutAnAnswerFromTheMainLoopSaysSo) {
  // Nobody plays the main loop here: the wait runs out.
  testing::internal::CaptureStdout();
  console_input_line("players");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " players: the main loop is busy, try again\n");
  EXPECT_TRUE(drain().empty());
  // A late answer to the old request does not confuse the next one.
  console_input_tick();
  std::string status = typed("status");
  EXPECT_NE(status.find("  Version     0.6 "), std::string::npos) << status;
}
