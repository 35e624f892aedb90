// PickupClass in-process: the respawn rules, the label bound, what a removed
// pickup reads, and who is told of a change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/content_weapons.h"
#include "script/script_bind.h"
#include "script_test_util.h"
#include "test_world_msgs_capture.h"
#include "world/world_state.h"

namespace {

// Fixture for pickup tests. Rows that need a pickup call one_pickup(); the weapon test resets the
// world itself and creates its own.
class PickupClass : public ScriptHostTest {
 protected:
  void SetUp() override {
    ScriptHostTest::SetUp();
    net_out_set_accepted_check(nullptr);
    net_out_set_join_complete_check(nullptr);
  }
  // A fresh world with one pickup, id 0, at (1, 2, 3), in the root slot `pk`.
  void one_pickup() {
    world_state_reset_world();
    // Fixes the configured default before the pickup is made, as the first EdgeCases row expects
    // 15 from a pickup that was given no time.
    g_config.pickup_respawn_time = 15;
    ASSERT_EQ(run("pk <- CreatePickup(1240, Vector(1, 2, 3)); print(pk.ID);"), "0\n");
  }
};

struct Case {
  const char* source;
  const char* expected;
};

TEST_F(PickupClass, EdgeCases) {
  const std::string long_label(60, 'L');
  // Instant respawn is the same thing as a respawn time of 0. Turning it off at 0 therefore has to
  // choose a time, 30, while a time of 7 is left alone. The largest 64-bit time is held at
  // 2147483, the most seconds whose milliseconds still fit a signed 32-bit number. After Remove
  // the pickup is no longer found, yet GetPickupCount still gives 1.
  const Case cases[] = {
      {"print(pk.Model, pk.RespawnTime, pk.InstantRespawn, pk.OneTime, pk.VirtualWorld, pk.Label == \"\");",
       "1240 15 false false 0 true"},
      {"pk.RespawnTime = 0; pk.InstantRespawn = false; print(pk.RespawnTime, pk.InstantRespawn);", "30 false"},
      {"pk.RespawnTime = 7; pk.InstantRespawn = false; print(pk.RespawnTime);", "7"},
      {"pk.InstantRespawn = true; print(pk.RespawnTime, pk.InstantRespawn);", "0 true"},
      {"pk.RespawnTime = -5; print(pk.RespawnTime); pk.RespawnTime = 9223372036854775807; print(pk.RespawnTime);",
       "0\n2147483"},
      {"pk.Label = \"gold\"; print(pk.Label); pk.Label = null; print(pk.Label == \"\");", "gold\ntrue"},
      {"pk.Label = \"" "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL" "\"; print(pk.Label.len());", "47"},
      {"pk.OneTime = true; pk.Model = 1241; pk.Pos = Vector(4, 5, 6); print(pk.OneTime, pk.Model, pk.Pos.z);",
       "true 1241 6"},
      {"pk.Pos = Vector(0.0 / 0.0, 0, 0); print(pk.Pos.x);", "1"},
      {"pk.VirtualWorld = -2; print(pk.VirtualWorld);", "0"},
      {"print(FindPickup(0).ID, FindPickup(1), FindPickup(-1), FindPickup(\"0\"), GetPickupCount());",
       "0 null null null 1"},
      {"pk.Remove(); print(pk.Model, FindPickup(0), GetPickupCount(), pk.Respawn());", "null null 1 null"},
      {"print(CreatePickup(1, \"x\"), CreatePickup(1, 0.0 / 0.0, 0, 0), GetPickupCount());", "null null 1"},
  };
  for (const Case& c : cases) {
    one_pickup();
    EXPECT_EQ(run(c.source), std::string(c.expected) + "\n") << c.source;
  }
}

TEST_F(PickupClass, ChangesOfAShownPickupAnnounceItAgain) {
  struct Row {
    const char* change;
    // How many messages 74 the change must cause. Respawn expects 0 here because the pickup is
    // already shown.
    size_t shows;
  };
  const Row rows[] = {
      {"pk.Pos = Vector(1, 1, 1);", 1}, {"pk.Model = 5;", 1},        {"pk.Label = \"x\";", 1},
      {"pk.RespawnTime = 3;", 0},       {"pk.OneTime = true;", 0},   {"pk.Respawn();", 0},
  };
  for (const Row& r : rows) {
    one_pickup();
    test_player_add(0, "Here");
    // The third argument puts this player in world 4, away from the pickup in world 0, so nothing
    // may reach slot 1.
    test_player_add(1, "Elsewhere", 4);
    SendCapture sent;
    run(r.change);
    EXPECT_EQ(sent.with_id(74).size(), r.shows) << r.change;
    EXPECT_TRUE(sent.to(1).empty()) << r.change;
  }
}

TEST_F(PickupClass, RespawnShowsAHiddenPickupAtOnce) {
  one_pickup();
  test_player_add(0, "Here");
  // The hidden state and a pending respawn are set by hand, which spares the test a collection and
  // a wait.
  g_state.world.pickups[0].hidden = 1;
  g_state.world.pickups[0].respawn_due = 12345;
  SendCapture sent;
  run("pk.Respawn();");
  EXPECT_EQ(g_state.world.pickups[0].hidden, 0);
  EXPECT_EQ(g_state.world.pickups[0].respawn_due, 0u);
  EXPECT_EQ(sent.with_id(74).size(), 1u);
  sent.clear();
  run("pk.Pos = Vector(2, 2, 2); pk.Remove();");
  // The move and the removal together must give a single 75.
  EXPECT_EQ(sent.with_id(75).size(), 1u);
}

// Weapon pickups: only weapons of the custom list that have a model of their
// own; the ammunition is kept within 1..99999 (100 when below 1).
TEST_F(PickupClass, WeaponPickupsCarryACustomWeapon) {
  world_state_reset_world();
  // The weapon list is separate from the world and outlasts its reset, so it is emptied before the
  // test and again at its end.
  content_custom_weapons_clear();
  ASSERT_EQ(content_custom_weapon_parse("<weapon id=\"20\" slot=\"4\" model=\"1500\" />", "t", nullptr), 20);
  ASSERT_EQ(content_custom_weapon_parse("<weapon id=\"21\" slot=\"4\" />", "t", nullptr), 21);
  // 4294967316 is 2^32 + 20: cut to 32 bits it would pass as weapon 20, so null shows that the id
  // is checked at full width. Weapon 21 has no model, 22 was not defined, and the position must be
  // a Vector of finite numbers.
  const Case cases[] = {
      {"local p = CreateWeaponPickup(20, Vector(1, 2, 3), 50); print(p.Model, p.Pos.z);", "1500 3"},
      {"print(CreateWeaponPickup(21, Vector(1, 2, 3)), CreateWeaponPickup(22, Vector(1, 2, 3)),"
       " CreateWeaponPickup(4294967316, Vector(1, 2, 3)), CreateWeaponPickup(20, 1, 2, 3),"
       " CreateWeaponPickup(20, Vector(0.0 / 0.0, 0, 0)), CreateWeaponPickup(\"20\", Vector(1, 2, 3)));",
       "null null null null null null"},
  };
  for (const Case& c : cases) {
    world_state_reset_world();
    EXPECT_EQ(run(c.source), std::string(c.expected) + "\n") << c.source;
  }
  struct Ammo {
    // Pasted in behind the position with its own comma, so the empty text means that the argument
    // is left out.
    const char* argument;
    int32_t stored;
  };
  // The last two rows also guard against narrowing. The low 32 bits of -9223372036854775807 are 1,
  // which would be stored as 1 instead of 100; those of 9223372036854775807 are -1, which would
  // give 100 instead of 99999.
  const Ammo ammo[] = {{"", 100}, {", 0", 100}, {", -5", 100}, {", 1", 1}, {", 99999", 99999},
                       {", 100000", 99999}, {", 9223372036854775807", 99999}, {", -9223372036854775807", 100}};
  for (const Ammo& a : ammo) {
    world_state_reset_world();
    run(std::string("CreateWeaponPickup(20, Vector(1, 2, 3)") + a.argument + ");");
    EXPECT_EQ(g_state.world.pickups[0].weapon, 20) << a.argument;
    EXPECT_EQ(g_state.world.pickups[0].ammo, a.stored) << a.argument;
  }
  content_custom_weapons_clear();
}

}  // namespace
