// The seven item records, the item data message and the player description
// against byte fixtures written out by hand.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "session/net_items.h"
#include "session/net_messages.h"
#include "test_world_msgs_capture.h"

namespace {

// IEEE 754 single precision, little-endian.
#define F_0 0x00, 0x00, 0x00, 0x00
// The macros expand to bare byte lists, so they fit inside a brace list of bytes. The low byte
// comes first: 1.0f has the bit pattern 0x3F800000 and is therefore written 00 00 80 3F.
#define F_1 0x00, 0x00, 0x80, 0x3F
#define F_2 0x00, 0x00, 0x00, 0x40
#define F_3 0x00, 0x00, 0x40, 0x40
#define F_4 0x00, 0x00, 0x80, 0x40
#define F_5 0x00, 0x00, 0xA0, 0x40
#define F_6 0x00, 0x00, 0xC0, 0x40
#define F_8 0x00, 0x00, 0x00, 0x41
#define F_10 0x00, 0x00, 0x20, 0x41
#define F_90 0x00, 0x00, 0xB4, 0x42
#define F_100 0x00, 0x00, 0xC8, 0x42
#define F_1000 0x00, 0x00, 0x7A, 0x44
#define F_HALF 0x00, 0x00, 0x00, 0x3F
// Minus one differs from F_1 in the sign bit alone, which turns the top byte from 0x3F into 0xBF.
#define F_M1 0x00, 0x00, 0x80, 0xBF

// Fixture with three players: slots 0 and 2 are in world 0 and slot 1 is in world 3. A test picks
// the viewing slot to show whether a record depends on the viewer's world.
class ItemsTest : public ::testing::Test {
 protected:
  // The reset comes first because the world is global state that outlives a single test. Without
  // it, items of an earlier test would shift the ids and counts that the fixtures spell out.
  void SetUp() override {
    test_world_reset();
    test_player_add(0, "Alice", 0);
    test_player_add(1, "Bob", 3);
    test_player_add(2, "Carol", 0);
  }
  // As a member it is built before SetUp runs and destroyed after the test body, so it is in place
  // for the players added there as well as for the items a test creates.
  SendCapture capture;  // the pools announce what they create

