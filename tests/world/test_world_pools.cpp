// Slot rules, respawn cycles and visibility of the world pools.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "test_world_msgs_capture.h"
#include "script/script_host.h"
#include "session/net_messages.h"
#include "world/world_setup.h"
#include "world/world_state.h"
#include "world_test_util.h"

namespace {

using Pools = WorldTest;

// Starts gtest's stdout capture, which allows one capture at a time, so a GetCapturedStdout has to
// follow before the next call. The printed text comes from that later call, not from the string
// returned here.
std::string capture_begin() {
  testing::internal::CaptureStdout();
  return "";
}

// Restarts the search one character past each hit, not past the whole match, so overlapping hits
// count too: "aa" is found twice in "aaa". The messages counted here cannot overlap themselves.
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Fixes model, height, angle and colours so that a test varies the spot alone. Vehicles closer
// than 2 units would be pushed aside, so callers that care about positions keep their spots well
// apart.
int vehicle_at(float x, float y) { return world_vehicle_create(90, x, y, 10.0f, 0.0f, 1, 1); }

}  // namespace

// Fills the vehicle pool, then checks which of two ways of freeing a slot lets its id be handed
// out again: a plain removal does not, a folder unload does.
TEST_F(Pools, VehiclePoolFullStaysFullUntilAFolderGivesBackASlot) {
  // Spreads the vehicles over a grid of 64 columns, 10 units apart, so no two overlap: i = 65
  // gives column 1 and row 1, the spot (10, 10). The id must equal i, since the slots are handed
  // out in order.
  for (int i = 0; i < MAX_VEHICLES; ++i) ASSERT_EQ(vehicle_at(static_cast<float>(i % 64) * 10, (i / 64) * 10.0f), i);
  EXPECT_EQ(vehicle_at(-500, -500), -1);
  // A removal by any other path keeps the slot: the id must not come back as
  // a different vehicle.
  ASSERT_TRUE(world_vehicle_remove(17));
  EXPECT_FALSE(world_vehicle_valid(17));
  EXPECT_EQ(vehicle_at(-500, -500), -1);
  // The count is the number of slots handed out, not of vehicles present, so the removal of
  // vehicle 17 does not lower it.
  EXPECT_EQ(g_state.world.vehicle_count, MAX_VEHICLES);
  // Unloading the folder that owned vehicle 40 marks its slot for reuse.
  world_vehicle_set_owner(40, 3);
  // The unload removes the vehicle, clears its owner to -1 and marks the slot, and the next create
  // takes 40 rather than the removed 17. The mark serves for one create, so the one after it fails
  // again.
  script_folder_remove_entities(3);
  EXPECT_FALSE(world_vehicle_valid(40));
  EXPECT_EQ(world_vehicle_owner(40), -1);
  EXPECT_EQ(vehicle_at(-500, -500), 40);
  EXPECT_EQ(vehicle_at(-600, -600), -1);
}

TEST_F(Pools, RemovedVehicleSlotIsNotReusedBelowTheLimit) {
  ASSERT_EQ(vehicle_at(0, 0), 0);
  ASSERT_EQ(vehicle_at(50, 0), 1);
  ASSERT_TRUE(world_vehicle_remove(0));
  // A removed vehicle keeps its record, flagged as wrecked. A respawn_due of 0 means that no
  // respawn is scheduled, so the respawn pass has no reason to bring it back.
  EXPECT_TRUE(g_state.world.vehicles[0].wrecked);
  EXPECT_EQ(g_state.world.vehicles[0].respawn_due, 0);
  // The second removal must fail, because callers use the result to tell whether a vehicle was
  // really there.
  EXPECT_FALSE(world_vehicle_remove(0));
  EXPECT_EQ(vehicle_at(100, 0), 2);
  // Ids 0, 1 and 2 have been handed out, but slot 0 is removed, so two vehicles are present.
  EXPECT_EQ(world_vehicle_count_present(), 2);
}

TEST_F(Pools, ObjectsAndPickupsReuseRemovedSlotsAtOnce) {
  // One row per pool, so both run through the same steps. The lambdas capture nothing and
  // therefore convert to plain function pointers, which hides the different parameter lists of the
  // create calls.
  struct Kind {
    const char* name;
    int (*create)(float x);
    bool (*remove)(int64_t id);
    // Points into g_state and is taken once, before the loop resets the world. The reset therefore
    // has to clear the pool in place for this pointer to show the new count.
    int32_t* count;
  } kinds[] = {
      {"object", [](float x) { return world_object_create(1000, x, 0, 0, 0); }, world_object_remove,
       &g_state.world.object_count},
      {"pickup", [](float x) { return world_pickup_create(400, x, 0, 0); }, world_pickup_remove,
       &g_state.world.pickup_count},
  };
  for (const Kind& k : kinds) {
    // Starts from empty pools, so the ids begin at 0 again and do not depend on the row before.
    world_state_reset_world();
    for (int i = 0; i < 5; ++i) ASSERT_EQ(k.create(static_cast<float>(i)), i) << k.name;
    // Slot 2 is freed before slot 0, yet 0 must be handed out first. That tells a search for the
    // lowest free slot from one that returns the first or oldest freed slot.
    ASSERT_TRUE(k.remove(2)) << k.name;
    ASSERT_TRUE(k.remove(0)) << k.name;
    EXPECT_FALSE(k.remove(2)) << k.name;
    EXPECT_EQ(k.create(9), 0) << k.name;  // the lowest removed slot first
    EXPECT_EQ(k.create(9), 2) << k.name;
    EXPECT_EQ(k.create(9), 5) << k.name;
    // Five slots plus one new one make 6. The two creates that took over slots 0 and 2 leave the
    // count as it was.
    EXPECT_EQ(*k.count, 6) << k.name;
  }
}

TEST_F(Pools, FullObjectPoolFails) {
  for (int i = 0; i < MAX_OBJECTS; ++i) ASSERT_EQ(world_object_create(1, 0, 0, 0, 0), i);
  EXPECT_EQ(world_object_create(1, 0, 0, 0, 0), -1);
  // A slot in the middle of the full pool is freed, so the next create has to search below the
  // count instead of failing because the count is at its limit.
  ASSERT_TRUE(world_object_remove(8000));
  EXPECT_EQ(world_object_create(1, 0, 0, 0, 0), 8000);
}

