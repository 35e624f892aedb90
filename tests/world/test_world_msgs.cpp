// World messages: recipients by virtual world and ownership, the state
// repeated with a vehicle, and the layouts against hand-written bytes.
#include <gtest/gtest.h>

#include <vector>

#include "session/net_items.h"
#include "session/net_messages.h"
#include "test_world_msgs_capture.h"

namespace {

// Alice (0) and Carol (2) are in world 0 and Bob (1) in world 3. A message for world 0 is
// therefore captured twice, one for world 3 once and one for everybody three times, which is where
// the counts in the tests come from.
class WorldMsgsTest : public ::testing::Test {
 protected:
  // The world lives in the global g_state and outlasts a single test, so it is reset before the
  // players are added.
  void SetUp() override {
    test_world_reset();
    test_player_add(0, "Alice", 0);
    test_player_add(1, "Bob", 3);
    test_player_add(2, "Carol", 0);
    // A bot in world 0 has no connection and receives nothing.
    test_player_add(250, "Bot", 0)->is_bot = 1;
  }
  SendCapture capture;
};

TEST_F(WorldMsgsTest, CreatedVehicleGoesToItsWorldOnly) {
  ASSERT_EQ(world_vehicle_create(130, 1.0f, 2.0f, 3.0f, 0.0f, 5, 6), 0);
  auto created = capture.with_id(ID_VEHICLE_CREATED);
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[0].player, 0);
  EXPECT_EQ(created[1].player, 2);
  // Numbers travel with the lowest byte first: 130 is 0x82 followed by three zeros, 1.0 is
  // 0x3F800000 and ends in 0x80, 0x3F, and 1000.0 is 0x447A0000. The whole record is 36 bytes.
  const std::vector<uint8_t> expected = {
      0x00, 0x00, 0x00, 0x00,                          // vehicle id
      0x82, 0x00, 0x00, 0x00,                          // model 130
      0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40,  // x 1, y 2
      0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x00, 0x00,  // z 3, angle 0
      0x05, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00,  // colours
      0x00, 0x00, 0x7A, 0x44,                          // health 1000
  };
  EXPECT_EQ(created[0].payload, expected);
  // A fresh vehicle has nothing else to repeat.
  EXPECT_EQ(capture.messages.size(), 2u);
}

// Stands in for the connection check and refuses player 2 only, who would otherwise hear both
// messages of the test below.
bool accepted_all_but_carol(int32_t player) { return player != 2; }

TEST_F(WorldMsgsTest, ConnectionsNotYetAcceptedHearNothing) {
  net_out_set_accepted_check(accepted_all_but_carol);
  ASSERT_EQ(world_vehicle_create(130, 0, 0, 0, 0, 1, 1), 0);
  net_player_send_weapon(0, 1, 1);
  // The check is global, so it is taken out before the assertions and cannot filter the messages
  // of later tests.
  net_out_set_accepted_check(nullptr);
  for (const CapturedMessage& m : capture.messages) EXPECT_NE(m.player, 2) << int(m.id);
  // Without the check the vehicle would reach Alice and Carol and the weapon all three. Leaving
  // Carol out gives 1 and 2.
  EXPECT_EQ(capture.with_id(ID_VEHICLE_CREATED).size(), 1u);
  EXPECT_EQ(capture.with_id(ID_PLAYER_WEAPON).size(), 2u);
}

// Who is told depends on each player's own zone state, which the test sets by hand in place of
// showing the zones.
TEST_F(WorldMsgsTest, RemovedGangZoneIsHiddenWhereItWasShown) {
  int zone = world_gangzone_create(0, 0, 10, 10);
  ASSERT_EQ(zone, 0);
  ASSERT_EQ(world_gangzone_create(0, 0, 5, 5), 1);
  world_gangzone_state(0, true)->state[zone] = GANGZONE_SHOWN;
  // The flashing bit next to the shown bit must not keep Carol from being told, and both bits have
  // to be gone afterwards.
  world_gangzone_state(2, true)->state[zone] = GANGZONE_SHOWN | GANGZONE_FLASHING;
  world_gangzone_state(1, true)->state[1] = GANGZONE_SHOWN;  // another zone
  capture.clear();
  ASSERT_TRUE(world_gangzone_remove(zone));
  auto hidden = capture.with_id(ID_GANG_ZONES);
  ASSERT_EQ(hidden.size(), 2u);
  EXPECT_EQ(hidden[0].player, 0);
  EXPECT_EQ(hidden[1].player, 2);
  const std::vector<uint8_t> expected = {0x02, 0x00, 0x00};  // hide, zone 0
  EXPECT_EQ(hidden[0].payload, expected);
  // The state is indexed by zone slot, so bits left behind would apply to whatever zone takes slot
  // 0 later. Bob's bit for zone 1 has to survive.
  EXPECT_EQ(world_gangzone_state(0, false)->state[zone], 0);
  EXPECT_EQ(world_gangzone_state(2, false)->state[zone], 0);
  EXPECT_EQ(world_gangzone_state(1, false)->state[1], GANGZONE_SHOWN);
}