  // Returns the bytes of one item as the given player slot would receive it, or an empty vector
  // when the writer refuses. The returned size is compared with what the Writer holds, so a
  // refusal that still left bytes behind would fail here.
  std::vector<uint8_t> write(int kind, int index, int player) {
    uint8_t buf[NET_ITEM_MAX_SIZE];
    Writer w(buf, sizeof buf);
    size_t n = net_item_write(w, kind, index, player);
    EXPECT_EQ(n, w.size());
    return std::vector<uint8_t>(buf, buf + w.size());
  }
};

TEST_F(ItemsTest, VehicleRecordIsFortyBytesWithPresentCountAndWreckFlag) {
  ASSERT_EQ(world_vehicle_create(130, 1.0f, 2.0f, 3.0f, 90.0f, 5, 6), 0);
  // The second vehicle is there for the count: the first record must say 2, a value that neither
  // its index nor its wreck flag could produce by accident.
  ASSERT_EQ(world_vehicle_create(131, 100.0f, 0.0f, 0.0f, 0.0f, 1, 1), 1);
  g_state.world.vehicles[0].wrecked = 1;
  const std::vector<uint8_t> expected = {
      0x82, 0x00, 0x00, 0x00,  // model 130
      F_1, F_2, F_3,           // position
      F_90,                    // angle
      0x05, 0x00, 0x00, 0x00,  // colour 1
      0x06, 0x00, 0x00, 0x00,  // colour 2
      0x02, 0x00, 0x00, 0x00,  // two vehicles present
      F_1000,                  // health
      0x01, 0x00, 0x00, 0x00,  // wrecked
  };
  EXPECT_EQ(write(NET_ITEM_VEHICLE, 0, 0), expected);
  // Bob is in world 3: the vehicle is not his to see.
  EXPECT_TRUE(write(NET_ITEM_VEHICLE, 0, 1).empty());
}

// The creating call takes one angle, which ends up as the z rotation; x and y are set directly in
// the world state. With 90, 1 and 2 the three differ, so the order z, x, y in the record is
// visible.
TEST_F(ItemsTest, ObjectRecordCarriesIdRotationsAndCount) {
  int id = world_object_create(1337, 4.0f, 5.0f, 6.0f, 90.0f);
  ASSERT_EQ(id, 0);
  g_state.world.objects[0].rot_x = 1.0f;
  g_state.world.objects[0].rot_y = 2.0f;
  const std::vector<uint8_t> expected = {
      0x00, 0x00, 0x00, 0x00,  // object id
      0x39, 0x05, 0x00, 0x00,  // model 1337
      F_4, F_5, F_6,           // position
      F_90, F_1, F_2,          // rotation z, x, y
      0x01, 0x00, 0x00, 0x00,  // object count
  };
  EXPECT_EQ(write(NET_ITEM_OBJECT, 0, 0), expected);
  EXPECT_EQ(expected.size(), NET_ITEM_OBJECT_SIZE);
}

TEST_F(ItemsTest, PickupRecordCountsRemovedPickupsAndHidesPickedUpOnes) {
  ASSERT_EQ(world_pickup_create(366, 1.0f, 2.0f, 3.0f), 0);
  ASSERT_EQ(world_pickup_create(367, 0.0f, 0.0f, 0.0f), 1);
  // Removing the last pickup must not lower the count in the record of the first: two were
  // created, one is left, and the field still says 2.
  ASSERT_TRUE(world_pickup_remove(1));
  const std::vector<uint8_t> expected = {
      0x00, 0x00, 0x00, 0x00,  // pickup id
      0x6E, 0x01, 0x00, 0x00,  // model 366
      F_1, F_2, F_3,           // position
      0x02, 0x00, 0x00, 0x00,  // high-water count, the removed one included
  };
  EXPECT_EQ(write(NET_ITEM_PICKUP, 0, 0), expected);
  // A hidden pickup keeps its slot but has no record, so the same call that gave 24 bytes above
  // now gives none.
  g_state.world.pickups[0].hidden = 1;
  EXPECT_TRUE(write(NET_ITEM_PICKUP, 0, 0).empty());
}

TEST_F(ItemsTest, MarkerRecordEndsWithTypeAndThreeZeroBytes) {
  // The second argument is the owner slot. With -1 the marker has no owner and player 2 gets the
  // full record. The four colour bytes differ so that a swapped channel would show.
  int id = world_marker_create(false, -1, 1.0f, 2.0f, 3.0f, 4.0f, 0x11, 0x22, 0x33, 0x44, 1);
  ASSERT_EQ(id, 0);
  const std::vector<uint8_t> expected = {
      0x00, 0x00, 0x00, 0x00,  // marker id
      F_1, F_2, F_3,           // position
      F_4,                     // radius
      0x11, 0x22, 0x33, 0x44,  // r, g, b, a
      0x01,                    // type
      0x00, 0x00, 0x00,
  };
  EXPECT_EQ(write(NET_ITEM_MARKER, 0, 2), expected);
}

TEST_F(ItemsTest, ClientSphereIsDataForItsOwnerAndEmptyForOthers) {
  // Same kind of item, but owned by slot 2.
  int id = world_marker_create(false, 2, 1.0f, 1.0f, 1.0f, 2.0f, 255, 0, 0, 255, 0);
  ASSERT_GE(id, 0);
  uint8_t out[NET_ITEM_DATA_MAX_SIZE];
  size_t n = net_item_data_build(out, sizeof out, 7, NET_ITEM_MARKER, id, 2);
  ASSERT_EQ(n, NET_ITEM_DATA_HEADER_SIZE + NET_ITEM_MARKER_SIZE);
  // The length byte is the last of the 12 header bytes: sync number 4, kind 1, index 2 and CRC 4
  // put it at offset 11.
  EXPECT_EQ(out[11], NET_ITEM_MARKER_SIZE);

  // For a player who may not see the item the answer is still a message: the bare header, with CRC
  // and length both zero, instead of no answer at all.
  n = net_item_data_build(out, sizeof out, 7, NET_ITEM_MARKER, id, 0);
  const std::vector<uint8_t> empty = {
      0x07, 0x00, 0x00, 0x00,              // sync number
      0x03,                                // kind
      static_cast<uint8_t>(id), 0x00,      // index
      0x00, 0x00, 0x00, 0x00,              // CRC 0
      0x00,                                // no data
  };
  EXPECT_EQ(std::vector<uint8_t>(out, out + n), empty);
}

TEST_F(ItemsTest, BlipRecordKeepsColourMinusOneAndSize) {
  // The last argument, -1, is kept as a 32-bit value and so appears as four 0xFF bytes.
  int id = world_blip_create(-1, 5, 1.0f, 2.0f, 3.0f, -1);
  ASSERT_EQ(id, 0);
  g_state.world.blips[0].size = 0.5f;
  const std::vector<uint8_t> expected = {
      0x00, 0x00, 0x00, 0x00,  // blip id
      0x05, 0x00, 0x00, 0x00,  // icon
      F_1, F_2, F_3,           // position
      0xFF, 0xFF, 0xFF, 0xFF,  // the icon's own colour
      F_HALF,                  // size
  };
  EXPECT_EQ(write(NET_ITEM_BLIP, 0, 0), expected);
}

// The nine coordinates are all different, so exchanging two of the three points, or two axes
// within one, breaks the comparison. The record is written for slot 1 in world 3 and is still
// complete: spawn screens are not filtered by world.
TEST_F(ItemsTest, SpawnScreenRecordOrdersCameraLookAtPlayer) {
  SpawnScreenRecord s{};
  s.camera = {1.0f, 2.0f, 3.0f};
  s.look_at = {4.0f, 5.0f, 6.0f};
  s.player = {8.0f, 10.0f, 100.0f};
  s.player_angle = 90.0f;
  ASSERT_EQ(world_spawn_screen_add(s), 0);
  const std::vector<uint8_t> expected = {
      F_1, F_2, F_3,           // camera
      F_4, F_5, F_6,           // look-at
      F_8, F_10, F_100,        // player
      F_90,                    // player angle
      0x01, 0x00, 0x00, 0x00,  // spawn-screen count
  };
  EXPECT_EQ(write(NET_ITEM_SPAWN_SCREEN, 0, 1), expected);
}

TEST_F(ItemsTest, SpawnClassRecordLeavesTeamAndColourOut) {
  SpawnClassRecord c{};
  // Team 9 and colour 4 are set to values that occur nowhere in the expected 28 bytes, so either
  // of them leaking into the record would be noticed.
  c.team = 9;
  c.colour = 4;
  c.skin = 23;
  c.pos = {1.0f, 2.0f, 3.0f};
  c.angle = -1.0f;
  c.spawn_screen = 2;
  ASSERT_EQ(world_spawn_class_add(c), 0);
  const std::vector<uint8_t> expected = {
      0x17, 0x00, 0x00, 0x00,  // skin 23
      F_1, F_2, F_3,           // position
      F_M1,                    // angle
      0x02, 0x00, 0x00, 0x00,  // spawn screen
      0x01, 0x00, 0x00, 0x00,  // class count
  };
  EXPECT_EQ(write(NET_ITEM_SPAWN_CLASS, 0, 0), expected);
}

TEST_F(ItemsTest, ItemDataCarriesTheCrcOfTheRecord) {
  ASSERT_EQ(world_vehicle_create(130, 1.0f, 2.0f, 3.0f, 90.0f, 5, 6), 0);
  uint8_t out[NET_ITEM_DATA_MAX_SIZE];
  // Four different bytes in the sync number show its byte order: 0x01020304 must leave as 04 03 02
  // 01.
  size_t n = net_item_data_build(out, sizeof out, 0x01020304, NET_ITEM_VEHICLE, 0, 0);
  ASSERT_EQ(n, NET_ITEM_DATA_HEADER_SIZE + NET_ITEM_VEHICLE_SIZE);
  std::vector<uint8_t> record = write(NET_ITEM_VEHICLE, 0, 0);
  // The checksum is zlib's CRC-32 started at 0 and taken over the record alone. The header is left
  // out, so the same item has the same CRC under another sync number.
  uint32_t crc = static_cast<uint32_t>(crc32(0L, record.data(), static_cast<uInt>(record.size())));
  const std::vector<uint8_t> header = {
      0x04, 0x03, 0x02, 0x01,  // sync number
      0x00,                    // kind vehicle
      0x00, 0x00,              // index
      static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc >> 16),
      static_cast<uint8_t>(crc >> 24),
      0x28,  // 40 bytes follow
  };
  EXPECT_EQ(std::vector<uint8_t>(out, out + NET_ITEM_DATA_HEADER_SIZE), header);
  EXPECT_EQ(std::vector<uint8_t>(out + NET_ITEM_DATA_HEADER_SIZE, out + n), record);
}

