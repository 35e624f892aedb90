// The present counts of the vehicle and object pools (what every vehicle
// and object item record carries) follow creates, removes, slot reuse, the
// world file and the reset of the world, without recounting the pool.
#include <gtest/gtest.h>

#include "world/world_setup.h"
#include "world/world_state.h"
#include "world_test_util.h"

namespace {

// What a recount of the pool finds: the reference the kept counts must match.
int vehicles_recounted() {
  int n = 0;
  for (int i = 0; i < g_state.world.vehicle_count; ++i) n += g_state.world.vehicles[i].removed ? 0 : 1;
  return n;
}
int objects_recounted() {
  int n = 0;
  for (int i = 0; i < g_state.world.object_count; ++i) n += g_state.world.objects[i].removed ? 0 : 1;
  return n;
}

using PresentCounts = WorldTest;

TEST_F(PresentCounts, VehiclesFollowCreateRemoveAndReuse) {
  for (int i = 0; i < 5; ++i) ASSERT_EQ(world_vehicle_create(VEHICLE_MODEL_FIRST, 10.0f * i, 0, 0, 0, 1, 1), i);
  EXPECT_EQ(world_vehicle_count_present(), 5);
  ASSERT_TRUE(world_vehicle_remove(1));
  ASSERT_TRUE(world_vehicle_remove(3));
  EXPECT_FALSE(world_vehicle_remove(3));  // twice is not two removes
  EXPECT_FALSE(world_vehicle_remove(99));
  EXPECT_EQ(world_vehicle_count_present(), 3);
  // A removed slot marked for reuse (its folder unloaded) is taken again.
  g_state.world.vehicle_reuse[1] = 1;
  ASSERT_EQ(world_vehicle_create(VEHICLE_MODEL_FIRST, 100, 0, 0, 0, 1, 1), 1);
  EXPECT_EQ(world_vehicle_count_present(), 4);
  EXPECT_EQ(world_vehicle_count_present(), vehicles_recounted());
  world_state_reset_world();
  EXPECT_EQ(world_vehicle_count_present(), 0);
}

TEST_F(PresentCounts, ObjectsFollowCreateRemoveAndReuse) {
  for (int i = 0; i < 4; ++i) ASSERT_EQ(world_object_create(1000, 0, 0, 0, 0), i);
  ASSERT_TRUE(world_object_remove(2));
  EXPECT_FALSE(world_object_remove(2));
  EXPECT_EQ(world_object_count_present(), 3);
  // A removed object's slot is taken by the next create at once.
  ASSERT_EQ(world_object_create(1001, 0, 0, 0, 0), 2);
  EXPECT_EQ(world_object_count_present(), 4);
  ASSERT_EQ(world_object_create(1002, 0, 0, 0, 0), 4);
  EXPECT_EQ(world_object_count_present(), 5);
  EXPECT_EQ(world_object_count_present(), objects_recounted());
  world_state_reset_world();
  EXPECT_EQ(world_object_count_present(), 0);
}

using PresentCountsFile = WorldFolderTest;

TEST_F(PresentCountsFile, TheWorldFileCountsItsVehiclesAndObjects) {
  write("QM/content.xml",
        "<content>\n"
        "  <vehicle model=\"100\" x=\"1\" y=\"2\" z=\"3\" angle=\"45\" col1=\"4\" col2=\"5\"/>\n"
        "  <vehicle model=\"100\" x=\"1\" y=\"2\" z=\"3\" angle=\"45\" col1=\"4\" col2=\"5\"/>\n"
        "  <object model=\"1000\" x=\"1\" y=\"2\" z=\"3\"/>\n"
        "</content>\n");
  testing::internal::CaptureStdout();
  world_content_load();
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(g_state.world.vehicle_count, 2);
  EXPECT_EQ(world_vehicle_count_present(), 2);
  EXPECT_EQ(world_object_count_present(), 1);
  // Scripts add to what the file made.
  world_vehicle_create(VEHICLE_MODEL_FIRST, 500, 500, 0, 0, 1, 1);
  world_vehicle_remove(0);
  EXPECT_EQ(world_vehicle_count_present(), 2);
  EXPECT_EQ(world_vehicle_count_present(), vehicles_recounted());
}

}  // namespace