TEST_F(WorldMsgsTest, RemovedVehicleIsToldToItsWorld) {
  // The last argument is the world, so Bob is the only one to hear of the removal.
  ASSERT_EQ(world_vehicle_create(130, 0, 0, 0, 0, 1, 1, 3), 0);
  capture.clear();
  ASSERT_TRUE(world_vehicle_remove(0));
  ASSERT_EQ(capture.messages.size(), 1u);
  EXPECT_EQ(capture.messages[0].player, 1);
  EXPECT_EQ(capture.messages[0].id, ID_VEHICLE_REMOVED);
  EXPECT_EQ(capture.messages[0].payload, Bytes().i32(0).b);
}

// Sets one field for each kind of detail, so that a single call sends the full sequence and a
// detail that is missing, doubled or out of place shows up.
TEST_F(WorldMsgsTest, VehicleDetailsFollowTheClientOrder) {
  ASSERT_EQ(world_vehicle_create(130, 0, 0, 0, 0, 1, 1), 0);
  // Writing straight into the record sends nothing by itself; the messages checked here come from
  // net_vehicle_send_details.
  VehicleRecord& v = g_state.world.vehicles[0];
  v.light_state = LIGHTSTATE_ON;
  v.handling_set[3] = 1;
  v.handling_value[3] = 2.0f;
  v.alpha_set = 1;
  v.alpha = 100;
  v.no_flip_burn = 1;
  v.alarm = 1;
  v.locked = 1;
  v.lock_mode = 0;
  v.radio = 4;
  v.burstable_tyres = 2;
  v.hydraulics = 1;
  v.transmission_type = 1;
  v.wheel_flat = 0x01;
  v.immune = 1;
  // The angle is kept outside the vehicle record and has to be stored through its own function.
  net_vehicle_angle_store(0, 0.5f, 0.25f);
  capture.clear();
  net_vehicle_send_details(0, 2);
  const std::vector<uint8_t> order = {ID_VEHICLE_ENGINE,    ID_VEHICLE_LIGHTS,   ID_VEHICLE_ANGLE, ID_VEHICLE_HANDLING,
                                      ID_VEHICLE_ALPHA,     ID_VEHICLE_FLAGS,    ID_VEHICLE_ALARM, ID_VEHICLE_LOCK,
                                      ID_VEHICLE_RADIO,     ID_BURSTABLE_TYRES,  ID_HYDRAULICS,    ID_TRANSMISSION,
                                      ID_WHEEL_STATE,       ID_IMMUNITY};
  // The engine message leads although the test sets no engine field: it is part of the details
  // even for an untouched vehicle. The indexes into sent below are positions in this list.
  EXPECT_EQ(capture.ids_to(2), order);
  auto sent = capture.to(2);
  EXPECT_EQ(sent[0].payload, Bytes().i32(0).u8(1).b);                          // engine on
  // A handling entry carries the field's index as one byte, then the value; 2.0 is 0x40000000, so
  // only the last byte is not zero.
  EXPECT_EQ(sent[3].payload, Bytes().i32(0).u8(3).raw({0, 0, 0, 0x40}).b);    // field 3 = 2.0
  EXPECT_EQ(sent[4].payload, Bytes().i32(0).i32(100).b);                       // alpha 100
  // The flags are packed into one number, and no_flip_burn alone gives 2.
  EXPECT_EQ(sent[5].payload, Bytes().i32(0).i32(2).b);                         // no flip burn
  EXPECT_EQ(sent[7].payload, Bytes().i32(0).i32(1).b);                         // lock mode 0 sent as 1
  Bytes transmission;
  transmission.i32(0).u8(1).u8(1).u8(6).zeros(24);                             // no gear set: 1
  EXPECT_EQ(sent[11].payload, transmission.b);
  // Flat wheels come first and missing ones second: wheel_flat was 0x01 and wheel_missing was left
  // at 0.
  EXPECT_EQ(sent[12].payload, Bytes().i32(0).u8(1).u8(0).b);
  // Here a byte stands before the vehicle id, unlike in the other payloads checked above.
  EXPECT_EQ(sent[13].payload, Bytes().u8(1).i32(0).u8(1).b);
  // Nobody else is told.
  EXPECT_EQ(capture.messages.size(), order.size());
}