TEST_F(ItemsTest, RemovedVehicleIsEmptyAndDropsOutOfTheOthersCount) {
  // The vehicles get the ids 0 to 4 in order. Removing number 3 leaves a gap in the middle, with a
  // present vehicle above it.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(world_vehicle_create(130, 10.0f * i, 0.0f, 0.0f, 0.0f, 1, 1), i);
  ASSERT_TRUE(world_vehicle_remove(3));
  uint8_t out[NET_ITEM_DATA_MAX_SIZE];
  size_t n = net_item_data_build(out, sizeof out, 1, NET_ITEM_VEHICLE, 3, 0);
  ASSERT_EQ(n, NET_ITEM_DATA_HEADER_SIZE);
  // Offsets 7 to 10 hold the CRC and offset 11 the length, all zero for an item that is gone.
  EXPECT_EQ(std::vector<uint8_t>(out + 7, out + 12), (std::vector<uint8_t>{0, 0, 0, 0, 0}));
  std::vector<uint8_t> other = write(NET_ITEM_VEHICLE, 4, 0);
  ASSERT_EQ(other.size(), NET_ITEM_VEHICLE_SIZE);
  // The vehicle count follows model (4), position (12), angle (4) and two colours (8), which makes
  // offset 28. It says 4, the vehicles still present, whereas the manifest below says 5.
  EXPECT_EQ(std::vector<uint8_t>(other.begin() + 28, other.begin() + 32), (std::vector<uint8_t>{4, 0, 0, 0}));
  // The manifest still counts up to the high-water mark.
  EXPECT_EQ(net_item_manifest_count(NET_ITEM_VEHICLE), 5);
}

