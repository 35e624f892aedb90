// Object attachments in-process: what AttachTo, AttachToBone and Detach
// accept, the bytes of message 189 and who gets it, and how the end of a
// target (removal, a player leaving) and a reused slot end the attachment.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "script_test_util.h"
#include "session/net_messages.h"
#include "test_world_msgs_capture.h"
#include "world/world_state.h"

namespace {

float payload_f32(const std::vector<uint8_t>& b, size_t at) {
  float f = 0.0f;
  memcpy(&f, &b[at], sizeof f);
  return f;
}
int32_t payload_i32(const std::vector<uint8_t>& b, size_t at) {
  int32_t i = 0;
  memcpy(&i, &b[at], sizeof i);
  return i;
}

class ObjectAttach : public ScriptHostTest {
 protected:
  void SetUp() override {
    ScriptHostTest::SetUp();
    net_out_set_accepted_check(nullptr);
    net_out_set_join_complete_check(nullptr);
    fresh();
  }
  // Ann in world 0, Bob in world 3; vehicle 0, objects 0 and 1 in world 0.
  void fresh() {
    world_state_reset_world();
    for (int id = 0; id < 3; ++id)
      if (g_state.players[id].active) world_player_release(id);
    test_player_add(0, "Ann");
    test_player_add(1, "Bob", 3);
    ASSERT_EQ(world_vehicle_create(90, 0, 0, 0, 0, 1, 1), 0);
    ASSERT_EQ(run("o <- CreateObject(1337, 1, 2, 3); p <- CreateObject(1338, 4, 5, 6); car <- FindVehicle(0);"
                  "ann <- FindPlayer(0); print(o.ID, p.ID);"),
              "0 1\n");
  }
  static std::vector<CapturedMessage> attachments(const SendCapture& sent) { return sent.with_id(ID_ATTACHMENT); }
};

struct Case {
  const char* source;
  const char* expected;
};

TEST_F(ObjectAttach, EdgeCases) {
  const Case cases[] = {
      {"print(o.AttachTo(car, Vector(1, 2, 3), Vector(4, 5, 6)), o.IsAttached, o.Attached, o.AttachOffset.z,"
       " o.AttachRotation.x, o.AttachBone);",
       "true true true 3 4 0"},
      {"print(o.AttachTo(car, 1, 2, 3, 4, 5, 6), o.AttachOffset.y, o.AttachRotation.z);", "true 2 6"},
      {"print(o.AttachTo(car, Vector(1, 2, 3)), o.AttachRotation.z);", "true 0"},
      {"print(o.AttachTo(ann, 1, 2, 3), o.AttachBone, o.AttachToBone(ann, 11, Vector(0, 0, 1), Vector(0, 0, 0)),"
       " o.AttachBone);",
       "true 0 true 11"},
      // Bones 1..11 only; the number is checked before it is narrowed.
      {"print(o.AttachToBone(ann, 0, Vector(0, 0, 0), Vector(0, 0, 0)), o.AttachToBone(ann, 12, Vector(0, 0, 0)),"
       " o.AttachToBone(ann, 4294967301, Vector(0, 0, 0)), o.AttachToBone(car, 3, Vector(0, 0, 0)), o.IsAttached);",
       "false false false false false"},
      // No target, a removed target, a player who is not there, numbers
      // that are not finite: nothing changes.
      {"local nan = 0.0 / 0.0; local gone = CreateVehicle(91, 50, 0, 0, 0, 1, 1); gone.Remove();"
       "print(o.AttachTo(null, 1, 2, 3), o.AttachTo(gone, 1, 2, 3), o.AttachTo(7, 1, 2, 3),"
       " o.AttachTo(car, nan, 0, 0), o.AttachTo(car, Vector(1, 2, 3), Vector(0, 1e39, 0)),"
       " o.AttachTo(car, Vector(1, 2, 3), 5), o.IsAttached);",
       "false false false false false false false"},
      // An object cannot carry itself, nor an object that carries it.
      {"print(o.AttachTo(o, 1, 2, 3), p.AttachTo(o, 1, 2, 3), o.AttachTo(p, 1, 2, 3), o.IsAttached);",
       "false true false false"},
      {"o.AttachTo(car, 1, 2, 3); o.Detach(); print(o.IsAttached, o.Pos.x); o.AttachTo(car, 1, 2, 3);"
       "o.Detach(Vector(7, 8, 9)); print(o.IsAttached, o.Pos.x, o.Detach());",
       "false 1\nfalse 7 null"},
      {"o.AttachTo(car, 1, 2, 3); car.Remove(); print(o.IsAttached, o.AttachOffset.x);", "false 0"},
      {"o.AttachTo(p, 1, 2, 3); p.Remove(); print(o.IsAttached); o.Remove(); print(o.AttachTo(car, 1, 2, 3));",
       "false\nfalse"},
  };
  for (const Case& c : cases) {
    fresh();
    EXPECT_EQ(run(c.source), std::string(c.expected) + "\n") << c.source;
  }
}

TEST_F(ObjectAttach, TheAttachmentGoesToTheObjectsWorld) {
  SendCapture sent;
  run("o.AttachToBone(ann, 5, Vector(1, 2, 3), Vector(4, 5, 6));");
  std::vector<CapturedMessage> m = attachments(sent);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].player, 0);
  const std::vector<uint8_t>& b = m[0].payload;
  ASSERT_EQ(b.size(), 35u);
  EXPECT_EQ(b[0], 1);                 // an object
  EXPECT_EQ(payload_i32(b, 1), 0);    // object 0
  EXPECT_EQ(b[5], 2);                 // on a player
  EXPECT_EQ(payload_i32(b, 6), 0);    // Ann
  EXPECT_EQ(payload_f32(b, 10), 1.0f);
  EXPECT_EQ(payload_f32(b, 18), 3.0f);
  EXPECT_EQ(payload_f32(b, 22), 4.0f);
  EXPECT_EQ(payload_f32(b, 30), 6.0f);
  EXPECT_EQ(b[34], 5);                // the bone

  // A vehicle target sends no bone; the end sends zeros, then the place.
  sent.clear();
  run("o.AttachTo(car, Vector(1, 2, 3), Vector(4, 5, 6)); o.Detach(Vector(7, 8, 9));");
  m = attachments(sent);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].payload[5], 1);
  EXPECT_EQ(m[0].payload[34], 0);
  std::vector<uint8_t> ended(35, 0);
  ended[0] = 1;
  EXPECT_EQ(m[1].payload, ended);
  std::vector<uint8_t> order = sent.ids_to(0);
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order[order.size() - 2], ID_ATTACHMENT);
  EXPECT_EQ(order.back(), ID_OBJECT_MOVED);
  EXPECT_TRUE(sent.to(1).empty());
}

