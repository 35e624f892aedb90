// Sessions run in-process against real join clients on the loopback: what a
// joining player receives of a world with several virtual worlds, the world
// catch-up's object and colour messages, and the kick in its three forms.
// The world is built with the pools' own functions, so no script is needed.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "in_process_host.h"
#include "net/net_host.h"
#include "session/net_join.h"
#include "testclient/join_client.h"
#include "world/world_state.h"

namespace {

// A fixed uint8_t base keeps these ids in the type index_of searches by.
enum : uint8_t {
  MSG_PLAYER_LEFT = 14,
  MSG_VEHICLE_STREAM = 25,
  MSG_DISCONNECT_REASON = 52,
  MSG_OBJECT = 68,
  MSG_PICKUP = 74,
  MSG_VEHICLE_ENGINE = 118,
  MSG_VEHICLE_RGB_COLOUR = 120,
  MSG_OBJECT_SCALE = 177,
  MSG_MOVEMENT_FLAGS = 183,
  MSG_OBJECT_FLAGS = 190,
  MSG_OBJECT_TINT = 209,
  MSG_BACK_TO_JOIN_SCREEN = 214,
  MSG_ITEM_SYNC_DONE_REPLY = 116,
};

// These values index both manifest() and items() of a client, so a test can walk all three kinds
// with one table.
const int KIND_VEHICLE = 0;
const int KIND_OBJECT = 1;
const int KIND_PICKUP = 2;

class JoinWorldTest : public InProcessHostTest<JoinClient> {
 protected:
  // A failed join is only recorded, because gtest's fatal ASSERT macros need a function returning
  // void; the test goes on with an unjoined client. The identity is derived from the name, so
  // clients with different names count as different machines.
  JoinClient& joined_client(const char* ip, const std::string& name, int32_t protocol = 11) {
    JoinClient& c = add_client(ip);
    JoinFields f;
    f.name = name;
    f.protocol = protocol;
    f.identity = "machine-of-" + name;
    EXPECT_TRUE(c.join(port_, f)) << name;
    return c;
  }

  // Three vehicles, two objects and two pickups; the middle vehicle, the
  // second object and the first pickup live in world 1.
  void build_two_worlds() {
    // The last argument is the virtual world, and the expected value is the slot each create call
    // hands out. Later checks address items by these slots, so the pools must start empty. A
    // failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(world_vehicle_create(90, 100, 0, 10, 0, 1, 1, 0), 0);
    ASSERT_EQ(world_vehicle_create(91, 200, 0, 10, 0, 2, 2, 1), 1);
    ASSERT_EQ(world_vehicle_create(92, 300, 0, 10, 0, 3, 3, 0), 2);
    ASSERT_EQ(world_object_create(1000, 1, 2, 3, 0, 0), 0);
    ASSERT_EQ(world_object_create(1001, 4, 5, 6, 0, 1), 1);
    ASSERT_EQ(world_pickup_create(370, 7, 7, 7, 1), 0);
    ASSERT_EQ(world_pickup_create(371, 8, 8, 8, 0), 1);
  }
};

// Position of the first message with the id at or after from, or -1.
long index_of(const std::vector<TestMessage>& log, uint8_t id, size_t from = 0) {
  // A from at or past the end of the log skips the loop and gives -1, so a search may safely start
  // one past the last hit.
  for (size_t i = from; i < log.size(); ++i)
    if (log[i].id == id) return static_cast<long>(i);
  return -1;
}

}  // namespace

TEST_F(JoinWorldTest, ItemSyncSendsItemsOfOtherWorldsEmpty) {
  build_two_worlds();
  JoinClient& c = joined_client("127.0.0.2", "Ivy");
  // The counts include the items of world 1: three vehicles are announced though the joiner will
  // see two. Hidden items are blanked, not left out.
  ASSERT_EQ(c.manifest()[KIND_VEHICLE], 3);
  ASSERT_EQ(c.manifest()[KIND_OBJECT], 2);
  ASSERT_EQ(c.manifest()[KIND_PICKUP], 2);
  struct Case {
    int kind, index;
    bool visible;
  } cases[] = {
      {KIND_VEHICLE, 0, true}, {KIND_VEHICLE, 1, false}, {KIND_VEHICLE, 2, true}, {KIND_OBJECT, 0, true},
      {KIND_OBJECT, 1, false}, {KIND_PICKUP, 0, false},  {KIND_PICKUP, 1, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.kind) + "/" + std::to_string(k.index));
    // Presence is checked first, since a hidden item must still arrive as an entry, only with no
    // data and a checksum of 0.
    ASSERT_TRUE(c.items(k.kind).count(k.index));
    const ItemData& item = c.items(k.kind).at(k.index);
    if (k.visible) {
      EXPECT_FALSE(item.data.empty());
      EXPECT_NE(item.crc, 0u);
    } else {
      EXPECT_TRUE(item.data.empty());
      EXPECT_EQ(item.crc, 0u);
    }
  }
  VehicleItem v;
  // Slot 2 comes after the blanked slot 1. Finding model 92 here shows that the empty entry did
  // not shift the later vehicles.
  ASSERT_TRUE(decode_vehicle_item(c.items(KIND_VEHICLE).at(2).data, &v));
  EXPECT_EQ(v.model, 92);
  // The catch-up's vehicle details cover the player's world only.
  EXPECT_EQ(c.count_logged(MSG_VEHICLE_ENGINE), 2);
}

