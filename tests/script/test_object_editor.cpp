// The object editor in-process: which reports (message 176) are taken, the
// live-update window with the time passed in, what a saved edit does to an
// attached object, selection reports (179), and CancelEdit's messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "script/fn_object_editor.h"
#include "script/fn_vehicle_internal.h"
#include "script_test_util.h"
#include "session/net_messages.h"
#include "test_world_msgs_capture.h"
#include "world/world_state.h"

namespace {

struct Report {
  int32_t object = 0;
  uint8_t kind = 0;
  float values[9] = {1, 2, 3, 10, 20, 30, 1, 1, 1};  // position, rotation z, x, y, scale
  std::vector<float> attach;                           // the six optional values
  size_t cut = 0;                                      // bytes taken off the end

  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> b(5);
    memcpy(&b[0], &object, 4);
    b[4] = kind;
    auto put = [&b](float f) {
      uint8_t raw[4];
      memcpy(raw, &f, 4);
      b.insert(b.end(), raw, raw + 4);
    };
    for (float f : values) put(f);
    for (float f : attach) put(f);
    b.resize(b.size() - cut);
    return b;
  }
};

class ObjectEditor : public ScriptHostTest {
 protected:
  void SetUp() override {
    ScriptHostTest::SetUp();
    net_out_set_accepted_check(nullptr);
    net_out_set_join_complete_check(nullptr);
    fresh();
  }
  // Ann edits object 0; Bob (1) is there too; object 1 exists.
  void fresh() {
    world_state_reset_world();
    for (int id = 0; id < 3; ++id)
      if (g_state.players[id].active) world_player_release(id);
    test_player_add(0, "Ann");
    test_player_add(1, "Bob");
    ASSERT_EQ(run("o <- CreateObject(1337, 1, 2, 3); CreateObject(1338, 0, 0, 0);"
                  "function onPlayerEditObject(p, obj, kind, pos, rot, scale) {"
                  "  print(\"edit \" + p.ID + \" \" + obj.ID + \" \" + kind + \" \" + pos.x + \" \" + rot.x + \" \""
                  "        + scale.z); }"
                  "function onPlayerSelectObject(p, obj, model, pos) {"
                  "  print(\"select \" + p.ID + \" \" + (obj ? obj.ID : \"none\") + \" \" + model + \" \" + pos.z); }"
                  "print(FindPlayer(0).BeginObjectEditing(o));"),
              "true\n");
  }
  bool report(int32_t player, const Report& r, uint32_t now_ms = 1000) {
    std::vector<uint8_t> b = r.bytes();
    return script_object_edit_report(player, b.data(), b.size(), now_ms);
  }
};

TEST_F(ObjectEditor, OnlyTheEditorsInRangeReportsAreTaken) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    int32_t player;
    Report r;
    bool taken;
  };
  auto with = [](int index, float value) {
    Report r;
    r.values[index] = value;
    return r;
  };
  Report other_object;
  other_object.object = 1;
  Report bad_kind;
  bad_kind.kind = 3;
  Report short_report;
  short_report.cut = 1;
  Report negative_object;
  negative_object.object = -1;
  const Case cases[] = {
      {"the editor's report", 0, Report{}, true},
      {"another player", 1, Report{}, false},
      {"a player who is not there", 2, Report{}, false},
      {"a slot past the players", 300, Report{}, false},
      {"another object", 0, other_object, false},
      {"a negative object", 0, negative_object, false},
      {"kind 3", 0, bad_kind, false},
      {"40 bytes", 0, short_report, false},
      {"NaN position", 0, with(0, nan), false},
      {"infinite rotation", 0, with(4, inf), false},
      {"position at the limit", 0, with(2, 100000.0f), false},
      {"rotation at the negative limit", 0, with(3, -100000.0f), false},
      {"position just inside", 0, with(1, 99999.0f), true},
      {"scale below 0.01", 0, with(6, 0.005f), false},
      {"scale above 1000", 0, with(8, 1000.5f), false},
      {"NaN scale", 0, with(7, nan), false},
      {"scale at both bounds", 0, [] { Report r; r.values[6] = 0.01f; r.values[8] = 1000.0f; return r; }(), true},
  };
  for (const Case& c : cases) {
    fresh();
    capture();
    EXPECT_EQ(report(c.player, c.r), c.taken) << c.what;
    std::string out = finish();
    EXPECT_EQ(count(out, "edit 0 0 0"), c.taken ? 1 : 0) << c.what << ": " << out;
    // A refused report leaves the editor open; kind 0 closes it.
    EXPECT_EQ(g_state.players[0].edited_object, c.taken ? -1 : 0) << c.what;
  }
}