TEST_F(Pools, OneTimePickupSlotIsTakenOverWhenFull) {
  // A pickup is taken by an active, spawned player; without this one the calls to
  // world_pickup_pick_up below would return false.
  add_player(0);
  for (int i = 0; i < MAX_PICKUPS; ++i) ASSERT_EQ(world_pickup_create(400, 0, 0, 0), i);
  EXPECT_EQ(world_pickup_create(400, 1, 1, 1), -1);
  // Picked up but not one-time: it will come back, so its slot is not free.
  ASSERT_TRUE(world_pickup_pick_up(0, 50, 1000));
  EXPECT_EQ(world_pickup_create(400, 1, 1, 1), -1);
  // One-time and not yet picked up: still in the world.
  g_state.world.pickups[60].one_time = 1;
  EXPECT_EQ(world_pickup_create(400, 1, 1, 1), -1);
  // Now both conditions hold for slot 60, one-time and picked up, so it can be given to a new
  // pickup even though nobody removed it.
  ASSERT_TRUE(world_pickup_pick_up(0, 60, 1000));
  EXPECT_EQ(g_state.world.pickups[60].respawn_due, 0u);  // never comes back
  EXPECT_EQ(world_pickup_create(401, 1, 1, 1), 60);
  const PickupRecord* p = world_pickup_get(60);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->model, 401);
  // Both flags were set on the old pickup. A left-over hidden would make the new one invisible,
  // and a left-over one_time would keep it from coming back after its first use.
  EXPECT_FALSE(p->hidden);
  EXPECT_FALSE(p->one_time);
}

TEST_F(Pools, VehiclesAtTheSameSpotArePushedAsideAlongYUpToEightTimes) {
  // The capture covers all ten creates, so the messages can be counted per model at the end.
  capture_begin();
  // Nine vehicles at one spot with angle 0 line up 3 units apart along y.
  for (int i = 0; i < 9; ++i) ASSERT_EQ(world_vehicle_create(90, 100, 200, 10, 0, 1, 1), i);
  // A tenth finds all eight pushes blocked and stays where the eighth put it.
  ASSERT_EQ(world_vehicle_create(91, 100, 200, 10, 0, 1, 1), 9);
  std::string out = testing::internal::GetCapturedStdout();
  for (int i = 0; i < 9; ++i) {
    const VehicleRecord& v = g_state.world.vehicles[i];
    EXPECT_NEAR(v.pos.x, 100.0f, 0.001f) << i;
    EXPECT_NEAR(v.pos.y, 200.0f + 3.0f * i, 0.001f) << i;
    // The spawn position moves along with the vehicle. If it stayed at y = 200, a respawn would
    // put the vehicle back into the spot it was pushed out of.
    EXPECT_FLOAT_EQ(v.spawn_pos.y, v.pos.y) << i;
  }
  // Eight pushes of 3 units end at 200 + 24 = 224, which is where vehicle 8 already stands. The
  // create still succeeds and the two share the spot.
  EXPECT_NEAR(g_state.world.vehicles[9].pos.y, 224.0f, 0.001f);
  // Vehicles 1 to 8 log one line each, however often they were pushed: vehicle 8 moved eight times
  // and still counts once. Vehicle 0 found the spot free and logs nothing.
  EXPECT_EQ(count_of(out, "CreateVehicle: model 90 overlapped another vehicle at the same spot, moved aside\n"), 8);
  EXPECT_EQ(count_of(out, "CreateVehicle: model 91 overlapped another vehicle at the same spot, moved aside\n"), 1);
}

// A push goes 3 units along the new vehicle's own heading: angle 0 gives (0, 3) and angle 90 gives
// (-3, 0). The first vehicle stands at (0, 0, 10), and a gap of exactly 2 units, upwards or
// sideways, no longer counts as the same spot.
TEST_F(Pools, OverlapFollowsTheAngleAndIgnoresWreckedAndDistantVehicles) {
  struct Case {
    const char* what;
    float x, y, z, angle;
    bool wreck_first;
    float want_x, want_y;
  } cases[] = {
      {"angle 90 pushes along -x", 0, 0, 10, 90, false, -3, 0},
      {"2 units up is not the same spot", 0, 0, 12, 0, false, 0, 0},
      {"1.9 units up is", 0, 0, 11.9f, 0, false, 0, 3},
      {"2 units aside is not", 2, 0, 10, 0, false, 2, 0},
      {"a wrecked vehicle takes no room", 0, 0, 10, 0, true, 0, 0},
  };
  for (const Case& c : cases) {
    world_state_reset_world();
    ASSERT_EQ(world_vehicle_create(90, 0, 0, 10, 0, 1, 1), 0);
    // Wrecking prints a message of its own. It is captured and thrown away here, and that capture
    // must be closed before the next one opens.
    if (c.wreck_first) {
      capture_begin();
      world_vehicle_wreck(0, 100);
      testing::internal::GetCapturedStdout();
    }
    capture_begin();
    ASSERT_EQ(world_vehicle_create(90, c.x, c.y, c.z, c.angle, 1, 1), 1) << c.what;
    testing::internal::GetCapturedStdout();
    // Compared with a tolerance, because the sine and cosine of 90 degrees in floating point need
    // not give an exact 1 and 0.
    EXPECT_NEAR(g_state.world.vehicles[1].pos.x, c.want_x, 0.001f) << c.what;
    EXPECT_NEAR(g_state.world.vehicles[1].pos.y, c.want_y, 0.001f) << c.what;
  }
}