TEST_F(JoinWorldTest, StreamSkipsItemsOfOtherWorlds) {
  build_two_worlds();
  // Protocol 10 instead of the helper's default 11: this client is expected to get the items as
  // ordinary messages in its log.
  JoinClient& c = joined_client("127.0.0.2", "Sue", 10);
  std::vector<int32_t> models;
  for (const TestMessage& m : c.log())
    if (m.id == MSG_VEHICLE_STREAM) models.push_back(payload_i32(m.payload, 0));
  // Past the vehicle of the other world the stream names its vehicles
  // (message 40), so the client's numbering by order stays right.
  EXPECT_EQ(models, (std::vector<int32_t>{90}));
  // Message 40 carries the slot at offset 0 and the model at offset 4, so vehicle 2 keeps its
  // number although slot 1 was never sent.
  TestMessage created;
  ASSERT_TRUE(c.wait_for(40, 0, 0, &created));
  EXPECT_EQ(payload_i32(created.payload, 0), 2);
  EXPECT_EQ(payload_i32(created.payload, 4), 92);
  TestMessage object, pickup;
  // Objects and pickups name their slot in the first four bytes. Object 1 and pickup 0 live in
  // world 1, which leaves object 0 and pickup 1.
  ASSERT_EQ(c.count_logged(MSG_OBJECT), 1);
  ASSERT_TRUE(c.wait_for(MSG_OBJECT, 0, 0, &object));
  EXPECT_EQ(payload_i32(object.payload, 0), 0);
  ASSERT_EQ(c.count_logged(MSG_PICKUP), 1);
  ASSERT_TRUE(c.wait_for(MSG_PICKUP, 0, 0, &pickup));
  EXPECT_EQ(payload_i32(pickup.payload, 0), 1);
}

