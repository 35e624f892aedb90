// Shared set-up of the in-process world tests: a fresh world built from the
// default configuration, and (for the file readers) a throwaway working
// folder the test runs in.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "server/config.h"
#include "world/world_msgs.h"
#include "world/world_state.h"

class WorldTest : public testing::Test {
 protected:
  void SetUp() override {
    config_set_defaults(&g_config);
    world_state_init();
    // Players added here have no session: an earlier in-process server test
    // may have left the join code's recipient checks installed.
    net_out_set_accepted_check(nullptr);
    net_out_set_join_complete_check(nullptr);
  }
  // Makes player id an active, spawned player in the given world at a
  // known position.
  static void add_player(int id, int32_t world = 0, WorldVec3 pos = {0, 0, 0}) {
    ASSERT_TRUE(world_player_take(id));
    PlayerRecord& p = g_state.players[id];
    p.spawned = 1;
    p.world = world;
    p.pos = pos;
    p.position_known = 1;
  }
};

// Runs each test in its own empty folder, restoring the old one afterwards.
class WorldFolderTest : public WorldTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  void write(const std::string& relative, const std::string& content);
  std::string read(const std::string& relative);
  bool exists(const std::string& relative);
  std::string dir_;
  std::string old_dir_;
};