TEST_F(ObjectEditor, LiveUpdatesAreTakenOncePerWindow) {
  Report live;
  live.kind = 2;
  struct Step {
    uint32_t at_ms;
    bool taken;
  };
  const Step steps[] = {{1000, true}, {1001, false}, {1029, false}, {1030, true}, {1059, false},
                        {1100, true}, {1100, false}, {5000, true}};
  capture();
  for (const Step& s : steps) EXPECT_EQ(report(0, live, s.at_ms), s.taken) << s.at_ms;
  EXPECT_EQ(count(finish(), "edit 0 0 2"), 4);
  // Live updates keep the editor open; the window is the player's own.
  EXPECT_EQ(g_state.players[0].edited_object, 0);
  run("FindPlayer(1).BeginObjectEditing(o);");
  EXPECT_TRUE(report(1, live, 5001));
  // Opening the editor again starts the window afresh.
  run("FindPlayer(0).BeginObjectEditing(o);");
  EXPECT_TRUE(report(0, live, 5002));
  EXPECT_TRUE(report(0, Report{}, 5003));
  EXPECT_FALSE(report(0, live, 6000));
}

TEST_F(ObjectEditor, ASavedEditOfAnAttachedObject) {
  run("o.AttachTo(FindPlayer(1), Vector(1, 1, 1), Vector(0, 0, 0));");
  Report saved;
  saved.kind = 1;
  saved.attach = {5, 6, 7, 8, 9, 10};
  SendCapture sent;
  ASSERT_TRUE(report(0, saved));
  // The new attachment, to the object's world; the object stays attached.
  const ObjectRecord& o = g_state.world.objects[0];
  EXPECT_EQ(o.attached, OBJECT_ATTACH_PLAYER);
  EXPECT_EQ(o.attach_offset.z, 7.0f);
  EXPECT_EQ(o.attach_rotation.x, 8.0f);
  EXPECT_EQ(sent.with_id(ID_ATTACHMENT).size(), 2u);  // Ann and Bob
  EXPECT_TRUE(sent.with_id(ID_OBJECT_MOVED).empty());

  // Attach values out of range (or missing): set down where reported.
  const std::vector<float> bad_attachments[] = {{5, 6, 7, 8, 9, std::nanf("")}, {5, 6, 7, 8, 9, 100000}, {}};
  for (const std::vector<float>& attach : bad_attachments) {
    run("o.AttachTo(FindPlayer(1), Vector(1, 1, 1), Vector(0, 0, 0)); FindPlayer(0).BeginObjectEditing(o);");
    saved.attach = attach;
    sent.clear();
    ASSERT_TRUE(report(0, saved));
    EXPECT_EQ(o.attached, OBJECT_ATTACH_NONE);
    EXPECT_EQ(o.pos.x, 1.0f);
    EXPECT_EQ(o.rot_z, 10.0f);
    EXPECT_EQ(o.rot_x, 20.0f);
    EXPECT_EQ(o.rot_y, 30.0f);
    std::vector<uint8_t> ids = sent.ids_to(0);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0], ID_ATTACHMENT);
    EXPECT_EQ(ids[1], ID_OBJECT_MOVED);
  }
  // A saved edit of an object that is not attached changes nothing itself.
  run("o.Pos = Vector(50, 50, 50); FindPlayer(0).BeginObjectEditing(o);");
  saved.attach.clear();
  sent.clear();
  ASSERT_TRUE(report(0, saved));
  EXPECT_EQ(o.pos.x, 50.0f);
  EXPECT_TRUE(sent.messages.empty());
}