TEST_F(JoinWorldTest, CatchUpBringsObjectStateAndEveryVehiclesColours) {
  build_two_worlds();
  // All state is written straight into the records before the join, as only the catch-up may
  // deliver it.
  ObjectRecord& shown = g_state.world.objects[0];
  shown.scale = {2.0f, 0.0f, 3.0f};  // a stored 0 is sent as 1
  shown.colour = 0x112233;
  shown.dynamic = 1;
  // This object in world 1 gets a scale, a colour and a flag too. If the world filter failed, each
  // of the counts below would be 2 instead of 1.
  ObjectRecord& elsewhere = g_state.world.objects[1];
  elsewhere.scale = {5.0f, 5.0f, 5.0f};
  elsewhere.colour = 0x445566;
  elsewhere.door = 1;
  // Custom colours reach players in every world.
  VehicleRecord& coloured = g_state.world.vehicles[1];
  coloured.rgb_set = 1;
  coloured.rgb1[0] = 10, coloured.rgb1[1] = 20, coloured.rgb1[2] = 30;
  coloured.rgb2[0] = 40, coloured.rgb2[1] = 50, coloured.rgb2[2] = 60;

  JoinClient& c = joined_client("127.0.0.2", "Ola");
  const std::vector<TestMessage>& log = c.log();
  ASSERT_EQ(c.count_logged(MSG_OBJECT_SCALE), 1);
  ASSERT_EQ(c.count_logged(MSG_OBJECT_TINT), 1);
  ASSERT_EQ(c.count_logged(MSG_OBJECT_FLAGS), 1);
  long scale = index_of(log, MSG_OBJECT_SCALE);
  long tint = index_of(log, MSG_OBJECT_TINT);
  long flags = index_of(log, MSG_OBJECT_FLAGS);
  // In the catch-up's order: after the movement flags, 177, 209, 190, then
  // the vehicle details.
  EXPECT_LT(index_of(log, MSG_MOVEMENT_FLAGS), scale);
  EXPECT_LT(scale, tint);
  EXPECT_LT(tint, flags);
  EXPECT_LT(flags, index_of(log, MSG_VEHICLE_ENGINE));
  EXPECT_LT(flags, index_of(log, MSG_ITEM_SYNC_DONE_REPLY));

  // Four bytes of slot and three floats make 16 bytes. The stored scale 2, 0, 3 must arrive as 2,
  // 1, 3.
  const std::vector<uint8_t>& s = log[static_cast<size_t>(scale)].payload;
  ASSERT_EQ(s.size(), 16u);
  EXPECT_EQ(payload_i32(s, 0), 0);
  EXPECT_FLOAT_EQ(payload_f32(s, 4), 2.0f);
  EXPECT_FLOAT_EQ(payload_f32(s, 8), 1.0f);
  EXPECT_FLOAT_EQ(payload_f32(s, 12), 3.0f);
  // Slot 0 as four bytes, a 1, then the colour with its high byte first: 0x112233 becomes 11 22
  // 33.
  EXPECT_EQ(log[static_cast<size_t>(tint)].payload, (std::vector<uint8_t>{0, 0, 0, 0, 1, 0x11, 0x22, 0x33}));
  EXPECT_EQ(log[static_cast<size_t>(flags)].payload, (std::vector<uint8_t>{0, 0, 0, 0, 1, 0, 0}));

  std::vector<std::vector<uint8_t>> colours;
  for (const TestMessage& m : log)
    if (m.id == MSG_VEHICLE_RGB_COLOUR) colours.push_back(m.payload);
  // Each vehicle colour takes its own message: slot 1, then 1 or 2 for which colour, then its
  // three bytes. Comparing the whole list also proves that vehicles 0 and 2, which have no custom
  // colour, send nothing.
  EXPECT_EQ(colours, (std::vector<std::vector<uint8_t>>{{1, 0, 0, 0, 1, 10, 20, 30}, {1, 0, 0, 0, 2, 40, 50, 60}}));
}

TEST_F(JoinWorldTest, KickInEachFormTellsTheOthers) {
  struct Case {
    const char* what;
    bool back_to_join;
    std::string reason;
    // Keeps a null reason apart from an empty string; only null is passed on as a missing reason.
    bool no_reason;
    uint8_t id;
    // The reason travels as bare text, with neither a length nor a closing zero, so the payload
    // size is the text length.
    std::vector<uint8_t> payload;
    std::string line;  // followed by " | Index [slot]"
  };
  const std::string default_text = "You were disconnected from the server";
  const std::string long_reason(250, 'r');
  std::vector<Case> cases = {
      {"without reason", false, "", true, MSG_DISCONNECT_REASON,
       std::vector<uint8_t>(default_text.begin(), default_text.end()), "CONNECTION: Kicked"},
      {"with reason", false, "Bye now", false, MSG_DISCONNECT_REASON, {'B', 'y', 'e', ' ', 'n', 'o', 'w'},
       "CONNECTION: Kicked"},
      {"reason cut to 200 bytes", false, long_reason, false, MSG_DISCONNECT_REASON,
       std::vector<uint8_t>(200, 'r'), "CONNECTION: Kicked"},
      {"back to the join screen", true, "", true, MSG_BACK_TO_JOIN_SCREEN, {1},
       "CONNECTION: Sent back to the join screen (script reload)"},
  };
  JoinClient& stayer = joined_client("127.0.0.2", "Stayer");
  int round = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::string ip = "127.0.0." + std::to_string(10 + round);
    JoinClient& leaver = joined_client(ip.c_str(), "Leaver" + std::to_string(round++));
    int32_t slot = leaver.slot();
    ASSERT_GT(slot, 0);
    // Marked before the kick, so that the leave message of an earlier round can't satisfy the wait
    // below.
    size_t from = stayer.mark();
    testing::internal::CaptureStdout();
    net_player_kick(slot, k.back_to_join, k.no_reason ? nullptr : k.reason.c_str());
    // The capture ends before any check, because an ASSERT leaving the test in between would keep
    // stdout captured.
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find(k.line + " | Index [" + std::to_string(slot) + "]"), std::string::npos) << printed;
    // The slot is given up by the time the kick returns, yet the leaver must still receive its
    // message afterwards.
    EXPECT_FALSE(net_session_connected(slot));
    TestMessage told;
    ASSERT_TRUE(leaver.wait_for(k.id, 3000, 0, &told));
    EXPECT_EQ(told.payload, k.payload);
    TestMessage left;
    ASSERT_TRUE(stayer.wait_for(MSG_PLAYER_LEFT, 3000, from, &left));
    EXPECT_EQ(payload_i32(left.payload, 0), slot);
    // The turns are bounded, so a disconnect that never comes fails the next check instead of
    // hanging the test.
    for (int i = 0; i < 500 && !leaver.disconnected(); ++i) leaver.service(2);
    EXPECT_TRUE(leaver.disconnected());
    stayer.idle(50);
  }
  // The stayer joined first and holds slot 0, so four kicks of other slots must leave it joined.
  EXPECT_TRUE(net_session_joined(0));
}