// The decorations' senders as they will plug in: each leaves a marker
// message so the test sees where in the sequence it ran.
void fake_colours(int vehicle, int32_t player) {
  // Only the low byte of the id is filled in, which is enough for vehicle 0.
  uint8_t b[4] = {static_cast<uint8_t>(vehicle), 0, 0, 0};
  net_out_to_player(player, ID_COMPONENT_COLOUR, b, sizeof b);
}
void fake_decorations(int vehicle, int32_t player) {
  uint8_t b[4] = {static_cast<uint8_t>(vehicle), 0, 0, 0};
  net_out_to_player(player, ID_DECORATION, b, sizeof b);
}

// Covers the details the previous test leaves out and shows where the two installed senders are
// called within the sequence.
TEST_F(WorldMsgsTest, DoorAnglesColoursAndDecorationsTakeTheirPlaces) {
  ASSERT_EQ(world_vehicle_create(130, 0, 0, 0, 0, 1, 1), 0);
  VehicleRecord& v = g_state.world.vehicles[0];
  v.handling_set[1] = 1;
  v.transmission_type = 2;
  v.wheel_missing = 0x08;
  // Door 4 is stored before door 0, yet door 0 is sent first: the doors go out by number and not
  // in the order they were stored.
  net_vehicle_component_angle_store(0, 4, 0.5f);
  net_vehicle_component_angle_store(0, 1, -1.0f);  // released: not repeated
  // An angle of 0.0 still counts as stored and is repeated, so zero cannot serve as the sign for
  // "nothing stored".
  net_vehicle_component_angle_store(0, 0, 0.0f);
  net_vehicle_component_angle_store(0, 6, 1.0f);   // no such door
  net_vehicle_component_angle_store(-1, 0, 1.0f);
  net_vehicle_angle_store(0, 1.0f, 0.0f);
  // Setting the senders returns the ones in place before. They are put back right after the call,
  // because they are global and would also run in later tests.
  const VehicleDecorationSenders installed = net_vehicle_set_decoration_senders({fake_colours, fake_decorations});
  capture.clear();
  net_vehicle_send_details(0, 0);
  net_vehicle_set_decoration_senders(installed);
  // The colours run between the vehicle angle and the handling, the decorations between the
  // transmission and the wheels.
  EXPECT_EQ(capture.ids_to(0), (std::vector<uint8_t>{ID_VEHICLE_ENGINE, ID_COMPONENT_ANGLE, ID_COMPONENT_ANGLE,
                                                     ID_VEHICLE_ANGLE, ID_COMPONENT_COLOUR, ID_VEHICLE_HANDLING,
                                                     ID_TRANSMISSION, ID_DECORATION, ID_WHEEL_STATE}));
  auto sent = capture.to(0);
  EXPECT_EQ(sent[1].payload, Bytes().i32(0).u8(0).zeros(4).b);                      // door 0 at 0.0
  EXPECT_EQ(sent[2].payload, Bytes().i32(0).u8(4).raw({0x00, 0x00, 0x00, 0x3F}).b);  // door 4 at 0.5
  float angle = 0;
  // The released door keeps its -1.0 in the store although it is not repeated. Door 2 was never
  // stored and door 6 was refused, so both report false.
  EXPECT_TRUE(net_vehicle_component_angle_stored(0, 1, &angle));
  EXPECT_EQ(angle, -1.0f);
  EXPECT_FALSE(net_vehicle_component_angle_stored(0, 2, &angle));
  EXPECT_FALSE(net_vehicle_component_angle_stored(0, 6, &angle));

  // Removing the vehicle forgets its angles: a vehicle taken into the slot
  // later must not inherit them.
  ASSERT_TRUE(world_vehicle_remove(0));
  EXPECT_FALSE(net_vehicle_component_angle_stored(0, 4, &angle));
  // Both results may share one variable because only the returned false matters here.
  EXPECT_FALSE(net_vehicle_angle_stored(0, &angle, &angle));
}