TEST_F(ItemsTest, ManifestCountsMarkersAndBlipsToTheHighestPresentSlot) {
  EXPECT_EQ(net_item_manifest_count(NET_ITEM_MARKER), 0);
  // Slots 0, 1 and 2 are filled and the last one is emptied again. The highest present slot is
  // then 1, so the manifest count is 2; a high-water mark would have given 3.
  for (int i = 0; i < 3; ++i) world_marker_create(false, -1, 0, 0, 0, 1.0f, 0, 0, 0, 255, 0);
  world_marker_remove(2);
  world_blip_create(-1, 1, 0, 0, 0, -1);
  EXPECT_EQ(net_item_manifest_count(NET_ITEM_MARKER), 2);
  EXPECT_EQ(net_item_manifest_count(NET_ITEM_BLIP), 1);
  // An unknown kind counts as having no items.
  EXPECT_EQ(net_item_manifest_count(99), 0);
}

TEST_F(ItemsTest, UnknownKindsAndOutOfRangeIdsWriteNothing) {
  const int kinds[] = {NET_ITEM_VEHICLE, NET_ITEM_OBJECT, NET_ITEM_PICKUP, NET_ITEM_MARKER,
                       NET_ITEM_BLIP, NET_ITEM_SPAWN_SCREEN, NET_ITEM_SPAWN_CLASS, 7, 255, -1};
  // The ids cover both ends of the int range as well as values past the pools. The smallest int is
  // written as a subtraction because the literal 2147483648 does not fit an int.
  const int ids[] = {-1, -2147483647 - 1, 8192, 65535, 2147483647};
  for (int kind : kinds) {
    for (int id : ids) EXPECT_TRUE(write(kind, id, 0).empty()) << kind << " " << id;
  }
  // Now vehicle 0 exists, so the two empty results below come from the player slot, -1 or 255, and
  // not from an absent item.
  ASSERT_EQ(world_vehicle_create(130, 0, 0, 0, 0, 1, 1), 0);
  EXPECT_TRUE(write(NET_ITEM_VEHICLE, 0, -1).empty());
  EXPECT_TRUE(write(NET_ITEM_VEHICLE, 0, 255).empty());
}

TEST_F(ItemsTest, PickupLabelIsCutToFortySevenBytes) {
  ASSERT_EQ(world_pickup_create(366, 0, 0, 0), 0);
  std::string label(60, 'x');
  // The copy stops one byte short of the field and leaves the last byte for the terminator, so the
  // stored label is shorter than the 60 characters offered.
  strncpy(g_state.world.pickups[0].label, label.c_str(), sizeof g_state.world.pickups[0].label - 1);
  // Creating the pickup was announced too. Clearing the capture leaves just the messages of the
  // call under test.
  capture.clear();
  net_pickup_send_to_player(0, 0);
  auto sent = capture.to(0);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].id, ID_PICKUP_SHOW);
  EXPECT_EQ(sent[1].id, ID_PICKUP_LABEL);
  // Pickup id, a length byte, then that many characters without a terminator: 4 + 1 + 47 = 52
  // bytes.
  std::vector<uint8_t> expected = Bytes().i32(0).u8(47).text(std::string(47, 'x')).b;
  EXPECT_EQ(sent[1].payload, expected);
}

