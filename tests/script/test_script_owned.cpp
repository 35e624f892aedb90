// What a script folder owns: the slot a creation returns gets the folder's
// owner number, also when the creation reused a slot already in use, and
// unloading the folder marks every slot it created for reuse.
#include <gtest/gtest.h>

#include "script/script_bind.h"
#include "script/script_entities.h"
#include "script/script_folders.h"
#include "script/script_host.h"
#include "script/script_owned.h"
#include "script/script_vm.h"
#include "script_test_util.h"
#include "session/net_sync.h"
#include "world/world_state.h"

namespace {

// Client-only creations as the world item family makes them: the player's
// new client sphere replaces his earlier one, a client blip takes the place
// of his first one when the pool is full.
SQInteger sq_TestClientSphere(HSQUIRRELVM v) {
  int id = world_marker_create(false, 0, 1, 2, 3, 5, 255, 0, 0, 255, 0);
  if (id < 0) return 0;
  script_push_entity(v, SCRIPT_CLASS_SPHERE.name, id);
  return 1;
}
SQInteger sq_TestClientBlip(HSQUIRRELVM v) {
  int id = world_blip_create(0, 1, 0, 0, 0, -1);
  if (id < 0) return 0;
  script_push_entity(v, SCRIPT_CLASS_BLIP.name, id);
  return 1;
}
const ScriptFunctionEntry OWNED_TEST_FUNCTIONS[] = {
    SCRIPT_FN_OWNED(TestClientSphere, SCRIPT_POOL_MARKER),
    SCRIPT_FN_OWNED(TestClientBlip, SCRIPT_POOL_BLIP),
};

class ScriptOwned : public ScriptHostTest {
 protected:
  void SetUp() override {
    ScriptHostTest::SetUp();
    script_functions_register(script_vm(), OWNED_TEST_FUNCTIONS, SCRIPT_COUNT(OWNED_TEST_FUNCTIONS));
    ASSERT_TRUE(world_player_take(0));
    owner_ = script_owner_number("t");
  }
  int16_t owner_ = 0;
};

TEST_F(ScriptOwned, AReplacedClientSphereBelongsToTheFolderThatMadeIt) {
  int first = world_marker_create(false, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0);  // made outside any folder
  ASSERT_GE(first, 0);
  EXPECT_EQ(run("print(TestClientSphere().ID);"), std::to_string(first) + "\n");
  EXPECT_EQ(world_marker_owner(first), owner_);
  EXPECT_EQ(script_folder_remove_entities(owner_), 1);
  EXPECT_FALSE(world_marker_valid(first));
}

TEST_F(ScriptOwned, AClientBlipInAFullPoolBelongsToTheFolderThatMadeIt) {
  int own = world_blip_create(0, 1, 0, 0, 0, -1);
  ASSERT_GE(own, 0);
  while (world_blip_create(-1, 1, 0, 0, 0, -1) >= 0) {
  }
  EXPECT_EQ(run("print(TestClientBlip().ID);"), std::to_string(own) + "\n");
  EXPECT_EQ(world_blip_owner(own), owner_);
  EXPECT_EQ(script_folder_remove_entities(owner_), 1);
  EXPECT_FALSE(world_blip_valid(own));
}

TEST_F(ScriptOwned, SlotsAFolderCreatedAndRemovedItselfBecomeReusable) {
  EXPECT_EQ(run("print(CreateVehicle(90, 0, 0, 0, 0).ID, CreateVehicle(91, 50, 0, 0, 0).ID);"), "0 1\n");
  ASSERT_TRUE(world_vehicle_remove(0));  // the folder's own removal
  EXPECT_EQ(g_state.world.vehicle_owner[0], owner_);
  EXPECT_EQ(script_folder_remove_entities(owner_), 1);  // only vehicle 1 still existed
  EXPECT_EQ(g_state.world.vehicle_reuse[0], 1);
  EXPECT_EQ(g_state.world.vehicle_reuse[1], 1);
  EXPECT_EQ(g_state.world.vehicle_owner[0], -1);
  EXPECT_EQ(world_vehicle_create(92, 0, 0, 0, 0, 1, 1), 0);
  EXPECT_EQ(world_vehicle_create(92, 90, 0, 0, 0, 1, 1), 1);
  EXPECT_EQ(world_vehicle_owner(0), -1) << "a create outside any folder takes the slot unowned";
}

// The health hold lives in the vehicle record: a slot taken again starts
// without the hold of the vehicle before.
TEST_F(ScriptOwned, AReusedVehicleSlotStartsWithoutAHealthHold) {
  EXPECT_EQ(run("print(CreateVehicle(90, 0, 0, 0, 0).ID);"), "0\n");
  net_sync_vehicle_health_hold_set(0, true);
  ASSERT_TRUE(net_sync_vehicle_health_hold(0));
  EXPECT_EQ(script_folder_remove_entities(owner_), 1);
  EXPECT_FALSE(net_sync_vehicle_health_hold(0));
  ASSERT_EQ(world_vehicle_create(92, 0, 0, 0, 0, 1, 1), 0);
  EXPECT_FALSE(net_sync_vehicle_health_hold(0));
}

TEST_F(ScriptOwned, CreationsOutsideAFolderOwnNothing) {
  HSQUIRRELVM v = script_vm();
  const char* src = "CreateVehicle(90, 0, 0, 0, 0);";
  SQInteger top = sq_gettop(v);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src, static_cast<SQInteger>(strlen(src)), "console", SQTrue)));
  sq_pushroottable(v);
  capture();
  sq_call(v, 1, SQFalse, SQTrue);
  finish();
  sq_settop(v, top);
  EXPECT_TRUE(world_vehicle_valid(0));
  EXPECT_EQ(world_vehicle_owner(0), -1);
}

}  // namespace