TEST_F(WorldMsgsTest, NewVehicleCarriesEachPlayersAnglesAndColoursAfterItsRecord) {
  // Creating a vehicle already sends it to its world, so the senders have to be in place before
  // the call.
  const VehicleDecorationSenders installed = net_vehicle_set_decoration_senders({fake_colours, fake_decorations});
  ASSERT_EQ(world_vehicle_create(130, 0, 0, 0, 0, 1, 1), 0);
  net_vehicle_set_decoration_senders(installed);
  // A fresh vehicle: its record, then only what the colours sender adds.
  EXPECT_EQ(capture.ids_to(0), (std::vector<uint8_t>{ID_VEHICLE_CREATED, ID_COMPONENT_COLOUR}));
  EXPECT_EQ(capture.ids_to(2), (std::vector<uint8_t>{ID_VEHICLE_CREATED, ID_COMPONENT_COLOUR}));
  EXPECT_TRUE(capture.to(1).empty());
}

TEST_F(WorldMsgsTest, VehicleMovedToAnotherWorldKeepsWhatWasStoredForIt) {
  ASSERT_EQ(world_vehicle_create(130, 0, 0, 0, 0, 1, 1), 0);
  VehicleRecord& v = g_state.world.vehicles[0];
  v.alarm = 1;
  net_vehicle_angle_store(0, 0.5f, 0.0f);
  net_vehicle_component_angle_store(0, 2, 1.0f);
  capture.clear();
  v.world = 3;  // stored first, as the pool does
  // The second argument is the world the vehicle left. The new one is read from the record, which
  // is why v.world has to be stored before this call.
  net_vehicle_send_world_changed(0, 0);
  // World 0 (Alice, Carol) is told it is gone; Bob in world 3 gets the
  // record and everything stored for it.
  EXPECT_EQ(capture.ids_to(0), std::vector<uint8_t>{ID_VEHICLE_REMOVED});
  EXPECT_EQ(capture.ids_to(2), std::vector<uint8_t>{ID_VEHICLE_REMOVED});
  // Bob never saw this vehicle, so he gets the full sequence: the record, the engine, then the
  // door angle, the vehicle angle and the alarm stored while it was in world 0.
  EXPECT_EQ(capture.ids_to(1), (std::vector<uint8_t>{ID_VEHICLE_CREATED, ID_VEHICLE_ENGINE, ID_COMPONENT_ANGLE,
                                                     ID_VEHICLE_ANGLE, ID_VEHICLE_ALARM}));
  float angle, turn;
  // Moving keeps the stored angle, whereas removing a vehicle forgets it.
  EXPECT_TRUE(net_vehicle_angle_stored(0, &angle, &turn));
  capture.clear();
  // Neither -1 nor 4096 names a vehicle, and such a call has to end without sending.
  net_vehicle_send_world_changed(-1, 0);
  net_vehicle_send_world_changed(4096, 0);
  EXPECT_TRUE(capture.messages.empty());
}

TEST_F(WorldMsgsTest, OpaqueAlphaIsNotStreamedButOtherAlphaIs) {
  ASSERT_EQ(world_vehicle_create(130, 0, 0, 0, 0, 1, 1), 0);
  VehicleRecord& v = g_state.world.vehicles[0];
  // alpha_set stays 1 in both passes, so the value alone decides: 255 is left out and 100 is sent.
  v.alpha_set = 1;
  v.alpha = 255;
  capture.clear();
  net_vehicle_send_details(0, 0);
  EXPECT_EQ(capture.ids_to(0), std::vector<uint8_t>{ID_VEHICLE_ENGINE});
  v.alpha = 100;
  capture.clear();
  net_vehicle_send_details(0, 0);
  EXPECT_EQ(capture.ids_to(0), (std::vector<uint8_t>{ID_VEHICLE_ENGINE, ID_VEHICLE_ALPHA}));
}

TEST_F(WorldMsgsTest, VehicleOfAnotherWorldSendsNoDetails) {
  ASSERT_EQ(world_vehicle_create(130, 0, 0, 0, 0, 1, 1), 0);
  capture.clear();
  // Bob is in world 3 and the vehicle in world 0, so both functions must refuse him. The two calls
  // after these use ids that name no vehicle.
  net_vehicle_send_details(0, 1);
  net_vehicle_send_to_player(0, 1);
  net_vehicle_send_details(-1, 0);
  net_vehicle_send_details(4096, 0);
  EXPECT_TRUE(capture.messages.empty());
}

