// ObjectClass in-process: the value rules of scale, tint, rotation and the
// switches, what a removed object reads, and the bytes and receivers of the
// move and rotate messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "script/script_bind.h"
#include "script_test_util.h"
#include "test_world_msgs_capture.h"
#include "world/world_state.h"

namespace {

// Fixture for tests that run script text in-process and compare what it prints or sends. SetUp
// makes no object, so a test calls one_object() before it touches `obj`.
class ObjectClass : public ScriptHostTest {
 protected:
  void SetUp() override {
    ScriptHostTest::SetUp();
    // Both checks are set through free functions rather than on the fixture, so they are cleared
    // here to keep a test's sends from depending on what an earlier test installed.
    net_out_set_accepted_check(nullptr);
    net_out_set_join_complete_check(nullptr);
  }
  // A fresh world with one object, id 0, at (1, 2, 3) turned 90 degrees, in
  // the root slot `obj`.
  void one_object() {
    // The reset has to come first: it frees slot 0, and both the id printed below and the direct
    // reads of world.objects[0] count on it.
    world_state_reset_world();
    // `<-` makes a root slot, so a later run() still finds `obj`; a local would end with this
    // piece of source. A failed ASSERT returns from this helper only, and the calling test goes
    // on.
    ASSERT_EQ(run("obj <- CreateObject(1337, 1.0, 2.0, 3.0, 90.0); print(obj.ID);"), "0\n");
  }
};

// `expected` leaves out the last newline, which the loop adds; a newline inside it separates two
// print calls.
struct Case {
  const char* source;
  const char* expected;
};

TEST_F(ObjectClass, EdgeCases) {
  // Scale is clamped per component to 0.01..1000, so Vector(2, -1, 7000) reads 2 0.01 1000, while
  // a string changes nothing. For the tint, false, null and a negative number clear it, true keeps
  // it, and alpha reads 255 even when 4 was given.
  const Case cases[] = {
      {"obj.Scale = 0; local s = obj.Scale; print(s.x, s.y, s.z);", "0.01 0.01 0.01"},
      {"obj.Scale = 5000; local s = obj.Scale; print(s.x, s.y, s.z);", "1000 1000 1000"},
      {"obj.Scale = Vector(2, -1, 7000); local s = obj.Scale; print(s.x, s.y, s.z);", "2 0.01 1000"},
      {"obj.Scale = \"big\"; local s = obj.Scale; print(s.x, s.y, s.z);", "1 1 1"},
      {"print(obj.Colour, obj.Tint);", "null null"},
      {"obj.Colour = 16711680; local c = obj.Colour; print(c.r, c.g, c.b, c.a);", "255 0 0 255"},
      {"obj.Colour = 16711680; obj.Color = false; print(obj.Colour);", "null"},
      {"obj.Tint = Colour(1, 2, 3, 4); local c = obj.Color; print(c.r, c.g, c.b, c.a);", "1 2 3 255"},
      {"obj.Tint = Colour(1, 2, 3); obj.Tint = true; print(obj.Tint.g);", "2"},
      {"obj.Tint = Colour(1, 2, 3); obj.Tint = -5; print(obj.Tint);", "null"},
      {"obj.Tint = Colour(1, 2, 3); obj.Tint = null; print(obj.Tint);", "null"},
      {"local r = obj.Angle; print(r.x, r.y, r.z);", "0 0 90"},
      {"obj.Angle = 45; local r = obj.Rotation; print(r.x, r.y, r.z);", "0 0 45"},
      {"obj.Angle = Vector(1, 2, 3); local r = obj.Rotation; print(r.x, r.y, r.z);", "1 2 3"},
      {"obj.Rotation = Vector(4, 5, 6); local r = obj.Angle; print(r.x, r.y, r.z);", "4 5 6"},
      {"obj.Pos = Vector(7, 8, 9); local p = obj.Pos; print(p.x, p.y, p.z);", "7 8 9"},
      {"obj.Pos = Vector(0.0 / 0.0, 8, 9); print(obj.Pos.x);", "1"},
      {"obj.Dynamic = 1; obj.IsDoor = true; obj.AttachCollision = 0;"
       "print(obj.IsDynamic, obj.Door, obj.KeepCollision, obj.IsAttached, obj.Attached);",
       "true true false false false"},
      {"obj.Dynamic = \"yes\"; print(obj.Dynamic);", "false"},
      {"obj.VirtualWorld = -3; print(obj.VirtualWorld); obj.VirtualWorld = 4; print(obj.VirtualWorld);", "0\n4"},
      {"obj.MoveTo(Vector(10, 11, 12)); print(obj.Pos.z); obj.RotateTo(Vector(0, 0, 30), 2); print(obj.Angle.z);",
       "12\n30"},
      {"obj.MoveTo(\"x\"); obj.MoveTo(Vector(5, 5, 5), \"slow\"); print(obj.Pos.x);", "1"},
      {"print(obj.Model, obj.AttachBone, obj.AttachOffset.x, obj.nothing);", "1337 0 0 null"},
      {"obj.Remove(); print(obj.Pos, obj.Model, obj.ID, GetObjectCount()); obj.Scale = 2;"
       "print(obj.Remove(), obj.MoveTo(Vector(1, 1, 1)));",
       "null null null 0\nnull null"},
  };
  for (const Case& c : cases) {
    // Rows move, tint and even remove the object, so each needs a new one.
    one_object();
    EXPECT_EQ(run(c.source), std::string(c.expected) + "\n") << c.source;
  }
}

// A stored 0 (objects of the world setup file) reads as the normal size.
TEST_F(ObjectClass, StoredZeroScaleReadsOne) {
  one_object();
  // Written straight into the record, because the script setter would raise 0 to 0.01.
  g_state.world.objects[0].scale = {0.0f, 0.0f, 0.0f};
  EXPECT_EQ(run("local s = obj.Scale; print(s.x, s.y, s.z);"), "1 1 1\n");
}

// Copies the bytes because a payload offset need not be aligned for a float. There is no bounds
// check, so callers assert the payload size first.
float f32_at(const std::vector<uint8_t>& p, size_t at) {
  float f = 0.0f;
  std::memcpy(&f, p.data() + at, sizeof f);
  return f;
}

int32_t i32_at(const std::vector<uint8_t>& p, size_t at) {
  int32_t i = 0;
  std::memcpy(&i, p.data() + at, sizeof i);
  return i;
}

TEST_F(ObjectClass, MoveAndRotateGoToThePlayersOfTheObjectsWorld) {
  struct Row {
    const char* call;
    uint8_t id;
    float x, y, z, seconds;
  };
  // The first row gives no duration and expects the default of 1 second.
  const Row rows[] = {
      {"obj.MoveTo(Vector(10, 11, 12));", 71, 10.0f, 11.0f, 12.0f, 1.0f},
      {"obj.MoveTo(Vector(-1, 0, 2.5), 4);", 71, -1.0f, 0.0f, 2.5f, 4.0f},
      {"obj.RotateTo(Vector(0, 90, 180), 0.5);", 72, 0.0f, 90.0f, 180.0f, 0.5f},
  };
  for (const Row& r : rows) {
    one_object();
    test_player_add(0, "Here");
    test_player_add(1, "Elsewhere", 7);
    // Built after the object and the players, so that only the row's own call is counted.
    SendCapture sent;
    run(r.call);
    std::vector<CapturedMessage> moves = sent.with_id(r.id);
    ASSERT_EQ(moves.size(), 1u) << r.call;
    EXPECT_EQ(moves[0].player, 0) << r.call;
    // Four bytes of object id, three floats at 4, 8 and 12, and the seconds at 16 make 20.
    ASSERT_EQ(moves[0].payload.size(), 20u) << r.call;
    EXPECT_EQ(i32_at(moves[0].payload, 0), 0);
    EXPECT_EQ(f32_at(moves[0].payload, 4), r.x) << r.call;
    EXPECT_EQ(f32_at(moves[0].payload, 8), r.y) << r.call;
    EXPECT_EQ(f32_at(moves[0].payload, 12), r.z) << r.call;
    EXPECT_EQ(f32_at(moves[0].payload, 16), r.seconds) << r.call;
    EXPECT_TRUE(sent.to(1).empty()) << r.call;
  }
}

TEST_F(ObjectClass, EachChangeSendsItsOwnMessage) {
  struct Row {
    const char* change;
    uint8_t id;
  };
  // Pos and Angle share message 70; the other rows each expect a different id.
  const Row rows[] = {
      {"obj.Pos = Vector(1, 1, 1);", 70}, {"obj.Angle = 3;", 70},      {"obj.Scale = 2;", 177},
      {"obj.Door = true;", 190},          {"obj.Colour = 255;", 209}, {"obj.Remove();", 69},
  };
  for (const Row& r : rows) {
    one_object();
    test_player_add(0, "Here");
    SendCapture sent;
    run(r.change);
    EXPECT_EQ(sent.with_id(r.id).size(), 1u) << r.change;
  }
}

}  // namespace