TEST_F(ItemsTest, BlipLegendHasNoLengthByte) {
  ASSERT_EQ(world_blip_create(-1, 3, 0, 0, 0, 0x11223344), 0);
  strcpy(g_state.world.blips[0].legend, "Shop");
  capture.clear();
  net_blip_send_to_player(0, 2);
  auto sent = capture.to(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].id, ID_BLIP_LEGEND);
  // Here the text directly follows the blip id, so the receiver has to take its length from the
  // message size: 8 bytes in all, minus 4 for the id, leaves "Shop".
  EXPECT_EQ(sent[1].payload, Bytes().i32(0).text("Shop").b);
}

// Describes slot 2 to slot 0, both in world 0. The fields get distinct values where possible, so a
// field written at the wrong place shows up in the byte comparison.
TEST_F(ItemsTest, PlayerDescriptionIs361BytesAtTheStatedOffsets) {
  world_colour_add(0x10, 0x20, 0x30, 0x40);
  PlayerRecord* p = world_player_get(2);
  p->pos = {1.0f, 2.0f, 3.0f};
  p->angle = 90.0f;
  p->skin = 7;
  p->health = 100.0f;
  p->armour = 50.0f;
  p->vehicle = 12;
  p->reg_vehicle = 12;
  p->reg_seat = 1;
  p->velocity = {0.5f, -1.0f, 0.0f};
  p->weapon = 19;
  for (int i = 0; i < MAX_WEAPON_AMMO_SLOTS; ++i) p->ammo[i] = i * 10;
  p->score = 42;
  p->team = 3;
  p->colour = 0;
  p->nametag_shown = 1;
  p->marker_type = MARKER_TYPE_VEHICLE;

  // The buffer has 8 spare bytes so that a record longer than stated would show in the returned
  // size instead of being stopped by the end of the buffer.
  uint8_t buf[NET_PLAYER_DESCRIPTION_SIZE + 8];
  Writer w(buf, sizeof buf);
  ASSERT_EQ(net_player_description_write(w, 2, 0), NET_PLAYER_DESCRIPTION_SIZE);

  Bytes e;
  // The name takes a fixed 24 bytes: five letters and 19 zeros.
  e.i32(2).text("Carol").zeros(19);
  e.raw({F_1, F_2, F_3, F_90}).i32(7).raw({F_100}).raw({0x00, 0x00, 0x48, 0x42});  // armour 50
  e.u8(1).i32(12).i32(1);
  e.raw({F_HALF, F_M1, F_0}).i32(19);
  // The 65 ammo values take 260 bytes. They start at offset 81, which puts the score at 81 + 260 =
  // 341, the offset checked below.
  for (int i = 0; i < 65; ++i) e.i32(i * 10);
  e.i32(42).i32(3).raw({0x40, 0x30, 0x20, 0x10}).i32(1).i32(2);  // colour 0x10203040
  ASSERT_EQ(e.b.size(), NET_PLAYER_DESCRIPTION_SIZE);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + w.size()), e.b);
  EXPECT_EQ(buf[56], 1);   // in a vehicle
  EXPECT_EQ(buf[341], 42); // score

  // Outside the colour table the colour is -1.
  p->colour = 5;
  // A new Writer on the same buffer starts at its beginning and overwrites the first record. The
  // colour sits behind score and team, at 341 + 4 + 4 = 349.
  Writer w2(buf, sizeof buf);
  net_player_description_write(w2, 2, 0);
  EXPECT_EQ(std::vector<uint8_t>(buf + 349, buf + 353), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(ItemsTest, PlayerDescriptionOnlyWithinOneWorldAndBelowSlot255) {
  uint8_t buf[NET_PLAYER_DESCRIPTION_SIZE];
  // The refused calls share one Writer, so a single size check after them shows that none of them
  // wrote a byte.
  Writer w(buf, sizeof buf);
  EXPECT_EQ(net_player_description_write(w, 1, 0), 0u);   // worlds 3 and 0
  EXPECT_EQ(net_player_description_write(w, 0, 255), 0u);
  EXPECT_EQ(net_player_description_write(w, 300, 0), 0u);
  EXPECT_EQ(net_player_description_write(w, -1, 0), 0u);
  EXPECT_EQ(net_player_description_write(w, 9, 0), 0u);   // not in use
  EXPECT_EQ(w.size(), 0u);
  // A writer without room gets nothing rather than half a record.
  uint8_t small[100];
  // 100 bytes would hold the name and the position but not the whole 361, and the result is a size
  // of zero.
  Writer ws(small, sizeof small);
  EXPECT_EQ(net_player_description_write(ws, 2, 0), 0u);
  EXPECT_EQ(ws.size(), 0u);
}

}  // namespace