TEST_F(WorldMsgsTest, BurstableSwitchGoesToEveryoneThenEachVehicleToItsWorld) {
  ASSERT_EQ(world_vehicle_create(130, 0, 0, 0, 0, 1, 1), 0);
  ASSERT_EQ(world_vehicle_create(130, 50, 0, 0, 0, 1, 1, 3), 1);
  capture.clear();
  // The sender reads the setting when it is called, so it is stored first.
  g_state.settings.burstable_tyres = 1;
  net_send_burstable_tyres_switch();
  for (int v = 0; v < 2; ++v) net_vehicle_send_burstable_tyres(v);
  // Three messages for the switch, two for vehicle 0 (Alice and Carol) and one for vehicle 1
  // (Bob).
  ASSERT_EQ(capture.messages.size(), 6u);
  // A vehicle id of -1 marks the switch for the whole server.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(capture.messages[i].payload, Bytes().i32(-1).u8(1).b);
  EXPECT_EQ(capture.messages[3].player, 0);
  // The vehicle's own value is still 0; turning on the server-wide switch does not change it.
  EXPECT_EQ(capture.messages[3].payload, Bytes().i32(0).u8(0).b);
  EXPECT_EQ(capture.messages[5].player, 1);
  EXPECT_EQ(capture.messages[5].payload, Bytes().i32(1).u8(0).b);
}

TEST_F(WorldMsgsTest, VehicleChangesWithHandWrittenLayouts) {
  ASSERT_EQ(world_vehicle_create(130, 1.0f, 2.0f, 3.0f, 0.0f, 5, 6), 0);
  VehicleRecord& v = g_state.world.vehicles[0];
  v.rgb2[0] = 10;
  v.rgb2[1] = 20;
  v.rgb2[2] = 30;
  capture.clear();
  net_vehicle_send_placed(0);
  net_vehicle_send_colours(0);
  net_vehicle_send_rgb_colour(0, 2);
  // Unlike the three calls before it, this one goes to the vehicle's world only, so Alice counts
  // four messages and Bob three.
  net_vehicle_send_component_angle(0, 5, -1.0f);
  net_vehicle_send_rgb_colour(0, 3);        // no such colour
  net_vehicle_send_component_angle(0, 6, 0); // no such door
  auto sent = capture.to(1);
  EXPECT_EQ(sent.size(), 3u);  // placed, colours and RGB go to all worlds
  sent = capture.to(0);
  ASSERT_EQ(sent.size(), 4u);
  // The five floats are x 1, y 2, z 3, angle 0 and health 1000.
  EXPECT_EQ(sent[0].payload,
            Bytes().i32(0).raw({0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 0, 0, 0x40, 0x40, 0, 0, 0, 0, 0, 0, 0x7A, 0x44}).b);
  EXPECT_EQ(sent[1].payload, Bytes().i32(0).i32(5).i32(6).b);
  // The byte after the id tells which of the vehicle's RGB colours follows, here the second, taken
  // from rgb2.
  EXPECT_EQ(sent[2].payload, Bytes().i32(0).u8(2).u8(10).u8(20).u8(30).b);
  // -1.0 is 0xBF800000: the bytes of 1.0 with the sign bit set in the last one.
  EXPECT_EQ(sent[3].payload, Bytes().i32(0).u8(5).raw({0, 0, 0x80, 0xBF}).b);
}

TEST_F(WorldMsgsTest, RepairClearsWheelsAndHoldsTheClearedStateBlock) {
  ASSERT_EQ(world_vehicle_create(130, 0, 0, 0, 0, 1, 1), 0);
  VehicleRecord& v = g_state.world.vehicles[0];
  // Gives the repair something to clear: damaged wheels and a stored state block with a value
  // other than zero.
  v.wheel_flat = 3;
  v.wheel_missing = 1;
  v.state_block_stored = 1;
  v.state_block[2] = 9.0f;
  capture.clear();
  net_vehicle_repair(0, 5000);
  EXPECT_EQ(v.wheel_flat, 0);
  EXPECT_EQ(v.wheel_missing, 0);
  // The cleared block stays the stored one, so the hold carries it.
  EXPECT_EQ(v.state_block_stored, 1);
  EXPECT_EQ(v.state_block[2], 0.0f);
  // The hold ends 2000 after the time passed in: 5000 + 2000 = 7000.
  EXPECT_EQ(v.state_block_hold_until, 7000u);
  EXPECT_EQ(capture.with_id(ID_VEHICLE_REPAIRED).size(), 2u);
}

