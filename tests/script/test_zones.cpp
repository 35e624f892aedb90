// Gang zones in-process: the creation and lookup rules, the bytes of
// message 201 and who receives them, flashing before showing, and what a
// destroyed zone's slot, a new player in a slot and a join not yet complete
// see.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script_test_util.h"
#include "session/net_messages.h"
#include "test_world_msgs_capture.h"
#include "world/world_state.h"

namespace {

int32_t payload_i32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(b[at + i]) << (8 * i);
  return static_cast<int32_t>(u);
}

class GangZones : public ScriptHostTest {
 protected:
  void SetUp() override {
    ScriptHostTest::SetUp();
    net_out_set_accepted_check(nullptr);
    net_out_set_join_complete_check(nullptr);
    fresh();
  }
  void TearDown() override {
    net_out_set_join_complete_check(nullptr);
    ScriptHostTest::TearDown();
  }
  void fresh() {
    world_state_reset_world();
    for (int id = 0; id < 3; ++id)
      if (g_state.players[id].active) world_player_release(id);
    test_player_add(0, "Ann");
    test_player_add(1, "Bob", 3);
  }
  // The 201 payloads player got, in order.
  static std::vector<std::vector<uint8_t>> zones_to(const SendCapture& sent, int32_t player) {
    std::vector<std::vector<uint8_t>> out;
    for (const CapturedMessage& m : sent.to(player))
      if (m.id == ID_GANG_ZONES) out.push_back(m.payload);
    return out;
  }
};

struct Case {
  const char* source;
  const char* expected;
};

TEST_F(GangZones, EdgeCases) {
  const Case cases[] = {
      // The corners in any order; bounds belong to the zone.
      {"local z = GangZoneCreate(10, 20, 0, 5); print(z, IsValidGangZone(z), GetGangZoneAt(5, 10), "
       "GetGangZoneAt(10, 20), GetGangZoneAt(0, 5), GetGangZoneAt(10.5, 10));",
       "0 true 0 0 0 -1"},
      {"local z = GangZoneCreate(Vector(10, 20, 0), Vector(0, 5, 99)); print(z, GetGangZoneAt(1, 6));", "0 0"},
      // The lowest zone holding the point.
      {"GangZoneCreate(0, 0, 1, 1); GangZoneCreate(0, 0, 10, 10); print(GetGangZoneAt(5, 5), GetGangZoneAt(0.5, 0.5));",
       "1 0"},
      {"local nan = 0.0 / 0.0; print(GangZoneCreate(0, nan, 1, 1), GangZoneCreate(Vector(nan, 0, 0), Vector(1, 1, 1)),"
       " GangZoneCreate(0, 0, 1e39, 1), GangZoneCreate(\"a\", 1, 2, 3), GangZoneCreate(), IsValidGangZone(0));",
       "-1 -1 -1 -1 -1 false"},
      {"local z = GangZoneCreate(0, 0, 1, 1); print(GangZoneDestroy(z), GangZoneDestroy(z), IsValidGangZone(z),"
       " GangZoneDestroy(-1), GangZoneDestroy(4294967296), IsValidGangZone(1024));",
       "true false false false false false"},
      // Players: inactive slots, NPC ids and ids past 32 bits are refused.
      {"local z = GangZoneCreate(0, 0, 1, 1); print(GangZoneShowForPlayer(7, z, 1), GangZoneShowForPlayer(0, 5, 1),"
       " GangZoneShowForPlayer(4294967296, z, 1), GangZoneShowForPlayer(0, z, \"red\"), GangZoneShowForPlayer(0, z, 1),"
       " GangZoneShowForPlayer(FindPlayer(1), z, Colour(1, 2, 3)));",
       "false false false false true true"},
      {"local z = GangZoneCreate(0, 0, 1, 1); print(GangZoneHideForPlayer(7, z), GangZoneHideForPlayer(0, z),"
       " GangZoneFlashForPlayer(0, z, 5), GangZoneStopFlashForPlayer(0, z), GangZoneStopFlashForPlayer(0, 9),"
       " GangZoneFlashForPlayer(300, z, 5));",
       "false true true true false false"},
      {"local z = GangZoneCreate(0, 0, 1, 1); print(GangZoneShowForAll(z, 1), GangZoneShowForAll(9, 1),"
       " GangZoneHideForAll(z), GangZoneFlashForAll(z, 2), GangZoneStopFlashForAll(z), GangZoneHideForAll(9),"
       " GangZoneShowForAll(z, null));",
       "true false true true true false false"},
      // The player's own place; the property counts only zones shown to him.
      {"local z = GangZoneCreate(0, 0, 10, 10); local p = FindPlayer(0); p.Pos = Vector(5, 5, 50);"
       "print(IsPlayerInGangZone(p, z), IsPlayerInGangZone(7, z), IsPlayerInGangZone(p, 3), p.GangZone);"
       "GangZoneShowForPlayer(p, z, 1); print(p.GangZone); p.Pos = Vector(11, 5, 0); print(IsPlayerInGangZone(0, z));",
       "true false false -1\n0\nfalse"},
  };
  for (const Case& c : cases) {
    fresh();
    EXPECT_EQ(run(c.source), std::string(c.expected) + "\n") << c.source;
  }
}

TEST_F(GangZones, AVehicleCarriesItsDriverIntoTheZone) {
  ASSERT_EQ(world_vehicle_create(90, 50, 50, 0, 0, 1, 1), 0);
  g_state.players[0].pos = {500, 500, 0};
  g_state.players[0].vehicle = 0;
  EXPECT_EQ(run("print(IsPlayerInGangZone(0, GangZoneCreate(0, 0, 100, 100)));"), "true\n");
  world_vehicle_remove(0);
  EXPECT_EQ(run("print(IsPlayerInGangZone(0, 0));"), "false\n");
}