TEST_F(ObjectAttach, PlayersWhoReceiveTheObjectLaterGetItsAttachment) {
  run("o.AttachTo(car, Vector(1, 2, 3), Vector(0, 0, 0));");
  SendCapture sent;
  run("o.VirtualWorld = 3;");  // Bob's world: the object, then its attachment
  std::vector<uint8_t> to_bob = sent.ids_to(1);
  ASSERT_EQ(to_bob.size(), 2u);
  EXPECT_EQ(to_bob[0], ID_OBJECT_CREATED);
  EXPECT_EQ(to_bob[1], ID_ATTACHMENT);
  // The join's object details carry it too.
  sent.clear();
  net_object_send_state_to_player(0, 1);
  EXPECT_EQ(sent.ids_to(1), (std::vector<uint8_t>{ID_ATTACHMENT}));
}

TEST_F(ObjectAttach, ALeavingPlayerDropsWhatHeCarried) {
  run("o.AttachToBone(FindPlayer(1), 2, Vector(0, 0, 0), Vector(0, 0, 0)); p.AttachTo(ann, 1, 1, 1);");
  world_player_release(1);
  EXPECT_EQ(run("print(o.IsAttached, p.IsAttached);"), "false true\n");
  // A new object in a removed object's slot starts unattached.
  run("p.Remove(); p = CreateObject(1, 0, 0, 0);");
  EXPECT_EQ(run("print(p.ID, p.IsAttached, p.AttachBone);"), "1 false 0\n");
}

}  // namespace