TEST_F(WorldMsgsTest, ObjectCreatedAndMovedGoToItsWorld) {
  // The last argument is world 3, so the messages in this test go to Bob alone.
  ASSERT_EQ(world_object_create(1337, 1.0f, 2.0f, 3.0f, 0.0f, 3), 0);
  ASSERT_EQ(capture.messages.size(), 1u);
  EXPECT_EQ(capture.messages[0].player, 1);
  EXPECT_EQ(capture.messages[0].id, ID_OBJECT_CREATED);
  EXPECT_EQ(capture.messages[0].payload.size(), NET_ITEM_OBJECT_SIZE);
  capture.clear();
  net_object_send_move_to(0, 1.0f, 0.0f, 0.0f, 2.0f);
  net_object_send_moved(0);
  ASSERT_EQ(capture.messages.size(), 2u);
  EXPECT_EQ(capture.messages[0].id, ID_OBJECT_MOVE_TO);
  // The target is (1, 0, 0), so eight zero bytes stand for y and z; the closing 2.0 is the call's
  // last argument.
  EXPECT_EQ(capture.messages[0].payload, Bytes().i32(0).raw({0, 0, 0x80, 0x3F}).zeros(8).raw({0, 0, 0, 0x40}).b);
  EXPECT_EQ(capture.messages[1].payload.size(), 28u);
  capture.clear();
  ASSERT_TRUE(world_object_remove(0));
  ASSERT_EQ(capture.messages.size(), 1u);
  EXPECT_EQ(capture.messages[0].id, ID_OBJECT_REMOVED);
}

TEST_F(WorldMsgsTest, ObjectStreamRepeatsScaleFlagsAndTint) {
  ASSERT_EQ(world_object_create(1337, 0, 0, 0, 0), 0);
  ObjectRecord& o = g_state.world.objects[0];
  o.scale = {2.0f, 0.0f, 1.0f};  // a stored 0 reads as 1
  o.door = 1;
  // The red, green and blue parts are the bytes 0x10, 0x20 and 0x30. The tint message sends them
  // in that order, after a byte of 1.
  o.colour = 0x102030;
  capture.clear();
  net_object_send_to_player(0, 0);
  EXPECT_EQ(capture.ids_to(0),
            (std::vector<uint8_t>{ID_OBJECT_CREATED, ID_OBJECT_SCALE, ID_OBJECT_FLAGS, ID_OBJECT_TINT}));
  auto sent = capture.to(0);
  EXPECT_EQ(sent[1].payload, Bytes().i32(0).raw({0, 0, 0, 0x40, 0, 0, 0x80, 0x3F, 0, 0, 0x80, 0x3F}).b);
  // The flags go out as three separate bytes with door as the last; the other two were not set.
  EXPECT_EQ(sent[2].payload, Bytes().i32(0).u8(0).u8(0).u8(1).b);
  EXPECT_EQ(sent[3].payload, Bytes().i32(0).u8(1).u8(0x10).u8(0x20).u8(0x30).b);
}

TEST_F(WorldMsgsTest, PickedUpPickupIsHiddenForItsWorldAndShownAgain) {
  ASSERT_EQ(world_pickup_create(366, 0, 0, 0), 0);
  EXPECT_EQ(capture.with_id(ID_PICKUP_SHOW).size(), 2u);
  capture.clear();
  // Player 0 takes pickup 0 at time 1000. The hide message goes to Carol as well, since the pickup
  // disappears for the whole world.
  ASSERT_TRUE(world_pickup_pick_up(0, 0, 1000));
  ASSERT_EQ(capture.with_id(ID_PICKUP_HIDE).size(), 2u);
  EXPECT_EQ(capture.with_id(ID_PICKUP_HIDE)[0].payload, Bytes().i32(0).b);
  capture.clear();
  // The pass gets its time as an argument, so the test reaches the respawn 60000 later without
  // waiting.
  world_pickups_respawn_pass(1000 + 60000);
  EXPECT_EQ(capture.with_id(ID_PICKUP_SHOW).size(), 2u);
}

