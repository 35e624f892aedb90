// Vehicle decorations in-process: the bytes of message 198 for every kind
// of entry, the entries a player receives when the vehicle reaches its
// world later, and the checks on the decal editor's reports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "script/fn_vehicle_internal.h"
#include "script_test_util.h"
#include "session/net_handlers.h"
#include "session/net_messages.h"
#include "test_world_msgs_capture.h"
#include "world/world_state.h"

namespace {

bool known_image(const char* image) { return std::string(image) != "unknown"; }

// Adds two viewers in different worlds to the script host, so each test can tell who receives a
// decoration. Tests call setup_world() themselves, once per case in the loops, and start their
// SendCapture afterwards to leave the setup messages out.
class VehicleDecorations : public ScriptHostTest {
 protected:
  void SetUp() override {
    ScriptHostTest::SetUp();
    net_out_set_accepted_check(nullptr);
    net_out_set_join_complete_check(nullptr);
    // With no check installed every image counts as unknown, and the decal and texture calls would
    // store nothing.
    vehicle_bind::image_check_set(known_image);
  }
  void TearDown() override {
    vehicle_bind::image_check_set(nullptr);
    world_player_release(0);
    world_player_release(1);
    ScriptHostTest::TearDown();
  }
  // Vehicle 0 in world 0 as `car`; player 0 in world 0, player 1 in world 3.
  void setup_world() {
    world_state_reset_world();
    ASSERT_EQ(run("car <- CreateVehicle(90, 1.0, 2.0, 3.0, 0.0, 1, 2); print(car.ID);"), "0\n");
    // Loops call this repeatedly, so the slots may still hold the players of the previous case and
    // are emptied before being filled again.
    if (world_player_get(0)) world_player_release(0);
    if (world_player_get(1)) world_player_release(1);
    test_player_add(0, "Here", 0);
    test_player_add(1, "Elsewhere", 3);
  }
};

Bytes& f32(Bytes& b, float v) {
  uint32_t bits;
  memcpy(&bits, &v, 4);
  return b.i32(static_cast<int32_t>(bits));
}
// Works on a copy, so the constant prefix v0 can start many payloads.
Bytes floats(Bytes b, std::initializer_list<float> values) {
  for (float v : values) f32(b, v);
  return b;
}
// Strings are sent as one length byte followed by the text without a terminator, so a name must
// stay within 255 bytes.
Bytes named(Bytes b, const std::string& name) { return b.u8(static_cast<uint8_t>(name.size())).text(name); }

// An empty list means that the call must send no decoration at all.
struct DecorationCase {
  std::string source;
  std::vector<Bytes> sent;  // the 198 payloads to player 0, in order
};

TEST_F(VehicleDecorations, EveryKindOfEntryGoesToTheVehiclesWorld) {
  const Bytes v0 = Bytes().i32(0);
  // Longer than the 60 characters that are sent; the expected payload holds the shortened name
  // with length byte 60.
  const std::string long_name(70, 'n');
  // After the vehicle id comes a byte for the kind of entry, 1 to 7. AddDecal takes the size
  // before the rotation, but the message has position, rotation and then size. Its true and false
  // arguments give flag byte 3, while the defaults give 0 and 255. RestorePart sends 0xFFFF with
  // scales of 1 and zeros. Removing decal 9 is sent even though the vehicle has no such decal,
  // while a refused image or part sends nothing.
  const DecorationCase cases[] = {
      {"car.AddDecal(\"img\", 1, 2, 3, 0.5, 0.25, 4, 5, 6, true, 128, false)",
       {named(floats(Bytes(v0).u8(1).u8(1).u8(3).u8(128), {1, 2, 3, 4, 5, 6, 0.5f, 0.25f}), "img")}},
      {"car.AddDecal(\"img\", 0, 0, 0, 0.001, 9)",
       {named(floats(Bytes(v0).u8(1).u8(1).u8(0).u8(255), {0, 0, 0, 0, 0, 0, 0.01f, 9}), "img")}},
      {"car.AddDecal(\"unknown\", 0, 0, 0)", {}},
      {"car.AddDecal(\"" + long_name + "\", 0, 0, 0)",
       {named(floats(Bytes(v0).u8(1).u8(1).u8(0).u8(255), {0, 0, 0, 0, 0, 0, 0.5f, 0.5f}), std::string(60, 'n'))}},
      {"car.RemoveDecal(9)", {Bytes(v0).u8(2).u8(9)}},
      {"car.ClearDecals()", {Bytes(v0).u8(3)}},
      {"car.SetTexture(\"Wheel\", \"\")", {named(named(Bytes(v0).u8(4), "wheel"), "")}},
      {"car.SetTexture(\"Body\", \"img\")", {named(named(Bytes(v0).u8(4), "body"), "img")}},
      {"car.SetTexture(\"Body\", \"unknown\")", {}},
      {"car.SetRimTexture(\"rim\")", {named(Bytes(v0).u8(5), "rim")}},
      {"car.SetRimTexture(\"\")", {named(Bytes(v0).u8(5), "")}},
      {"car.SetPart(7, 4000, 2, 2, 2, 1, 0, 0, 0, 0, 90)",
       {floats(Bytes(v0).u8(6).u8(7).u16(4000), {2, 2, 2, 1, 0, 0, 0, 0, 90})}},
      {"car.SetPart(7, 200)", {}},
      {"car.RestorePart(8)", {floats(Bytes(v0).u8(6).u8(8).u16(0xFFFF), {1, 1, 1, 0, 0, 0, 0, 0, 0})}},
      {"car.ClearMods()", {Bytes(v0).u8(7)}},
  };
  for (const DecorationCase& c : cases) {
    setup_world();
    SendCapture sent;
    run(std::string(c.source) + ";");
    std::vector<CapturedMessage> got = sent.with_id(ID_DECORATION);
    std::vector<Bytes> to_here;
    for (const CapturedMessage& m : got) {
      EXPECT_EQ(m.player, 0) << c.source << ": only the vehicle's world";
      if (m.player == 0) to_here.push_back(Bytes{m.payload});
    }
    // Must stop the test on a mismatch, because the loop below uses the same index for both lists.
    ASSERT_EQ(to_here.size(), c.sent.size()) << c.source;
    for (size_t i = 0; i < to_here.size(); ++i) EXPECT_EQ(to_here[i].b, c.sent[i].b) << c.source;
  }
}

// The 25th decal is refused, and a freed number is taken again.
TEST_F(VehicleDecorations, TwentyFourDecalsAtMost) {
  setup_world();
  SendCapture sent;
  EXPECT_EQ(run("local n = []; for (local i = 0; i < 25; ++i) n.append(car.AddDecal(\"d\", 0, 0, 0));"
                "print(n[23], n[24]); car.RemoveDecal(3); print(car.AddDecal(\"d\", 0, 0, 0));"),
            "24 -1\n3\n");
  // 24 adds, one removal and the add of number 3 again.
  EXPECT_EQ(sent.with_id(ID_DECORATION).size(), 26u);
}

// A player whose world gets the vehicle later receives its entries in the
// order they were first stored, with later changes in place.
TEST_F(VehicleDecorations, LaterViewerGetsTheEntriesInTheirOrder) {
  setup_world();
  // The wheel texture is set twice with different case. The second call replaces the image but
  // keeps the entry ahead of the part that was added in between.
  run("car.AddDecal(\"d\", 1, 2, 3); car.SetTexture(\"Wheel\", \"a\"); car.SetPart(9, 95);"
      "car.SetTexture(\"WHEEL\", \"b\"); car.SetComponentColour(7, 4, 5);");
  SendCapture sent;
  run("car.VirtualWorld = 3;");
  // Both kinds are collected in one list so that their order relative to each other can be
  // checked.
  std::vector<CapturedMessage> got;
  for (const CapturedMessage& m : sent.to(1))
    if (m.id == ID_DECORATION || m.id == ID_COMPONENT_COLOUR) got.push_back(m);
  ASSERT_EQ(got.size(), 4u);
  // The colour pairs come with the vehicle's details, the entries after it.
  EXPECT_EQ(got[0].id, ID_COMPONENT_COLOUR);
  EXPECT_EQ(got[0].payload, Bytes().i32(0).u8(7).u16(4).u16(5).b);
  // Bytes 0 to 3 hold the vehicle id, so byte 4 is the kind of entry.
  EXPECT_EQ(got[1].payload[4], 1);  // the decal
  EXPECT_EQ(got[2].payload, named(named(Bytes().i32(0).u8(4), "wheel"), "b").b);
  EXPECT_EQ(got[3].payload[4], 6);  // the part
}

// ---- The decal editor -------------------------------------------------------

std::vector<uint8_t> report(int32_t target, uint8_t number, uint8_t action, std::vector<float> values = {}) {
  // Values not given take these defaults, which are all acceptable, so a row changes only what it
  // tests. The first six are position and rotation, the last two width and height: {0, 0, 0, 0,
  // inf} spoils the fifth and leaves the size at 0.5 and 0.75.
  const float DEFAULTS[8] = {1, 2, 3, 4, 5, 6, 0.5f, 0.75f};
  // Action 0 cancels, 1 saves and 2 is a live update.
  Bytes b = Bytes().i32(target).u8(number).u8(action);
  for (size_t i = 0; i < 8; ++i) f32(b, i < values.size() ? values[i] : DEFAULTS[i]);
  return b.b;
}

// One missing byte is enough to test the length check, as the rest of the report stays valid.
std::vector<uint8_t> shortened(std::vector<uint8_t> b) {
  b.pop_back();
  return b;
}

struct ReportCase {
  const char* what;
  int32_t player;
  std::vector<uint8_t> payload;
  bool taken;
};

TEST_F(VehicleDecorations, EditorReportsOnlyFromTheEditorWithSaneValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Position and rotation must stay below 100000 in size: 100000 is refused and -99999 taken.
  // Width and height may be 0.01 to 50 with both ends included, so 0.001 and 50.5 fail. Sender,
  // vehicle and decal must all match the open editor.
  const ReportCase cases[] = {
      {"the editing player", 0, report(0, 1, 0), true},
      {"another player", 1, report(0, 1, 0), false},
      {"another vehicle", 0, report(5, 1, 0), false},
      {"another decal", 0, report(0, 2, 0), false},
      {"a graffiti target", 0, report(-1, 1, 0), false},
      {"an unknown action", 0, report(0, 1, 3), false},
      {"a NaN", 0, report(0, 1, 1, {nan}), false},
      {"an infinity", 0, report(0, 1, 1, {0, 0, 0, 0, inf}), false},
      {"a value at the limit", 0, report(0, 1, 1, {100000}), false},
      {"a value inside the limit", 0, report(0, 1, 1, {-99999}), true},
      {"a tiny width", 0, report(0, 1, 1, {0, 0, 0, 0, 0, 0, 0.001f}), false},
      {"a huge height", 0, report(0, 1, 1, {0, 0, 0, 0, 0, 0, 1, 50.5f}), false},
      {"the largest size", 0, report(0, 1, 1, {0, 0, 0, 0, 0, 0, 50, 0.01f}), true},
      {"a short report", 0, shortened(report(0, 1, 0)), false},
      {"a player id out of range", 300, report(0, 1, 0), false},
  };
  for (const ReportCase& c : cases) {
    setup_world();
    run("car.AddDecal(\"d\", 0, 0, 0);");
    // Opened again for each case, as an accepted cancel or save closes it. The arguments are
    // player, vehicle and decal number.
    vehicle_bind::decal_editor_open(0, 0, 1);
    run("function onPlayerEditDecal(p, v, d, a, pos, more, w, h) { print(\"edit\", d, a, w, h); }");
    // The event is raised by the C++ call and not by run(), so its output has to be collected
    // between capture() and finish().
    capture();
    bool taken = vehicle_bind::decal_editor_report(c.player, c.payload.data(), c.payload.size(), 1000);
    std::string out = finish();
    EXPECT_EQ(taken, c.taken) << c.what;
    // The script must hear of an accepted report exactly once and of a refused one not at all.
    EXPECT_EQ(count(out, "edit 1"), c.taken ? 1 : 0) << c.what << ": " << out;
  }
}

// Saving stores the reported place in the decal and marks it edited; both
// cancel and save close the editor.
TEST_F(VehicleDecorations, SavedReportReplacesTheDecalAndClosesTheEditor) {
  setup_world();
  run("car.AddDecal(\"d\", 0, 0, 0, 1, 1, 0, 0, 0, true);");
  vehicle_bind::decal_editor_open(0, 0, 1);
  SendCapture sent;
  std::vector<uint8_t> saved = report(0, 1, 1, {7, 8, 9, 10, 11, 12, 2, 3});
  ASSERT_TRUE(vehicle_bind::decal_editor_report(0, saved.data(), saved.size(), 1000));
  std::vector<CapturedMessage> got = sent.with_id(ID_DECORATION);
  ASSERT_EQ(got.size(), 1u);
  // Position, rotation and size come from the report, while the number, the 255 and the image name
  // "d" come from the stored decal.
  EXPECT_EQ(got[0].payload, named(floats(Bytes().i32(0).u8(1).u8(1).u8(3).u8(255), {7, 8, 9, 10, 11, 12, 2, 3}), "d").b);
  // Field 2 is the x position and field 12 the last flag, which reads false once the decal has
  // been edited.
  EXPECT_EQ(run("print(car.GetDecals()[0][2], car.GetDecals()[0][12]);"), "7 false\n");
  // The time is a full second later, so the spacing of live updates cannot be the reason for the
  // refusal.
  EXPECT_FALSE(vehicle_bind::decal_editor_report(0, saved.data(), saved.size(), 2000)) << "the editor is closed";
}

// Live updates are taken at most every 30 ms.
TEST_F(VehicleDecorations, LiveReportsAreSpacedThirtyMilliseconds) {
  setup_world();
  run("car.AddDecal(\"d\", 0, 0, 0);");
  vehicle_bind::decal_editor_open(0, 0, 1);
  std::vector<uint8_t> live = report(0, 1, 2);
  // The gap counts from the last accepted report: 1029 is 29 ms after 1000 and refused, 1030 is
  // exactly 30 and taken. If refused reports restarted the wait, 1030 would be only 1 ms after
  // 1029 and fail.
  const struct {
    uint32_t at;
    bool taken;
  } steps[] = {{1000, true}, {1020, false}, {1029, false}, {1030, true}, {1100, true}};
  for (const auto& s : steps)
    EXPECT_EQ(vehicle_bind::decal_editor_report(0, live.data(), live.size(), s.at), s.taken) << s.at;
  // A live update leaves the editor open.
  std::vector<uint8_t> cancel = report(0, 1, 0);
  // A cancel is accepted only while the editor is open, so its success shows that the live updates
  // did not close it.
  EXPECT_TRUE(vehicle_bind::decal_editor_report(0, cancel.data(), cancel.size(), 1200));
}

// A new connection in the slot does not inherit the editor.
TEST_F(VehicleDecorations, NewConnectionInTheSlotHasNoEditor) {
  setup_world();
  run("car.AddDecal(\"d\", 0, 0, 0);");
  vehicle_bind::decal_editor_open(0, 0, 1);
  // Only the slot's editor state is cleared; the decal still exists, so the refusal below cannot
  // come from a missing decal.
  net_decal_editor_reset(0);
  std::vector<uint8_t> saved = report(0, 1, 1);
  EXPECT_FALSE(vehicle_bind::decal_editor_report(0, saved.data(), saved.size(), 1000));
}

}  // namespace