TEST_F(ObjectEditor, ARemovedObjectEndsItsEditor) {
  run("o.Remove(); CreateObject(99, 0, 0, 0);");  // the new object takes slot 0
  EXPECT_EQ(g_state.world.objects[0].model, 99);
  EXPECT_FALSE(report(0, Report{}));
  EXPECT_EQ(run("print(FindPlayer(0).IsEditingObject());"), "false\n");
}

TEST_F(ObjectEditor, SelectionReports) {
  auto select = [](int32_t player, int32_t object) {
    uint8_t b[4];
    memcpy(b, &object, 4);
    return script_object_select_report(player, b, sizeof b);
  };
  EXPECT_FALSE(select(0, 0));  // not selecting
  run("FindPlayer(0).SelectObject();");
  capture();
  EXPECT_TRUE(select(0, 1));
  EXPECT_TRUE(select(0, 77));
  EXPECT_TRUE(select(0, -5));
  EXPECT_FALSE(select(1, 0));
  std::string out = finish();
  EXPECT_EQ(count(out, "select 0 1 1338 0"), 1) << out;
  EXPECT_EQ(count(out, "select 0 none 0 0"), 2) << out;
  EXPECT_EQ(count(out, "select 1"), 0) << out;
}

TEST_F(ObjectEditor, CancelEditEndsEachOpenModeWithItsOwnMessage) {
  SendCapture sent;
  run("FindPlayer(0).SelectObject(); FindPlayer(0).CancelEdit();");
  EXPECT_EQ(sent.with_id(ID_OBJECT_EDITOR_CANCEL).size(), 2u);  // selection and editor
  // The decal editor counts as a mode of its own.
  ASSERT_EQ(world_vehicle_create(90, 0, 0, 0, 0, 1, 1), 0);
  vehicle_bind::decal_editor_open(0, 0, 1);
  run("FindPlayer(0).BeginObjectEditing(o);");
  sent.clear();
  run("CancelEdit(FindPlayer(0));");
  EXPECT_EQ(sent.with_id(ID_OBJECT_EDITOR_CANCEL).size(), 2u);  // decal and object editors
  sent.clear();
  run("CancelEdit(FindPlayer(0)); CancelEdit(FindPlayer(1));");
  EXPECT_TRUE(sent.with_id(ID_OBJECT_EDITOR_CANCEL).empty());
  EXPECT_FALSE(report(0, Report{}));
}

// Payloads of every length up to past the attachment, filled with bytes
// that make NaNs, infinities, huge and negative numbers: only the ones with
// the editor's object, a known kind and values in range are taken, and
// none of them leaves a value out of range in the record.
TEST_F(ObjectEditor, HostilePayloadsNeverPutBadValuesIntoTheWorld) {
  const uint8_t fills[] = {0x00, 0x01, 0x7F, 0x80, 0xC7, 0xFF};
  run("o.AttachTo(FindPlayer(1), Vector(1, 1, 1), Vector(0, 0, 0));");
  uint32_t now = 1000;
  for (uint8_t fill : fills) {
    for (size_t size = 0; size <= 80; ++size) {
      for (uint8_t kind = 0; kind <= 3; ++kind) {
        std::vector<uint8_t> b(size, fill);
        if (size >= 4) memset(b.data(), 0, 4);  // object 0
        if (size >= 5) b[4] = kind;
        g_state.players[0].edited_object = 0;
        script_object_edit_report(0, b.data(), b.size(), now += 31);
        script_object_select_report(0, b.data(), b.size());
        const ObjectRecord& o = g_state.world.objects[0];
        for (float f : {o.pos.x, o.pos.y, o.pos.z, o.rot_x, o.rot_y, o.rot_z, o.attach_offset.x, o.attach_rotation.z})
          ASSERT_TRUE(std::isfinite(f) && std::fabs(f) < 100000.0f) << int(fill) << " " << size;
      }
    }
  }
  EXPECT_TRUE(world_object_valid(0));
}

}  // namespace