TEST_F(WorldMsgsTest, WeaponPickupTellsEverybodyTheWeapon) {
  ASSERT_EQ(world_weapon_pickup_create(280, 19, 0, 0, 0, 0), 0);
  capture.clear();
  ASSERT_TRUE(world_pickup_pick_up(2, 0, 1000));
  auto weapon = capture.with_id(ID_PLAYER_WEAPON);
  // The pickup lies in world 0, but Bob in world 3 is told too: a player's weapon is sent to
  // everybody with a connection, and the bot has none.
  ASSERT_EQ(weapon.size(), 3u);
  EXPECT_EQ(weapon[0].payload, Bytes().i32(2).i32(19).i32(100).b);
}

TEST_F(WorldMsgsTest, ClientMarkerReachesOnlyItsOwner) {
  // The second argument is the owner, Carol. Alice is in the same world and must still hear
  // nothing.
  int id = world_marker_create(true, 2, 0, 0, 0, 3.0f, 1, 2, 3, 4, 0);
  ASSERT_GE(id, 0);
  ASSERT_EQ(capture.messages.size(), 1u);
  EXPECT_EQ(capture.messages[0].player, 2);
  EXPECT_EQ(capture.messages[0].id, ID_MARKER_SHOW);
  capture.clear();
  ASSERT_TRUE(world_marker_remove(id));
  ASSERT_EQ(capture.messages.size(), 1u);
  // The removal goes to the owner alone, so the owner has to be read before the marker's slot is
  // cleared.
  EXPECT_EQ(capture.messages[0].player, 2);
  EXPECT_EQ(capture.messages[0].id, ID_MARKER_REMOVED);
}

TEST_F(WorldMsgsTest, MarkerListCarriesTheVisibleMarkersOrJustZero) {
  capture.clear();
  net_marker_send_list(0);
  ASSERT_EQ(capture.messages.size(), 1u);
  // An empty list is still sent, as a count of 0 with no records.
  EXPECT_EQ(capture.messages[0].payload, Bytes().i32(0).b);
  world_marker_create(false, -1, 0, 0, 0, 1.0f, 0, 0, 0, 255, 0);     // 0: world 0
  world_marker_create(false, -1, 0, 0, 0, 1.0f, 0, 0, 0, 255, 0, 3);  // 1: world 3
  world_marker_create(false, 0, 0, 0, 0, 1.0f, 0, 0, 0, 255, 1);      // 2: Alice's own
  world_marker_create(false, 2, 0, 0, 0, 1.0f, 0, 0, 0, 255, 1);      // 3: Carol's own
  // Creating the markers sent messages of its own, which would otherwise be counted with the list.
  capture.clear();
  net_marker_send_list(0);
  ASSERT_EQ(capture.messages.size(), 1u);
  const std::vector<uint8_t>& p = capture.messages[0].payload;
  // The list is one message: a four-byte count, then the records one after another. Alice sees
  // marker 0 of her world and marker 2 of her own; marker 1 is in world 3 and marker 3 belongs to
  // Carol.
  ASSERT_EQ(p.size(), 4u + 2 * NET_ITEM_MARKER_SIZE);
  EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.begin() + 4), Bytes().i32(2).b);
  EXPECT_EQ(p[4], 0);
  // The second record starts one record size after the first, and its first byte is the low byte
  // of the marker's id.
  EXPECT_EQ(p[4 + NET_ITEM_MARKER_SIZE], 2);
}

TEST_F(WorldMsgsTest, BlipRemovalReachesThoseWhoCouldSeeIt) {
  // The blip is created in world 3, so both showing and removing it reach Bob alone.
  ASSERT_EQ(world_blip_create(-1, 1, 0, 0, 0, -1, 3), 0);
  EXPECT_EQ(capture.with_id(ID_BLIP_SHOW).size(), 1u);
  capture.clear();
  ASSERT_TRUE(world_blip_remove(0));
  ASSERT_EQ(capture.messages.size(), 1u);
  EXPECT_EQ(capture.messages[0].player, 1);
  EXPECT_EQ(capture.messages[0].payload, Bytes().i32(0).b);
}