TEST_F(Pools, VehicleModelsAreChecked) {
  // The check accepts both 200 and 6400, yet 200 must still be refused. So its answer does not
  // count for every id outside the stock range 90 to 150.
  world_vehicle_set_custom_model_check([](int32_t model) { return model == 200 || model == 6400; });
  struct Case {
    int32_t model;
    bool ok;
  } cases[] = {{89, false}, {90, true}, {150, true}, {151, false}, {200, false}, {6400, true}, {-1, false}};
  for (const Case& c : cases) {
    capture_begin();
    // Placing each vehicle at ten times its model number keeps them apart (900 and 1500 for models
    // 90 and 150), so no message about overlapping gets into the output.
    int id = world_vehicle_create(c.model, static_cast<float>(c.model) * 10, 0, 0, 0, 1, 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(id >= 0, c.ok) << c.model;
    // The message and the refused id must agree: it appears for a rejected model and is absent for
    // an accepted one.
    EXPECT_EQ(
        out.find("CreateVehicle: invalid vehicle model " + std::to_string(c.model) + " ignored\n") != std::string::npos,
        !c.ok)
        << out;
  }
  // The check is set for the whole program, so it is taken out again to keep it from deciding
  // models in later tests.
  world_vehicle_set_custom_model_check(nullptr);
}

TEST_F(Pools, WreckedVehiclesRespawnAfterTheirDelayInWholeSeconds) {
  g_config.vehicle_respawn_time = 10;
  // A respawn_time of zero or below falls back to the configured 10 seconds, while a positive one
  // is used as it stands, down to 1 second.
  struct Case {
    int32_t respawn_time;
    int32_t delay;
  } cases[] = {{0, 10}, {-3, 10}, {1, 1}, {5, 5}};
  for (const Case& c : cases) {
    world_state_reset_world();
    ASSERT_EQ(world_vehicle_create(90, 1, 2, 3, 45, 1, 1), 0);
    VehicleRecord& v = g_state.world.vehicles[0];
    v.respawn_time = c.respawn_time;
    // Moves the vehicle away from its spawn at (1, 2, 3) and empties its health, so the checks
    // after the respawn show that both were really restored.
    v.pos = {500, 500, 5};
    v.health = 0;
    const uint32_t t0 = 1000;
    capture_begin();
    // The wreck time is in seconds. The respawn pass takes seconds first and milliseconds second,
    // and the delay of a wreck is measured on the first.
    ASSERT_TRUE(world_vehicle_wreck(0, t0));
    EXPECT_FALSE(world_vehicle_wreck(0, t0));  // already wrecked
    // One second early, the wreck must stay. With a delay of 5 this pass runs at 1004 and the next
    // one at 1005, where the vehicle is due.
    world_vehicles_respawn_pass(t0 + c.delay - 1, 5000);
    EXPECT_TRUE(v.wrecked) << c.respawn_time;
    world_vehicles_respawn_pass(t0 + c.delay, 6000);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(v.wrecked) << c.respawn_time;
    EXPECT_FLOAT_EQ(v.health, 1000.0f);
    EXPECT_FLOAT_EQ(v.pos.x, 1.0f);
    EXPECT_FLOAT_EQ(v.angle, 45.0f);
    EXPECT_NE(out.find("VEHICLE: Vehicle 0 destroyed. Respawning in " + std::to_string(c.delay) + " seconds\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(count_of(out, "VEHICLE: Vehicle 0 respawned\n"), 1) << out;
  }
}

TEST_F(Pools, WreckWhoseDelayCancelsTheClockStillRespawns) {
  // A negative setting can make "now + delay" exactly 0, the value that
  // means "no respawn due".
  g_config.vehicle_respawn_time = -100;
  ASSERT_EQ(world_vehicle_create(90, 1, 2, 3, 0, 1, 1), 0);
  capture_begin();
  ASSERT_TRUE(world_vehicle_wreck(0, 100));
  // 100 + (-100) gives exactly 0, which would read as "nothing scheduled" and leave the wreck
  // lying for good. The stored time therefore has to be moved off 0.
  EXPECT_NE(g_state.world.vehicles[0].respawn_due, 0);
  world_vehicles_respawn_pass(101, 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(g_state.world.vehicles[0].wrecked) << out;
  EXPECT_EQ(count_of(out, "VEHICLE: Vehicle 0 respawned\n"), 1) << out;
}

TEST_F(Pools, VehicleCheckRunsOncePerSecond) {
  ASSERT_EQ(world_vehicle_create(90, 1, 2, 3, 0, 1, 1), 0);
  capture_begin();
  world_vehicle_wreck(0, 100);
  // This pass finds nothing due, but it uses up second 99, so the next call with the same second
  // returns without looking at the vehicles.
  world_vehicles_respawn_pass(99, 1);
  // The due second arrives, but the pass already ran within second 99... and
  // a later call in the same second does nothing more.
  g_state.world.vehicles[0].respawn_due = 99;
  world_vehicles_respawn_pass(99, 2);
  EXPECT_TRUE(g_state.world.vehicles[0].wrecked);
  world_vehicles_respawn_pass(100, 3);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(g_state.world.vehicles[0].wrecked);
}

TEST_F(Pools, WreckedTrafficConversionIsDeletedWhenDue) {
  ASSERT_EQ(world_vehicle_create(90, 1, 2, 3, 0, 1, 1), 0);
  // With this flag a wreck that falls due is removed from the pool instead of being put back at
  // its spawn. Due here is 50 + 2 = 52, the very second of the pass.
  g_state.world.vehicles[0].delete_when_due = 1;
  g_state.world.vehicles[0].respawn_time = 2;
  capture_begin();
  world_vehicle_wreck(0, 50);
  world_vehicles_respawn_pass(52, 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(world_vehicle_valid(0));
  EXPECT_EQ(out.find("respawned"), std::string::npos);
}

TEST_F(Pools, EmptyVehicleReturnsToItsSpawnAfterItsIdleTime) {
  add_player(4);
  ASSERT_EQ(world_vehicle_create(90, 1, 2, 3, 0, 1, 1), 0);
  VehicleRecord& v = g_state.world.vehicles[0];
  // Given in seconds but measured on the millisecond clock: 60 means 60000 ms from the time stored
  // in idle_since.
  v.idle_respawn_time = 60;
  v.pos = {40, 40, 4};
  // The two clocks are separate. s goes up with each pass, or the once-per-second rule would skip
  // it, while ms alone decides how long the vehicle has been empty.
  uint32_t s = 10, ms = 100000;
  // Occupied: the clock does not run.
  g_state.players[4].vehicle = 0;
  world_vehicles_respawn_pass(s++, ms);
  EXPECT_EQ(v.idle_since, 0u);
  // The player leaves; 59.9 s later it still stands there.
  g_state.players[4].vehicle = -1;
  world_vehicles_respawn_pass(s++, ms);
  // The wait starts with the first pass that sees the vehicle empty, not at the moment the player
  // leaves.
  EXPECT_EQ(v.idle_since, ms);
  world_vehicles_respawn_pass(s++, ms + 59999);
  EXPECT_FLOAT_EQ(v.pos.x, 40.0f);
  // The player gets in and out again: the wait starts over.
  g_state.players[4].vehicle = 0;
  // A pass has to see the player inside for the wait to be cleared. The next one finds the vehicle
  // empty at ms + 60000 and starts anew, so ms + 119999 is 59999 ms in and ms + 120000 is the full
  // minute.
  world_vehicles_respawn_pass(s++, ms + 59999);
  g_state.players[4].vehicle = -1;
  world_vehicles_respawn_pass(s++, ms + 60000);
  world_vehicles_respawn_pass(s++, ms + 119999);
  EXPECT_FLOAT_EQ(v.pos.x, 40.0f);
  capture_begin();
  world_vehicles_respawn_pass(s++, ms + 120000);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FLOAT_EQ(v.pos.x, 1.0f);
  // Back at its spawn the vehicle waits for nothing, and 0 stands for a clock that does not run.
  EXPECT_EQ(v.idle_since, 0u);
  EXPECT_EQ(out, "");  // an idle respawn prints nothing
}

TEST_F(Pools, PickupsReappearAfterTheirRespawnTime) {
  add_player(1);
  // The setting is in seconds and is turned into milliseconds when the pickup is created: 0 stays
  // 0, and 30 further down becomes 30000.
  g_config.pickup_respawn_time = 0;
  ASSERT_EQ(world_pickup_create(400, 0, 0, 0), 0);
  EXPECT_EQ(g_state.world.pickups[0].respawn_time, 0);
  ASSERT_TRUE(world_pickup_pick_up(1, 0, 5000));
  EXPECT_FALSE(world_pickup_pick_up(1, 0, 5000));  // already hidden
  EXPECT_FALSE(world_pickup_visible_to(0, 1));
  // Even with a delay of 0, a pass in the same millisecond leaves the pickup hidden; it comes back
  // one millisecond later.
  world_pickups_respawn_pass(5000);
  EXPECT_TRUE(g_state.world.pickups[0].hidden);
  world_pickups_respawn_pass(5001);  // instant respawn: the next pass
  EXPECT_FALSE(g_state.world.pickups[0].hidden);
  EXPECT_TRUE(world_pickup_visible_to(0, 1));

  g_config.pickup_respawn_time = 30;
  ASSERT_EQ(world_pickup_create(400, 0, 0, 0), 1);
  EXPECT_EQ(g_state.world.pickups[1].respawn_time, 30000);
  // Across the wrap of the millisecond clock.
  const uint32_t near_wrap = 0xFFFFF000u;
  ASSERT_TRUE(world_pickup_pick_up(1, 1, near_wrap));
  world_pickups_respawn_pass(near_wrap + 29999);
  EXPECT_TRUE(g_state.world.pickups[1].hidden);
  world_pickups_respawn_pass(near_wrap + 30000);
  EXPECT_FALSE(g_state.world.pickups[1].hidden);

  g_state.world.pickups[1].one_time = 1;
  ASSERT_TRUE(world_pickup_pick_up(1, 1, 100));
  // A full hour later (3600000 ms) the pickup is still hidden, because a one-time pickup has no
  // due time at all.
  world_pickups_respawn_pass(100 + 3600000);
  EXPECT_TRUE(g_state.world.pickups[1].hidden);
}

TEST_F(Pools, PickupReportsCountOnlyFromSpawnedPlayersInThePickupsWorld) {
  add_player(0, 0);
  add_player(1, 2);
  add_player(2, 0);
  g_state.players[2].spawned = 0;
  // The last argument is the world, so this pickup is in world 2, where player 1 is the one player
  // present.
  ASSERT_EQ(world_pickup_create(400, 0, 0, 0, 2), 0);
  ASSERT_EQ(world_pickup_create(400, 0, 0, 0, 0), 1);
  ASSERT_TRUE(world_pickup_remove(1));
  // The ids are 64 bits wide because callers may pass any number. Cut down to 32 bits, 1LL << 32
  // would become 0 and hit pickup 0, so the range has to be checked before narrowing. The row that
  // succeeds comes last, since it hides the pickup.
  struct Case {
    int64_t player, pickup;
    bool counts;
  } cases[] = {
      {0, 0, false},                                                                                   // other world
      {2, 0, false},                                                                                   // not spawned
      {3, 0, false},                                                                                   // free slot
      {-1, 0, false},          {255, 0, false}, {1LL << 32, 0, false}, {1, -1, false}, {1, 1, false},  // removed
      {1, 2, false},  // above the count
      {1, (1LL << 32), false}, {1, 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(world_pickup_pick_up(c.player, c.pickup, 10), c.counts) << c.player << " " << c.pickup;
  }
}

TEST_F(Pools, WeaponPickupAmmunitionIsClamped) {
  // Zero and below become 100, and anything above 99999 becomes 99999. Values from 1 to 99999 are
  // stored unchanged.
  struct Case {
    int32_t ammo, stored;
  } cases[] = {{0, 100}, {-5, 100}, {1, 1}, {99999, 99999}, {100000, 99999}};
  for (const Case& c : cases) {
    int id = world_weapon_pickup_create(259, 5, c.ammo, 0, 0, 0);
    // Stops the test on a failed create, since the -1 it returns would index in front of the array
    // below.
    ASSERT_GE(id, 0);
    EXPECT_EQ(g_state.world.pickups[id].ammo, c.stored) << c.ammo;
    EXPECT_EQ(g_state.world.pickups[id].weapon, 5);
  }
}

TEST_F(Pools, AClientSphereReplacesThePlayersEarlierOne) {
  add_player(2);
  add_player(3);
  // The first argument picks a checkpoint (true) or a sphere (false), and the second is the owning
  // player, with -1 for a marker that belongs to the server.
  int first = world_marker_create(false, 2, 0, 0, 0, 5, 0, 128, 255, 128, 0);
  int other = world_marker_create(false, 3, 0, 0, 0, 5, 0, 128, 255, 128, 0);
  int server = world_marker_create(false, -1, 0, 0, 0, 5, 0, 128, 255, 128, 0);
  int cp = world_marker_create(true, 2, 0, 0, 0, 5, 255, 128, 20, 128, 0);
  // The player's earlier sphere is removed before a slot is searched for. That is why the new
  // sphere gets the same id although three other markers came in between.
  int second = world_marker_create(false, 2, 9, 9, 9, 5, 0, 128, 255, 128, 0);
  ASSERT_GE(second, 0);
  EXPECT_EQ(second, first);  // the freed slot is the first free one
  EXPECT_FLOAT_EQ(g_state.world.markers[second].pos.x, 9.0f);
  int spheres_of_2 = 0;
  // Goes through the whole table rather than the known ids, so a second sphere for player 2 in any
  // slot would be noticed.
  for (int i = 0; i < MAX_MARKERS; ++i) {
    const MarkerRecord& m = g_state.world.markers[i];
    spheres_of_2 += (m.present && m.client_only && !m.checkpoint && m.owner == 2) ? 1 : 0;
  }
  EXPECT_EQ(spheres_of_2, 1);
  EXPECT_TRUE(world_marker_valid(other));
  EXPECT_TRUE(world_marker_valid(server));
  EXPECT_TRUE(world_marker_valid(cp));  // client checkpoints replace nothing
  int second_cp = world_marker_create(true, 2, 0, 0, 0, 5, 255, 128, 20, 128, 0);
  EXPECT_TRUE(world_marker_valid(cp));
  EXPECT_TRUE(world_marker_valid(second_cp));
  // Client markers need an active owner 0..254.
  EXPECT_EQ(world_marker_create(false, 7, 0, 0, 0, 5, 0, 0, 0, 0, 0), -1);
  EXPECT_EQ(world_marker_create(false, 255, 0, 0, 0, 5, 0, 0, 0, 0, 0), -1);
  EXPECT_EQ(world_marker_create(false, -2, 0, 0, 0, 5, 0, 0, 0, 0, 0), -1);
  EXPECT_EQ(world_marker_create(false, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0), -1);  // radius must be > 0
}

TEST_F(Pools, PresenceCheckTracksSpheresAndCheckpointCylinders) {
  add_player(0, 0, {0, 0, 0});
  int sphere = world_marker_create(false, -1, 0, 0, 0, 2, 0, 0, 0, 0, 0);
  int cp = world_marker_create(true, -1, 0, 0, 0, 2, 0, 0, 0, 0, 0);
  // Same place and radius as the sphere, but in world 1. The player is in world 0 and must never
  // count as inside.
  int other_world = world_marker_create(false, -1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 1);
  // The sphere measures in three dimensions: (1.5, 0, 1.5) is about 2.12 away, outside the radius
  // of 2. The checkpoint compares 1.5 sideways and takes height on its own, from 3 below to 4
  // above, both ends included.
  struct Case {
    WorldVec3 pos;
    bool in_sphere, in_checkpoint;
  } cases[] = {
      {{0, 0, 0}, true, true},      {{2, 0, 0}, true, true},       {{1.5f, 0, 1.5f}, false, true},
      {{0, 0, -3}, false, true},    {{0, 0, -3.1f}, false, false}, {{0, 0, 4}, false, true},
      {{0, 0, 4.1f}, false, false}, {{2.1f, 0, 0}, false, false},
  };
  uint32_t now = 1000;
  for (const Case& c : cases) {
    g_state.players[0].pos = c.pos;
    world_markers_presence_pass(now);
    EXPECT_EQ(world_player_in_marker(0, sphere), c.in_sphere) << c.pos.x << "," << c.pos.z;
    EXPECT_EQ(world_player_in_marker(0, cp), c.in_checkpoint) << c.pos.x << "," << c.pos.z;
    EXPECT_FALSE(world_player_in_marker(0, other_world));
    // Steps by the full 100 ms the check needs between two runs; with less, a row would be judged
    // by the result of the row before it.
    now += 100;
  }
  // At most one check per 100 ms.
  g_state.players[0].pos = {0, 0, 0};
  world_markers_presence_pass(now);
  ASSERT_TRUE(world_player_in_marker(0, sphere));
  g_state.players[0].pos = {50, 0, 0};
  // 99 ms after the last run the pass is skipped. The player still counts as inside although the
  // stored position is already 50 units away.
  world_markers_presence_pass(now + 99);
  EXPECT_TRUE(world_player_in_marker(0, sphere));
  world_markers_presence_pass(now + 100);
  EXPECT_FALSE(world_player_in_marker(0, sphere));
  // A player in a vehicle is where the vehicle is.
  ASSERT_EQ(world_vehicle_create(90, 0, 0, 0, 0, 1, 1), 0);
  // The player's own position stays at (50, 0, 0), so being inside can come from the vehicle's
  // position alone.
  g_state.players[0].vehicle = 0;
  world_markers_presence_pass(now + 200);
  EXPECT_TRUE(world_player_in_marker(0, sphere));
}

TEST_F(Pools, NewMarkerStartsWithNobodyInside) {
  add_player(0);
  int m = world_marker_create(false, -1, 0, 0, 0, 5, 0, 0, 0, 0, 0);
  world_markers_presence_pass(1000);
  ASSERT_TRUE(world_player_in_marker(0, m));
  ASSERT_TRUE(world_marker_remove(m));
  // The slot is taken again by a marker 100 units away. The old "inside" result must be gone
  // before any pass has run, or the player would seem to stand in a marker never reached.
  EXPECT_EQ(world_marker_create(false, -1, 100, 0, 0, 5, 0, 0, 0, 0, 0), m);
  EXPECT_FALSE(world_player_in_marker(0, m));
}

TEST_F(Pools, GangZonePresenceCountsOnlyShownZones) {
  // The height of 100 does not matter, as a zone is a flat rectangle in x and y.
  add_player(0, 0, {5, 5, 100});
  int z = world_gangzone_create(0, 0, 10, 10);
  ASSERT_EQ(z, 0);
  world_markers_presence_pass(1000);
  // The per-player zone state is made on demand: false just looks it up, true creates it. The pass
  // above has not created it for a player who has been shown no zone.
  EXPECT_EQ(world_gangzone_state(0, false), nullptr);
  PlayerGangZoneState* s = world_gangzone_state(0, true);
  ASSERT_NE(s, nullptr);
  // Sets the flag directly. Without it the pass would not count the player as inside, even though
  // the position fits.
  s->state[z] |= GANGZONE_SHOWN;
  EXPECT_TRUE(world_gangzone_visible_to(z, 0));
  EXPECT_FALSE(world_gangzone_visible_to(z, 1));
  world_markers_presence_pass(1100);
  EXPECT_TRUE(s->state[z] & GANGZONE_INSIDE);
  g_state.players[0].pos = {10, 0, 0};  // bounds included
  world_markers_presence_pass(1200);
  EXPECT_TRUE(s->state[z] & GANGZONE_INSIDE);
  ASSERT_TRUE(world_gangzone_remove(z));
  world_markers_presence_pass(1300);
  // The next pass takes the inside flag away from a removed zone, although the player has not
  // moved.
  EXPECT_FALSE(s->state[z] & GANGZONE_INSIDE);
  EXPECT_FALSE(world_gangzone_visible_to(z, 0));
}

TEST_F(Pools, VisibilityByWorldOwnerAndState) {
  add_player(0, 0);
  add_player(2, 0);
  add_player(3, 3);
  int v = world_vehicle_create(90, 0, 0, 0, 0, 1, 1, 3);
  int o = world_object_create(1000, 0, 0, 0, 0, 0);
  int k = world_pickup_create(400, 0, 0, 0, 0);
  int own = world_marker_create(false, 2, 0, 0, 0, 5, 0, 0, 0, 0, 0);
  int b = world_blip_create(2, 1, 0, 0, 0, -1);
  int sb = world_blip_create(-1, 1, 0, 0, 0, -1, 3);
  // The visibility checks share the signature (id, player), so one table can hold them all. The
  // last rows pass ids and viewers outside the valid range, which must give false rather than read
  // outside a pool.
  struct Case {
    const char* what;
    bool (*visible)(int, int);
    int id, player;
    bool want;
  } cases[] = {
      {"vehicle, other world", world_vehicle_visible_to, v, 0, false},
      {"vehicle, same world", world_vehicle_visible_to, v, 3, true},
      {"object", world_object_visible_to, o, 0, true},
      {"object, other world", world_object_visible_to, o, 3, false},
      {"pickup", world_pickup_visible_to, k, 2, true},
      {"client sphere, owner", world_marker_visible_to, own, 2, true},
      {"client sphere, other player", world_marker_visible_to, own, 0, false},
      {"client blip, owner", world_blip_visible_to, b, 2, true},
      {"client blip, other player", world_blip_visible_to, b, 0, false},
      {"server blip, world 3", world_blip_visible_to, sb, 3, true},
      {"server blip, world 0", world_blip_visible_to, sb, 0, false},
      {"negative player", world_object_visible_to, o, -1, false},
      {"npc viewer", world_object_visible_to, o, 255, false},
      {"negative id", world_object_visible_to, -1, 0, false},
      {"id past the count", world_object_visible_to, 5, 0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.visible(c.id, c.player), c.want) << c.what;
  // Picking up hides the pickup for the very player who could see it in the table above.
  ASSERT_TRUE(world_pickup_pick_up(2, k, 1));
  EXPECT_FALSE(world_pickup_visible_to(k, 2));
}

TEST_F(Pools, FullBlipPoolMakesRoomForAPlayersOwnBlip) {
  add_player(1);
  add_player(2);
  int first_own = -1;
  for (int i = 0; i < MAX_BLIPS; ++i) {
    // Two of the blips belong to player 1, at 10 and 20, and the rest to the server. With two
    // candidates the test can tell which one is given up.
    int owner = (i == 10 || i == 20) ? 1 : -1;
    int id = world_blip_create(owner, 1, static_cast<float>(i), 0, 0, -1);
    ASSERT_EQ(id, i);
    if (owner == 1 && first_own < 0) first_own = id;
  }
  // A server blip finds no room in a full pool, and nobody's own blip is given up for it.
  EXPECT_EQ(world_blip_create(-1, 1, 0, 0, 0, -1), -1);
  EXPECT_EQ(world_blip_create(2, 1, 0, 0, 0, -1), -1);  // player 2 has none to give up
  // The first of the player's own blips, slot 10, is replaced in place, so the new blip has the
  // same id with icon 5.
  EXPECT_EQ(world_blip_create(1, 5, 7, 7, 7, -1), first_own);
  EXPECT_EQ(g_state.world.blips[first_own].icon, 5);
  EXPECT_EQ(g_state.world.blips[first_own].owner, 1);
  EXPECT_FLOAT_EQ(g_state.world.blips[first_own].size, 1.0f);
}

TEST_F(Pools, LeavingPlayerTakesItsClientMarkersAndBlips) {
  add_player(5);
  int m = world_marker_create(false, 5, 0, 0, 0, 5, 0, 0, 0, 0, 0);
  int b = world_blip_create(5, 1, 0, 0, 0, -1);
  int shared = world_blip_create(-1, 1, 0, 0, 0, -1);
  // This owner is the script folder, kept in marker_owner, and has nothing to do with the owning
  // player 5 in the marker itself. It must go back to -1 when the marker goes.
  world_marker_set_owner(m, 2);
  ASSERT_TRUE(world_player_release(5));
  EXPECT_FALSE(world_marker_valid(m));
  EXPECT_FALSE(world_blip_valid(b));
  EXPECT_TRUE(world_blip_valid(shared));
  EXPECT_EQ(g_state.world.marker_owner[m], -1);
  EXPECT_FALSE(world_player_valid(5));
  // The slot is already free, so a second release reports false.
  EXPECT_FALSE(world_player_release(5));
}

TEST_F(Pools, PlayerSlotRules) {
  for (int i = 0; i < 3; ++i) add_player(i);
  // The argument is the number of slots to search: 3 covers slots 0 to 2, all taken, while 10
  // reaches the free slot 3.
  EXPECT_EQ(world_player_slot_find_free(3), -1);
  EXPECT_EQ(world_player_slot_find_free(10), 3);
  // Bots are placed from 254 downwards, away from players, who fill up from 0. The argument is the
  // lowest slot allowed, so with 255 nothing is left and the result is -1.
  EXPECT_EQ(world_bot_slot_find_free(10), 254);
  ASSERT_TRUE(world_player_take(254));
  EXPECT_EQ(world_bot_slot_find_free(10), 253);
  EXPECT_EQ(world_bot_slot_find_free(255), -1);
  EXPECT_EQ(world_npc_slot_find_free(), 255);
  ASSERT_TRUE(world_player_take(255));
  // NPC slots begin at 255 and carry a number of their own that starts at 0 there.
  EXPECT_TRUE(g_state.players[255].is_npc);
  EXPECT_EQ(g_state.players[255].npc_number, 0);
  EXPECT_EQ(world_npc_slot_find_free(), 256);
  EXPECT_FALSE(world_player_take(-1));
  EXPECT_FALSE(world_player_take(MAX_PLAYER_SLOTS));
  const PlayerRecord& p = g_state.players[0];
  // 0 is a real vehicle id, so a fresh player needs -1 to mean "in no vehicle".
  EXPECT_EQ(p.vehicle, -1);
  EXPECT_EQ(p.clip_weapon, -1);
  EXPECT_EQ(p.clip_ammo, 0);
  // The NPC in slot 255 is taken but does not count as an active player.
  EXPECT_EQ(world_player_count_active(), 4);  // 0, 1, 2 and the bot slot 254
}

TEST_F(Pools, FirstSoundGetsHandleOne) {
  EXPECT_EQ(world_sound_create("a.mp3"), 1);
  EXPECT_EQ(world_sound_create("b.mp3"), 2);
  // Handles are used directly as indexes and slot 0 is never given out, so the first sound lies at
  // index 1.
  EXPECT_EQ(g_state.world.sounds[1].volume, 100);
  EXPECT_STRNE(g_state.world.sounds[1].alias, g_state.world.sounds[2].alias);
  ASSERT_TRUE(world_sound_remove(1));
  EXPECT_EQ(world_sound_create("c.mp3"), 1);
  EXPECT_STRNE(g_state.world.sounds[1].alias, "SVRSND0");  // aliases are never reused
  EXPECT_FALSE(world_sound_valid(0));
  // Handles run from 1 to MAX_SOUND_SLOTS - 1, one fewer than there are slots, and the create
  // after the last one fails.
  for (int h = 3; h < MAX_SOUND_SLOTS; ++h) ASSERT_EQ(world_sound_create("x"), h);
  EXPECT_EQ(world_sound_create("x"), -1);
}

TEST_F(Pools, WorldResetWipesPoolsOwnersAndTables) {
  ASSERT_EQ(world_vehicle_create(90, 0, 0, 0, 0, 1, 1), 0);
  ASSERT_EQ(world_object_create(1, 0, 0, 0, 0), 0);
  world_object_set_owner(0, 4);
  world_colour_add(1, 2, 3, 4);
  world_weapon_data_set(2, 1, 30.0);
  ASSERT_TRUE(world_player_take(256));
  world_state_reset_world();
  EXPECT_EQ(g_state.world.vehicle_count, 0);
  EXPECT_EQ(g_state.world.object_count, 0);
  EXPECT_EQ(g_state.world.colour_count, 0);
  // Owner tables have to be filled with -1, since 0 could not be told from a real folder number.
  // The last vehicle slot is checked as well, to show that the whole table is covered.
  EXPECT_EQ(g_state.world.object_owner[0], -1);
  EXPECT_EQ(g_state.world.vehicle_owner[MAX_VEHICLES - 1], -1);
  EXPECT_FALSE(g_state.world.weapons.any_set);
  EXPECT_FALSE(world_player_valid(256));
  // Id 0 comes back although a removed vehicle's slot normally stays blocked: the reset also
  // clears the count.
  EXPECT_EQ(world_vehicle_create(90, 0, 0, 0, 0, 1, 1), 0);
}

TEST_F(Pools, OwnersFollowTheEntityAndFolderUnloadMarksSlots) {
  ASSERT_EQ(world_object_create(1, 0, 0, 0, 0), 0);
  ASSERT_EQ(world_object_create(1, 0, 0, 0, 0), 1);
  ASSERT_EQ(world_pickup_create(1, 0, 0, 0), 0);
  int m = world_marker_create(false, -1, 0, 0, 0, 1, 0, 0, 0, 0, 0);
  world_object_set_owner(1, 7);
  world_pickup_set_owner(0, 7);
  world_marker_set_owner(m, 7);
  EXPECT_EQ(world_object_owner(1), 7);
  script_folder_remove_entities(7);
  // Object 0 was never given to folder 7, so the unload must leave it alone.
  EXPECT_TRUE(world_object_valid(0));
  EXPECT_FALSE(world_object_valid(1));
  EXPECT_FALSE(world_pickup_valid(0));
  EXPECT_FALSE(world_marker_valid(m));
  // The unload sets the reuse mark, and the create that takes the slot clears it, so a later plain
  // removal does not find an old mark.
  EXPECT_EQ(g_state.world.object_reuse[1], 1);
  EXPECT_EQ(world_object_owner(1), -1);
  EXPECT_EQ(world_object_create(1, 0, 0, 0, 0), 1);
  EXPECT_EQ(g_state.world.object_reuse[1], 0);
}

TEST_F(Pools, OutOfRangeIdsNeverIndexAPool) {
  // Cut down to 32 bits, 1LL << 32 would be 0, the id of the vehicle and the object created below,
  // and a wrong lookup would then find them. The MAX values are one past the end of their own
  // pools.
  const int64_t ids[] = {-1, -4096, INT32_MIN, 1LL << 32, (1LL << 32) + 5, MAX_VEHICLES, MAX_OBJECTS, MAX_MARKERS};
  ASSERT_EQ(world_vehicle_create(90, 0, 0, 0, 0, 1, 1), 0);
  ASSERT_EQ(world_object_create(1, 0, 0, 0, 0), 0);
  for (int64_t id : ids) {
    EXPECT_EQ(world_vehicle_get(id), nullptr) << id;
    EXPECT_FALSE(world_vehicle_remove(id)) << id;
    EXPECT_FALSE(world_vehicle_wreck(id, 1)) << id;
    EXPECT_FALSE(world_vehicle_respawn(id)) << id;
    EXPECT_EQ(world_object_get(id), nullptr) << id;
    EXPECT_FALSE(world_object_remove(id)) << id;
    EXPECT_EQ(world_pickup_get(id), nullptr) << id;
    EXPECT_EQ(world_marker_get(id), nullptr) << id;
    EXPECT_EQ(world_blip_get(id), nullptr) << id;
    EXPECT_EQ(world_gangzone_get(id), nullptr) << id;
    EXPECT_EQ(world_gangzone_state(id, true), nullptr) << id;
    EXPECT_EQ(world_sound_get(id), nullptr) << id;
    EXPECT_EQ(world_spawn_class_get(id), nullptr) << id;
    EXPECT_EQ(world_colour_rgba(id), -1) << id;
    EXPECT_FALSE(world_player_id_in_range(id)) << id;
    // Returns nothing to check; the call must simply not write outside the owner table.
    world_vehicle_set_owner(id, 1);
  }
}

// Player 0 is in the old world, player 1 in the new one and player 2 in neither, so the three see
// the three possible outcomes of a move.
TEST_F(Pools, EntityMovedToAnotherWorldIsDeletedThereAndCreatedHere) {
  add_player(0, 0);
  add_player(1, 3);
  add_player(2, 5);
  struct Kind {
    const char* what;
    int (*create)();
    bool (*set_world)(int64_t, int32_t);
    uint8_t deleted, created;
  } kinds[] = {
      {"vehicle", [] { return world_vehicle_create(90, 0, 0, 0, 0, 1, 1); }, world_vehicle_set_world,
       ID_VEHICLE_REMOVED, ID_VEHICLE_CREATED},
      {"object", [] { return world_object_create(1000, 0, 0, 0, 0); }, world_object_set_world, ID_OBJECT_REMOVED,
       ID_OBJECT_CREATED},
      {"pickup", [] { return world_pickup_create(400, 0, 0, 0); }, world_pickup_set_world, ID_PICKUP_HIDE,
       ID_PICKUP_SHOW},
      {"sphere", [] { return world_marker_create(false, -1, 0, 0, 0, 5, 0, 0, 0, 0, 0); }, world_marker_set_world,
       ID_MARKER_REMOVED, ID_MARKER_SHOW},
      {"checkpoint", [] { return world_marker_create(true, -1, 0, 0, 0, 5, 0, 0, 0, 0, 0); }, world_marker_set_world,
       ID_MARKER_REMOVED, ID_MARKER_SHOW},
      {"blip", [] { return world_blip_create(-1, 1, 0, 0, 0, -1); }, world_blip_set_world, ID_BLIP_REMOVED,
       ID_BLIP_SHOW},
  };
  for (const Kind& k : kinds) {
    int id = k.create();
    ASSERT_GE(id, 0) << k.what;
    // Set up after the create, so the messages about the new entity itself are not among those
    // checked.
    SendCapture sent;
    ASSERT_TRUE(k.set_world(id, 3)) << k.what;
    std::vector<uint8_t> to_old = sent.ids_to(0), to_new = sent.ids_to(1);
    ASSERT_FALSE(to_old.empty()) << k.what;
    // The old world gets the removal message and nothing else. For the new world just the first
    // message is fixed, since more may follow it for some kinds.
    EXPECT_EQ(to_old, std::vector<uint8_t>{k.deleted}) << k.what;
    ASSERT_FALSE(to_new.empty()) << k.what;
    EXPECT_EQ(to_new[0], k.created) << k.what;
    EXPECT_TRUE(sent.to(2).empty()) << k.what;  // neither world is his
    // The same world again changes nothing; a negative world means 0.
    sent.clear();
    EXPECT_TRUE(k.set_world(id, 3)) << k.what;
    EXPECT_TRUE(sent.messages.empty()) << k.what;
    // The entity goes from world 3 back to 0, so the two players swap roles.
    ASSERT_TRUE(k.set_world(id, -7)) << k.what;
    EXPECT_EQ(sent.ids_to(1), std::vector<uint8_t>{k.deleted}) << k.what;
    EXPECT_FALSE(sent.ids_to(0).empty()) << k.what;
    EXPECT_EQ(sent.ids_to(0)[0], k.created) << k.what;
  }
  EXPECT_EQ(g_state.world.vehicles[0].world, 0);
  EXPECT_FALSE(world_object_set_world(-1, 3));
  EXPECT_FALSE(world_vehicle_set_world(1LL << 32, 3));
  EXPECT_FALSE(world_blip_set_world(MAX_BLIPS, 3));
}

TEST_F(Pools, HiddenPickupMovedToAnotherWorldWaitsForItsRespawn) {
  add_player(0, 0);
  add_player(1, 3);
  ASSERT_EQ(world_pickup_create(400, 0, 0, 0), 0);
  ASSERT_TRUE(world_pickup_pick_up(0, 0, 1000));
  // The capture starts after the pick-up, whose own messages would otherwise be mixed in.
  SendCapture sent;
  ASSERT_TRUE(world_pickup_set_world(0, 3));
  // The new world must not be told about a pickup that is hidden there as well. Its players first
  // hear of it from the respawn pass.
  EXPECT_TRUE(sent.to(1).empty());
  EXPECT_EQ(g_state.world.pickups[0].world, 3);
  world_pickups_respawn_pass(1000 + 30000);
  // Avoids reading the first element of an empty list when no message was sent, so the test fails
  // normally instead of crashing.
  EXPECT_EQ(sent.ids_to(1).empty() ? 0 : sent.ids_to(1)[0], ID_PICKUP_SHOW);
  ASSERT_TRUE(world_pickup_remove(0));
  EXPECT_FALSE(world_pickup_set_world(0, 0));
}