TEST_F(GangZones, MessagesReachOnlyTheirPlayer) {
  run("z <- GangZoneCreate(1, 2, 3, 4);");
  SendCapture sent;
  // Flashing a hidden zone sends nothing; showing it then sends the shape
  // and the flash.
  run("GangZoneFlashForPlayer(0, z, 0x11223344);");
  EXPECT_TRUE(sent.messages.empty());
  run("GangZoneShowForPlayer(0, z, Colour(1, 2, 3, 4));");
  std::vector<std::vector<uint8_t>> a = zones_to(sent, 0);
  Bytes shape;
  shape.u8(1).u16(0).raw({0, 0, 0x80, 0x3f, 0, 0, 0, 0x40, 0, 0, 0x40, 0x40, 0, 0, 0x80, 0x40}).i32(0x01020304);
  Bytes flash;
  flash.u8(3).u16(0).i32(0x11223344);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0], shape.b);
  EXPECT_EQ(a[1], flash.b);
  EXPECT_TRUE(sent.to(1).empty());

  sent.clear();
  run("GangZoneShowForPlayer(0, z, 5); GangZoneStopFlashForPlayer(0, z); GangZoneStopFlashForPlayer(0, z);"
      "GangZoneHideForPlayer(0, z); GangZoneHideForPlayer(0, z); GangZoneFlashForPlayer(0, z, 1);"
      "GangZoneStopFlashForPlayer(0, z);");
  a = zones_to(sent, 0);
  ASSERT_EQ(a.size(), 4u);  // shape, flash (still flashing), flash stopped, hidden
  EXPECT_EQ(a[0][0], 1);
  EXPECT_EQ(a[1][0], 3);
  EXPECT_EQ(a[2], (std::vector<uint8_t>{4, 0, 0}));
  EXPECT_EQ(a[3], (std::vector<uint8_t>{2, 0, 0}));

  // ForAll: every active player, whatever his world.
  sent.clear();
  run("GangZoneShowForAll(z, -1); GangZoneHideForAll(z);");
  for (int32_t p : {0, 1}) {
    std::vector<std::vector<uint8_t>> got = zones_to(sent, p);
    ASSERT_EQ(got.size(), 2u) << p;
    EXPECT_EQ(got[0].size(), 23u);
    EXPECT_EQ(payload_i32(got[0], 19), -1);
    EXPECT_EQ(got[1][0], 2);
  }
  EXPECT_TRUE(zones_to(sent, 2).empty());
}

TEST_F(GangZones, ADestroyedZoneLeavesNoMarkOnItsSlot) {
  run("z <- GangZoneCreate(0, 0, 1, 1); GangZoneShowForPlayer(0, z, 1); GangZoneFlashForPlayer(1, z, 2);");
  SendCapture sent;
  run("GangZoneDestroy(z);");
  // Hidden where it was shown; Bob only had it flashing, unseen.
  ASSERT_EQ(zones_to(sent, 0).size(), 1u);
  EXPECT_EQ(zones_to(sent, 0)[0], (std::vector<uint8_t>{2, 0, 0}));
  EXPECT_TRUE(zones_to(sent, 1).empty());
  // The next zone in the slot is shown to nobody and flashes for nobody.
  sent.clear();
  EXPECT_EQ(run("z = GangZoneCreate(5, 5, 6, 6); print(z); GangZoneShowForPlayer(1, z, 3);"), "0\n");
  EXPECT_TRUE(zones_to(sent, 0).empty());
  ASSERT_EQ(zones_to(sent, 1).size(), 1u);
  EXPECT_EQ(zones_to(sent, 1)[0][0], 1);
  EXPECT_FALSE(world_gangzone_visible_to(0, 0));
}

TEST_F(GangZones, ANewPlayerInTheSlotSeesNothingOfTheOldOne) {
  run("z <- GangZoneCreate(0, 0, 1, 1); GangZoneShowForPlayer(0, z, 1); GangZoneFlashForPlayer(0, z, 2);");
  world_player_release(0);
  test_player_add(0, "Cid");
  EXPECT_FALSE(world_gangzone_visible_to(0, 0));
  SendCapture sent;
  world_gangzones_send_to(0);
  run("GangZoneShowForPlayer(0, z, 7);");
  ASSERT_EQ(zones_to(sent, 0).size(), 1u);  // the shape, no flash
  EXPECT_EQ(zones_to(sent, 0)[0][0], 1);
}

bool only_bob_joined(int32_t player) { return player == 1; }

TEST_F(GangZones, ZonesShownBeforeTheJoinCompletesComeWithTheCatchUp) {
  net_out_set_join_complete_check(only_bob_joined);
  SendCapture sent;
  run("z <- GangZoneCreate(0, 0, 1, 1); GangZoneCreate(2, 2, 3, 3); GangZoneShowForAll(z, 9);"
      "GangZoneFlashForPlayer(0, z, 8);");
  EXPECT_TRUE(zones_to(sent, 0).empty());
  EXPECT_EQ(zones_to(sent, 1).size(), 1u);
  net_out_set_join_complete_check(nullptr);
  sent.clear();
  world_gangzones_send_to(0);
  std::vector<std::vector<uint8_t>> a = zones_to(sent, 0);
  ASSERT_EQ(a.size(), 2u);  // zone 0 only: zone 1 is not shown to him
  EXPECT_EQ(a[0][0], 1);
  EXPECT_EQ(payload_i32(a[0], 19), 9);
  EXPECT_EQ(a[1], (Bytes().u8(3).u16(0).i32(8).b));
}

}  // namespace