TEST_F(WorldMsgsTest, PlayerStateLayouts) {
  // Player colours are indexes into the list this call adds to, so entry 0 must exist before
  // p->colour = 0 can be sent.
  world_colour_add(1, 2, 3, 4);
  PlayerRecord* p = world_player_get(0);
  p->health = 100.0f;
  p->armour = 0.0f;
  p->team = 7;
  p->colour = 0;
  p->marker_type = MARKER_TYPE_PLAYER;
  p->nametag_los = 1;
  p->movement_flags = 0xFFu;
  p->weapon_accuracy = 80;
  strcpy(p->tag, "VIP");
  p->tag_colour = 0xFF0000;
  capture.clear();
  net_player_send_health(0);
  net_player_send_team_colour(0);
  net_player_send_tag_state(0);
  net_player_send_movement_flags(0);
  net_player_send_voice_settings(0);
  net_player_send_name_tag(0);
  auto sent = capture.to(0);
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent[0].payload, Bytes().i32(0).raw({0, 0, 0xC8, 0x42}).zeros(4).b);
  // The colour bytes go out in reverse, so the entry added as 1, 2, 3, 4 arrives as 4, 3, 2, 1.
  EXPECT_EQ(sent[1].payload, Bytes().i32(0).i32(7).raw({4, 3, 2, 1}).b);
  EXPECT_EQ(sent[2].payload, Bytes().i32(0).i32(1).i32(1).i32(1).i32(255).i32(1).b);
  // Only the low six movement bits are sent: 0xFF becomes 0x3F. The accuracy follows as a single
  // byte.
  EXPECT_EQ(sent[3].payload, Bytes().u8(0x3F).u8(80).b);
  EXPECT_EQ(sent[4].payload, Bytes().u8(0).u8(1).b);
  // The tag's length goes before its text, and no terminating zero is sent.
  EXPECT_EQ(sent[5].payload, Bytes().u8(0).i32(0).i32(0xFF0000).u8(3).text("VIP").b);
  // Team colour, tag state and name tag go to everybody; health only to Alice.
  EXPECT_EQ(capture.to(1).size(), 3u);
}

TEST_F(WorldMsgsTest, WastedSettingsDefaultsAndClampedTime) {
  net_send_wasted_settings(NET_WASTED_SETTINGS_DEFAULT, 0);
  NetWastedSettings custom = {1, 700000, 0, 1, 2, 3};
  net_send_wasted_settings(custom, -1);
  // The defaults go to Alice only and the custom settings, with player -1, to all three, which
  // makes 1 + 3 messages. Index 1 is the first copy of the custom ones.
  ASSERT_EQ(capture.messages.size(), 4u);
  EXPECT_EQ(capture.messages[0].payload, Bytes().u8(0).i32(0).u8(1).u8(200).u8(200).u8(200).b);
  // The time of 700000 is cut to the limit of 600000; the other values pass unchanged.
  EXPECT_EQ(capture.messages[1].payload, Bytes().u8(1).i32(600000).u8(0).u8(1).u8(2).u8(3).b);
}

TEST_F(WorldMsgsTest, ChangeOfWorldStreamsTheNewWorld) {
  ASSERT_EQ(world_vehicle_create(130, 0, 0, 0, 0, 1, 1, 3), 0);
  ASSERT_EQ(world_object_create(1337, 0, 0, 0, 0, 3), 0);
  ASSERT_EQ(world_pickup_create(366, 0, 0, 0, 3), 0);
  world_marker_create(false, -1, 0, 0, 0, 1.0f, 0, 0, 0, 255, 0, 3);
  // This vehicle stays behind in world 0; its id of 1 tells it apart from the one Alice should
  // receive.
  ASSERT_EQ(world_vehicle_create(130, 50, 0, 0, 0, 1, 1, 0), 1);
  capture.clear();
  // The new world is stored before the call, since net_player_send_world takes it from the
  // player's record.
  world_player_get(0)->world = 3;
  net_player_send_world(0);
  // The world number comes first, then the contents of world 3 by kind. The vehicle brings its
  // engine state along, as on any full send, and nothing is sent to remove what was in world 0.
  EXPECT_EQ(capture.ids_to(0),
            (std::vector<uint8_t>{ID_PLAYER_WORLD, ID_VEHICLE_CREATED, ID_VEHICLE_ENGINE, ID_OBJECT_CREATED,
                                  ID_PICKUP_SHOW, ID_MARKER_SHOW, ID_PLAYER_DESCRIPTION}));
  EXPECT_EQ(capture.to(0)[0].payload, Bytes().i32(3).b);
  EXPECT_EQ(capture.to(0)[1].payload[0], 0);  // vehicle 0, not world 0's vehicle 1
  EXPECT_EQ(capture.to(0).back().payload[0], 1);  // Bob
}

}  // namespace