TEST_F(JoinWorldTest, KickIgnoresSlotsThatHoldNobody) {
  JoinClient& stayer = joined_client("127.0.0.2", "Stayer");
  size_t from = stayer.mark();
  testing::internal::CaptureStdout();
  // Slot 0 is missing from the list because the stayer sits there. Slot 1 is a usable slot that is
  // merely empty; -1 tests the lower bound and 100000 a number far too high.
  for (int32_t slot : {-1, 1, 254, 255, 318, 100000}) net_player_kick(slot, false, nullptr);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.find("Kicked"), std::string::npos) << printed;
  // Gives a wrongly sent leave message time to arrive; counting at once could pass too early.
  stayer.idle(100);
  EXPECT_EQ(stayer.count_logged(MSG_PLAYER_LEFT, from), 0);
  EXPECT_TRUE(net_session_joined(0));
}

// The catch-up brings the attachments of the joiner's world (189) and the
// clothing of everybody who wears some (193); the joiner's own clothing goes
// to everybody.
TEST_F(JoinWorldTest, CatchUpBringsAttachmentsAndClothing) {
  build_two_worlds();
  JoinClient& a = joined_client("127.0.0.2", "Ann");
  // The name check guards the direct writes below: Ann must really be in slot 0.
  PlayerRecord& ann = g_state.players[0];
  ASSERT_STREQ(ann.name, "Ann");
  // Vehicle 2 is in world 0, like the joiner, so the attachment belongs in Bob's catch-up.
  ann.attach_target = 2;
  ann.attach_kind = PLAYER_ATTACH_VEHICLE;
  ann.attach_offset = {1.0f, 2.0f, 3.0f};
  ann.attach_angle = 90.0f;
  ann.clothing_colour[2] = 0xFF010203u;
  // Ann's own join may already have logged a 193, so the final wait looks only at what arrives
  // after this mark.
  size_t from_a = a.mark();

  JoinClient& b = joined_client("127.0.0.3", "Bob");
  const std::vector<TestMessage>& log = b.log();
  long attach = index_of(log, 189);
  long clothing = index_of(log, 193);
  ASSERT_GE(attach, 0);
  ASSERT_GE(clothing, 0);
  EXPECT_LT(attach, clothing);
  const std::vector<uint8_t>& at = log[static_cast<size_t>(attach)].payload;
  // Offset 1 holds the player's slot, 5 the attachment kind, 6 the target, 10 the first offset
  // float and 30 the angle, which ends one byte short of the 35.
  ASSERT_EQ(at.size(), 35u);
  EXPECT_EQ(at[0], 0);
  EXPECT_EQ(payload_i32(at, 1), 0);
  EXPECT_EQ(at[5], PLAYER_ATTACH_VEHICLE);
  EXPECT_EQ(payload_i32(at, 6), 2);
  EXPECT_FLOAT_EQ(payload_f32(at, 10), 1.0f);
  EXPECT_FLOAT_EQ(payload_f32(at, 30), 90.0f);
  // Bob's own (empty) clothing is the first 193, Ann's follows.
  EXPECT_EQ(log[static_cast<size_t>(clothing)].payload, (std::vector<uint8_t>{1, 0, 0, 0, 0}));
  long anns = index_of(log, 193, static_cast<size_t>(clothing) + 1);
  ASSERT_GE(anns, 0);
  // Slot 0, one entry, index 2, then 0xFF010203 with its low byte first as 03 02 01 FF, and a
  // closing 0. Bob's empty clothing above stops after an entry count of 0.
  EXPECT_EQ(log[static_cast<size_t>(anns)].payload, (std::vector<uint8_t>{0, 0, 0, 0, 1, 2, 3, 2, 1, 0xFF, 0}));
  ASSERT_TRUE(a.wait_for(193, 20000, from_a));
}
