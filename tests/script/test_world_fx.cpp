// Graffiti, fires, explosions, garage doors, the world and display
// switches and server sounds in-process: what each function stores, the
// messages it would send and who would get them, and the checks on the
// graffiti editor's reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "content/content_catalogue.h"
#include "script/fn_graffiti.h"
#include "script/fn_sounds.h"
#include "script/script_folders.h"
#include "script_test_util.h"
#include "session/net_messages.h"
#include "test_world_msgs_capture.h"
#include "world/world_state.h"

namespace {

// The expected text leaves out the final newline, which the loops add before they compare. Inside
// a case the values of one print call are separated by spaces, and each further print starts a new
// line.
struct Case {
  const char* source;
  const char* expected;
};

// Appends the float's bit pattern through the integer writer, so floats and integers in an
// expected payload share one byte order. Returning the builder allows further calls to be chained.
Bytes& f32(Bytes& b, float v) {
  uint32_t bits;
  memcpy(&bits, &v, 4);
  return b.i32(static_cast<int32_t>(bits));
}
// Takes the builder by value, so a temporary can be passed in and the result extended, as in
// floats(Bytes(), {1, 2, 3}).i32(0) for an explosion.
Bytes floats(Bytes b, std::initializer_list<float> values) {
  for (float v : values) f32(b, v);
  return b;
}

// Fixture for two players in different worlds, so that a message meant for one world can be told
// from one meant for everybody. Tests that loop over a table call fresh() for each case, which
// makes ids start over and lets a case expect graffiti 0 or sound 1.
class WorldFx : public ScriptHostTest {
 protected:
  void SetUp() override {
    ScriptHostTest::SetUp();
    // With no checks installed both test players count as able to receive, although neither went
    // through a real join. A test that needs a half-joined player installs its own check and takes
    // it out again.
    net_out_set_accepted_check(nullptr);
    net_out_set_join_complete_check(nullptr);
    // The image list lives outside the world state, so fresh() does not touch it and it is set up
    // once per test. AddGraffiti accepts just the names listed here, which is why "nope" gives -1.
    content_decals_clear();
    content_decal_add("tag");
    content_decal_add("skull");
    fresh();
  }
  void TearDown() override {
    content_decals_clear();
    for (int id = 0; id < MAX_PLAYER_SLOTS; ++id)
      if (g_state.players[id].active) world_player_release(id);
    ScriptHostTest::TearDown();
  }
  // Player 0 in world 0, player 1 in world 3.
  void fresh() {
    // Players still active from the previous case are released before the same slots are filled
    // again, so neither an open editor nor a changed world carries over into the next case.
    world_state_reset_world();
    for (int id = 0; id < MAX_PLAYER_SLOTS; ++id)
      if (g_state.players[id].active) world_player_release(id);
    test_player_add(0, "Ann", 0);
    test_player_add(1, "Bob", 3);
  }
};

// --- Graffiti ----------------------------------------------------------------

TEST_F(WorldFx, GraffitiEdgeCases) {
  const Case cases[] = {
      {"local g = AddGraffiti(\"tag\", 1, 2, 3, 0, 1, 0, 2, 3); print(g, IsGraffiti(g), GetGraffitiCount());",
       "0 true 1"},
      {"local a = GetGraffiti(AddGraffiti(\"tag\", 1, 2, 3, 0, 1, 0, 2, 3, 100, 7));"
       "foreach (x in a) print(x);",
       "tag\n1\n2\n3\n0\n1\n0\n2\n3\n100\n7"},
      // Unknown images, names too long for the record, missing or bad numbers.
      {"print(AddGraffiti(\"nope\", 1, 2, 3, 0, 1, 0, 2, 3), AddGraffiti(\"\", 1, 2, 3, 0, 1, 0, 2, 3),"
       "AddGraffiti(null, 1, 2, 3, 0, 1, 0, 2, 3), AddGraffiti(\"tag\", 1, 2, 3), "
       "AddGraffiti(\"tag\", 0.0 / 0.0, 2, 3, 0, 1, 0, 2, 3), AddGraffiti(\"tag\", 1, 2, 1e300, 0, 1, 0, 2, 3),"
       "AddGraffiti(\"tag\", \"1\", 2, 3, 0, 1, 0, 2, 3), GetGraffitiCount());",
       "-1 -1 -1 -1 -1 -1 -1 0"},
      // Sizes clamped to 0.05..50, alpha to 0..255, a negative world is 0.
      {"local a = GetGraffiti(AddGraffiti(\"skull\", 0, 0, 0, 0, 0, 1, 0, 1000, 999, -4));"
       "print(a[7] > 0.0499 && a[7] < 0.0501, a[8], a[9], a[10]);",
       "true 50 255 0"},
      {"local a = GetGraffiti(AddGraffiti(\"skull\", 0, 0, 0, 0, 0, 1, 1, 1, -9, 9223372036854775807));"
       "print(a[9], a[10]);",
       "0 2147483647"},
      // Ids are checked as 64-bit values: 2^32 does not find graffiti 0.
      {"AddGraffiti(\"tag\", 1, 2, 3, 0, 1, 0, 2, 3); print(IsGraffiti(4294967296), GetGraffiti(4294967296),"
       "IsGraffiti(-1), IsGraffiti(1024), RemoveGraffiti(4294967296), SetGraffitiWorld(4294967296, 1));",
       "false null false false false false"},
      {"local g = AddGraffiti(\"tag\", 1, 2, 3, 0, 1, 0, 2, 3); print(RemoveGraffiti(g), RemoveGraffiti(g),"
       "IsGraffiti(g), GetGraffiti(g), GetGraffitiCount());",
       "true false false null 0"},
      {"local g = AddGraffiti(\"tag\", 1, 2, 3, 0, 1, 0, 2, 3); print(SetGraffiti(g, 4, 5, 6, 1, 0, 0, 0.01, 60),"
       "SetGraffiti(g, 4, 5, 0.0 / 0.0, 1, 0, 0, 1, 1), SetGraffiti(g + 1, 4, 5, 6, 1, 0, 0, 1, 1));"
       "local a = GetGraffiti(g); print(a[1], a[3], a[8]);",
       "true false false\n4 6 50"},
      {"AddGraffiti(\"tag\", 1, 2, 3, 0, 1, 0, 2, 3); AddGraffiti(\"tag\", 1, 2, 3, 0, 1, 0, 2, 3);"
       "RemoveGraffiti(0); print(AddGraffiti(\"tag\", 1, 2, 3, 0, 1, 0, 2, 3)); ClearGraffiti();"
       "print(GetGraffitiCount(), IsGraffiti(1));",
       "0\n0 false"},
      {"local g = AddGraffiti(\"tag\", 1, 2, 3, 0, 1, 0, 2, 3); print(SetGraffitiWorld(g, -5), GetGraffiti(g)[10],"
       "SetGraffitiWorld(g, 8), GetGraffiti(g)[10], SetGraffitiWorld(g, \"x\"));",
       "true 0 true 8 false"},
      {"local g = AddGraffiti(\"tag\", 1, 2, 3, 0, 1, 0, 2, 3); print(EditGraffiti(FindPlayer(0), g), EditGraffiti(1, g),"
       "EditGraffiti(200, g), EditGraffiti(0, g + 1), EditGraffiti(4294967296, g));",
       "true true false false false"},
  };
  for (const Case& c : cases) {
    fresh();
    EXPECT_EQ(run(c.source), std::string(c.expected) + "\n") << c.source;
  }
}

// Sub-kind 1: i32 -1, u8 1, u16 id, u8 alpha, position, normal, width,
// height, u8 n, image; only to the players of the graffiti's world.
TEST_F(WorldFx, GraffitiMessagesGoToItsWorld) {
  // Captures what is sent from its construction on. Tests that are not interested in the messages
  // of their own setup create it after the setup, or call clear() on it.
  SendCapture sent;
  run("g <- AddGraffiti(\"tag\", 1, 2, 3, 0, 1, 0, 2, 3, 200, 3);");
  std::vector<CapturedMessage> m = sent.with_id(ID_DECORATION);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].player, 1);
  // The graffiti was added with alpha 200 and world 3, so only Bob, player 1, may get it. The byte
  // 3 appended before "tag" is the length of the name, not the world.
  Bytes set = floats(Bytes().i32(-1).u8(1).u16(0).u8(200), {1, 2, 3, 0, 1, 0, 2, 3});
  set.u8(3).text("tag");
  EXPECT_EQ(m[0].payload, set.b);

  // To world 0: removed from world 3's players, set for world 0's.
  sent.clear();
  run("SetGraffitiWorld(g, 0);");
  m = sent.with_id(ID_DECORATION);
  ASSERT_EQ(m.size(), 2u);
  // The removal for the old world comes first and the set for the new one second. Offset 4,
  // checked for the second message, is the sub-kind, right behind the four bytes of -1.
  EXPECT_EQ(m[0].player, 1);
  EXPECT_EQ(m[0].payload, Bytes().i32(-1).u8(2).u16(0).b);
  EXPECT_EQ(m[1].player, 0);
  EXPECT_EQ(m[1].payload[4], 1);

  // Setting the same world again sends nothing.
  sent.clear();
  run("SetGraffitiWorld(g, 0);");
  EXPECT_TRUE(sent.with_id(ID_DECORATION).empty());

  sent.clear();
  run("RemoveGraffiti(g);");
  m = sent.with_id(ID_DECORATION);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].player, 0);

  // Clearing all goes to every player.
  sent.clear();
  run("ClearGraffiti();");
  m = sent.with_id(ID_DECORATION);
  // The only graffiti was removed just before, yet ClearGraffiti still sends its message to both
  // players. A reload differs here: it stays silent when there is nothing to clear.
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].payload, Bytes().i32(-1).u8(3).b);
}

// A player who changes world clears his view and gets the new world's.
TEST_F(WorldFx, PlayerChangingWorldGetsTheGraffitiOfTheNewWorld) {
  run("AddGraffiti(\"tag\", 1, 2, 3, 0, 1, 0, 2, 3, 255, 0); AddGraffiti(\"skull\", 1, 2, 3, 0, 1, 0, 2, 3, 255, 3);");
  SendCapture sent;
  run("FindPlayer(0).VirtualWorld = 3;");
  std::vector<CapturedMessage> m = sent.with_id(ID_DECORATION);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].player, 0);
  EXPECT_EQ(m[0].payload, Bytes().i32(-1).u8(3).b);
  // The u16 id starts at offset 5, behind the four bytes of -1 and the sub-kind. Its low byte 1
  // names the "skull" in world 3; the "tag" in world 0 is not sent.
  EXPECT_EQ(m[1].payload[5], 1) << "graffiti 1";
  sent.clear();
  // Bob is in world 3, which holds one graffiti, so this direct call sends one message. The
  // clearing message seen above belongs to the change of world and would make it two here.
  world_graffiti_send_to_player(1);
  EXPECT_EQ(sent.with_id(ID_DECORATION).size(), 1u);
  // With no graffiti left nothing needs clearing.
  run("ClearGraffiti();");
  sent.clear();
  run("FindPlayer(0).VirtualWorld = 0;");
  EXPECT_TRUE(sent.with_id(ID_DECORATION).empty());
}

// A reload wipes the pools without a message per entity: the clients are
// told to clear their graffiti, and nothing is said when there were none.
TEST_F(WorldFx, AReloadClearsTheClientsGraffiti) {
  SendCapture sent;
  script_world_reset_for_reload();
  EXPECT_TRUE(sent.with_id(ID_DECORATION).empty());
  run("AddGraffiti(\"tag\", 1, 2, 3, 0, 1, 0, 2, 3);");
  sent.clear();
  script_world_reset_for_reload();
  std::vector<CapturedMessage> m = sent.with_id(ID_DECORATION);
  // One message for each player, although the graffiti was in world 0 and Bob is in world 3: the
  // clearing does not look at worlds.
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].payload, Bytes().i32(-1).u8(3).b);
  EXPECT_EQ(world_graffiti_count(), 0);
}

// A graffiti target is sent as the bitwise complement of its id, so it is negative for every valid
// id and cannot be mistaken for a vehicle id. Graffiti 1 becomes ~1 = -2, and graffiti 0 becomes
// -1. The byte behind it repeats the low bits of the plain id.
TEST_F(WorldFx, EditGraffitiOpensTheEditorWithTheComplementedId) {
  run("AddGraffiti(\"tag\", 1, 2, 3, 0, 1, 0, 2, 3); AddGraffiti(\"tag\", 1, 2, 3, 0, 1, 0, 2, 3);");
  SendCapture sent;
  EXPECT_EQ(run("print(EditGraffiti(FindPlayer(1), 1));"), "true\n");
  std::vector<CapturedMessage> m = sent.with_id(ID_DECAL_EDITOR_OPEN);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].player, 1);
  EXPECT_EQ(m[0].payload, Bytes().i32(-2).u8(1).b);
  EXPECT_EQ(g_state.players[1].edited_graffiti, 1);
}

// Builds what a client's editor would report: the complemented id, the id's low byte, the action,
// then position, normal, width and height as eight floats, 4 + 1 + 1 + 32 = 38 bytes. The default
// values are the ones the tests use to create their graffiti, so a case only has to spell out the
// value it wants refused.
std::vector<uint8_t> report(int32_t id, uint8_t action, std::initializer_list<float> values = {1, 2, 3, 0, 1, 0, 2, 3}) {
  return floats(Bytes().i32(~id).u8(static_cast<uint8_t>(id)).u8(action), values).b;
}

TEST_F(WorldFx, GraffitiEditorReportsAreChecked) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<uint8_t> shortened = report(0, 1);
  // One byte less makes 37, so the last float is incomplete. The report must be refused as a whole
  // and not read up to where it ends.
  shortened.pop_back();
  const struct {
    const char* what;
    int32_t player;
    std::vector<uint8_t> payload;
    bool taken;
  } cases[] = {
      {"a saved report", 0, report(0, 1), true},
      {"a cancel", 0, report(0, 0), true},
      {"a live update", 0, report(0, 2), true},
      {"action 3", 0, report(0, 3), false},
      {"another graffiti", 0, report(1, 1), false},
      {"a graffiti id out of range", 0, report(5000, 1), false},
      {"the most negative target", 0, Bytes().i32(INT32_MIN).u8(0).u8(1).zeros(32).b, false},
      {"a vehicle target", 0, floats(Bytes().i32(0).u8(0).u8(1), {1, 2, 3, 0, 1, 0, 2, 3}).b, false},
      {"a NaN", 0, report(0, 1, {1, nan, 3, 0, 1, 0, 2, 3}), false},
      {"a far position", 0, report(0, 1, {100000, 2, 3, 0, 1, 0, 2, 3}), false},
      {"a tiny width", 0, report(0, 1, {1, 2, 3, 0, 1, 0, 0.04f, 3}), false},
      {"a huge height", 0, report(0, 1, {1, 2, 3, 0, 1, 0, 2, 50.5f}), false},
      {"a short report", 0, shortened, false},
      {"a player who is not editing", 1, report(0, 1), false},
      {"a player id out of range", 300, report(0, 1), false},
  };
  for (const auto& c : cases) {
    fresh();
    // The second graffiti exists but is not the one player 0 is editing, so the case "another
    // graffiti" is refused for not matching the open editor and not for a missing id. Player 1 has
    // no editor open, which covers the sender who is not editing.
    run("AddGraffiti(\"tag\", 1, 2, 3, 0, 1, 0, 2, 3); AddGraffiti(\"tag\", 1, 2, 3, 0, 1, 0, 2, 3); EditGraffiti(0, 0);"
        "function onPlayerEditGraffiti(p, id, a, pos, n, w, h) { print(\"edit\", p.ID, id, a, pos.x, n.y, w, h); }");
    // The report is handed in directly, not through run(), so the output of the script's callback
    // has to be collected by capture() and finish() around the call.
    capture();
    bool taken = graffiti_editor_report(c.player, c.payload.data(), c.payload.size(), 1000);
    std::string out = finish();
    EXPECT_EQ(taken, c.taken) << c.what;
    // The return value alone is not enough: a taken report must call the script exactly once, with
    // player 0 and graffiti 0, and a refused one must not reach it at all.
    EXPECT_EQ(count(out, "edit 0 0"), c.taken ? 1 : 0) << c.what << ": " << out;
  }
}

TEST_F(WorldFx, GraffitiEditorClosesAndSpacesLiveReports) {
  run("AddGraffiti(\"tag\", 1, 2, 3, 0, 1, 0, 2, 3); EditGraffiti(0, 0);");
  std::vector<uint8_t> live = report(0, 2);
  // Live reports need 30 time units since the last one taken: 1020 and 1029 are only 20 and 29
  // after 1000, while 1030 is exactly 30. Refused reports do not restart the wait; otherwise 1030
  // would come just 1 after 1029 and be refused too.
  const struct {
    uint32_t at;
    bool taken;
  } steps[] = {{1000, true}, {1020, false}, {1029, false}, {1030, true}};
  for (const auto& s : steps) EXPECT_EQ(graffiti_editor_report(0, live.data(), live.size(), s.at), s.taken) << s.at;
  std::vector<uint8_t> saved = report(0, 1);
  // A saved report ends the editing, so the identical report at 3000 is refused. That cannot be
  // the spacing, since the two are 1000 apart.
  EXPECT_TRUE(graffiti_editor_report(0, saved.data(), saved.size(), 2000));
  EXPECT_FALSE(graffiti_editor_report(0, saved.data(), saved.size(), 3000)) << "the editor is closed";
  // The server leaves the graffiti as it was: the script applies the edit.
  EXPECT_EQ(run("print(GetGraffiti(0)[1]);"), "1\n");
}

// A graffiti that goes takes the editors on it along: whatever takes its
// slot next is not edited by them.
TEST_F(WorldFx, ReusedGraffitiSlotIsNotEditedByTheOldEditor) {
  // The new graffiti gets the freed slot 0. Had the player kept his edited id of 0, his old
  // editor's report would match the new graffiti, so the removal has to reset that id. The second
  // half checks the same for ClearGraffiti.
  run("AddGraffiti(\"tag\", 1, 2, 3, 0, 1, 0, 2, 3); EditGraffiti(0, 0); RemoveGraffiti(0);"
      "print(AddGraffiti(\"skull\", 1, 2, 3, 0, 1, 0, 2, 3));");
  std::vector<uint8_t> saved = report(0, 1);
  EXPECT_FALSE(graffiti_editor_report(0, saved.data(), saved.size(), 1000));
  run("EditGraffiti(0, 0); ClearGraffiti(); AddGraffiti(\"skull\", 1, 2, 3, 0, 1, 0, 2, 3);");
  EXPECT_FALSE(graffiti_editor_report(0, saved.data(), saved.size(), 2000));
  // A new player in the slot starts without an editor.
  run("EditGraffiti(0, 0);");
  // The slot is released while its editor is open and then given to another player. The report
  // still names an existing graffiti, so it is refused only if the edited id did not survive in
  // the slot.
  world_player_release(0);
  test_player_add(0, "Cid");
  EXPECT_FALSE(graffiti_editor_report(0, saved.data(), saved.size(), 3000));
}

TEST_F(WorldFx, CancelEditEndsTheGraffitiAndObjectEditorsWithOneMessageEach) {
  run("local o = CreateObject(300, 0, 0, 0); AddGraffiti(\"tag\", 1, 2, 3, 0, 1, 0, 2, 3);"
      "EditObject(FindPlayer(0), o); EditGraffiti(0, 0);");
  SendCapture sent;
  run("CancelEdit(FindPlayer(0));");
  // Two messages with the same id, one for the object editor and one for the graffiti editor. An
  // edited id of -1 means that no graffiti is being edited; 0 could not serve for that, as it is a
  // valid graffiti.
  EXPECT_EQ(sent.with_id(ID_OBJECT_EDITOR_CANCEL).size(), 2u);
  EXPECT_EQ(g_state.players[0].edited_graffiti, -1);
  sent.clear();
  run("CancelEdit(FindPlayer(0));");
  EXPECT_TRUE(sent.with_id(ID_OBJECT_EDITOR_CANCEL).empty());
}

// --- Fires, explosions, garages ----------------------------------------------

struct MessageCase {
  // The id decides whether a message is expected, not the payload: ExtinguishAllFires sends a
  // message with an empty body, so its empty payload comes with a real id.
  const char* source;
  uint8_t id;
  std::vector<uint8_t> payload;  // empty with id 0: nothing is sent
};

TEST_F(WorldFx, FiresExplosionsAndGarages) {
  // Numbers out of range are clamped for fires and explosions but refused for garages. A fire of
  // 99 becomes 25 and one of -4 becomes 0; extinguishing is held to 0.1..100. Explosion type
  // 4294967301 is 2^32 + 5 and must end as 12, not as the 5 left after cutting it to 32 bits.
  // Scripts count garages from 1 to 26 and the message from 0, so 26 is sent as 25, and 4294967297
  // must not open garage 1.
  const MessageCase cases[] = {
      {"CreateFire(1, 2, 3);", ID_SCRIPT_93, floats(Bytes(), {1, 2, 3, 1}).b},
      {"CreateFire(Vector(1, 2, 3), 99);", ID_SCRIPT_93, floats(Bytes(), {1, 2, 3, 25}).b},
      {"CreateFire(1, 2, 3, -4);", ID_SCRIPT_93, floats(Bytes(), {1, 2, 3, 0}).b},
      {"CreateFire(1, 2, 3, 0.0 / 0.0);", 0, {}},
      {"CreateFire(1, 0.0 / 0.0, 3);", 0, {}},
      {"CreateFire(\"x\");", 0, {}},
      {"CreateExplosion(1, 2, 3);", ID_EXPLOSION, floats(Bytes(), {1, 2, 3}).i32(0).b},
      {"CreateExplosion(Vector(1, 2, 3), 7);", ID_EXPLOSION, floats(Bytes(), {1, 2, 3}).i32(7).b},
      {"CreateExplosion(1, 2, 3, 4294967301);", ID_EXPLOSION, floats(Bytes(), {1, 2, 3}).i32(12).b},
      {"CreateExplosion(1, 2, 3, -1);", ID_EXPLOSION, floats(Bytes(), {1, 2, 3}).i32(0).b},
      {"CreateExplosion(Vector(1e300, 2, 3));", 0, {}},
      {"ExtinguishFire(1, 2, 3);", ID_SCRIPT_95, floats(Bytes(), {1, 2, 3, 1}).b},
      {"ExtinguishFire(Vector(1, 2, 3), 0);", ID_SCRIPT_95, floats(Bytes(), {1, 2, 3, 0.1f}).b},
      {"ExtinguishFire(1, 2, 3, 1000);", ID_SCRIPT_95, floats(Bytes(), {1, 2, 3, 100}).b},
      {"ExtinguishAllFires();", ID_SCRIPT_96, {}},
      {"OpenGarage(1);", ID_SCRIPT_97, Bytes().i32(0).b},
      {"OpenGarage(26);", ID_SCRIPT_97, Bytes().i32(25).b},
      {"CloseGarage(PORTLAND_PAYNSPRAY_GARAGE);", ID_SCRIPT_98, Bytes().i32(3).b},
      {"OpenGarage(0); OpenGarage(27); CloseGarage(4294967297); CloseGarage(\"1\"); OpenGarage();", 0, {}},
  };
  for (const MessageCase& c : cases) {
    fresh();
    SendCapture sent;
    run(c.source);
    if (c.id == 0) {
      // Looks at messages of every id, so a refused call may not send something else in its place.
      EXPECT_TRUE(sent.messages.empty()) << c.source;
      continue;
    }
    std::vector<CapturedMessage> m = sent.with_id(c.id);
    // Every player, whatever his world.
    ASSERT_EQ(m.size(), 2u) << c.source;
    EXPECT_EQ(m[0].player, 0);
    EXPECT_EQ(m[1].player, 1);
    EXPECT_EQ(m[0].payload, c.payload) << c.source;
    // The total equals the two messages already checked, which proves that the call sent nothing
    // under another id.
    EXPECT_EQ(sent.messages.size(), 2u) << c.source;
  }
}

// --- World switches ----------------------------------------------------------

bool joined_only_zero(int32_t player) { return player == 0; }

TEST_F(WorldFx, WorldSwitchesAreStoredAndSentToJoinedPlayers) {
  // The argument is judged by truth and not cut to an integer: 0.5 counts as true and 0.0 as
  // false, and leaving it out means true. The three passenger switches share one message in the
  // order key, traffic, radio, so changing one sends the other two with their current values.
  const struct {
    const char* source;
    const char* printed;
    uint8_t id;
    std::vector<uint8_t> payload;
  } cases[] = {
      {"SetIslands(false); print(GetIslands());", "false", ID_ISLANDS, {0}},
      {"SetIslands(0.0); print(GetIslands());", "false", ID_ISLANDS, {0}},
      {"SetIslands(0.5); print(GetIslands());", "true", ID_ISLANDS, {1}},
      {"SetIslands(); print(GetIslands());", "true", ID_ISLANDS, {1}},
      {"SetPassengerKey(false); print(GetPassengerKey());", "false", ID_PASSENGER_SWITCHES, {0, 1, 1}},
      {"SetTrafficPassenger(false); print(GetTrafficPassenger());", "false", ID_PASSENGER_SWITCHES, {1, 0, 1}},
      {"SetPassengerRadio(0); print(GetPassengerRadio());", "false", ID_PASSENGER_SWITCHES, {1, 1, 0}},
      {"SetPassengerRadio(); print(GetPassengerRadio());", "true", ID_PASSENGER_SWITCHES, {1, 1, 1}},
  };
  for (const auto& c : cases) {
    fresh();
    // Known starting values make the payloads predictable, because the two switches a case leaves
    // alone must show up as 1. Some cases set the value that is already stored and still expect a
    // message, unlike setting a graffiti's world to the one it has.
    g_state.settings.islands = 0;
    g_state.settings.passenger_key = g_state.settings.traffic_passenger = g_state.settings.passenger_radio = 1;
    // Only player 0's join is complete: player 1 gets the values with his
    // world catch-up.
    net_out_set_join_complete_check(joined_only_zero);
    SendCapture sent;
    std::string out = run(c.source);
    // Taken out before the assertions, because a failing ASSERT leaves the test at once and would
    // keep the check installed.
    net_out_set_join_complete_check(nullptr);
    EXPECT_EQ(out, std::string(c.printed) + "\n") << c.source;
    std::vector<CapturedMessage> m = sent.with_id(c.id);
    ASSERT_EQ(m.size(), 1u) << c.source;
    EXPECT_EQ(m[0].player, 0);
    EXPECT_EQ(m[0].payload, c.payload) << c.source;
  }
}

TEST_F(WorldFx, TrainsCarryTheServerTick) {
  SendCapture sent;
  run("EnableTrains(false);");
  EXPECT_EQ(g_state.settings.trains, 0);
  std::vector<CapturedMessage> m = sent.with_id(ID_TRAINS);
  ASSERT_EQ(m.size(), 2u);
  // One byte for the switch and four for the tick. Only the switch is compared, since the tick
  // depends on when the test runs.
  ASSERT_EQ(m[0].payload.size(), 5u);
  EXPECT_EQ(m[0].payload[0], 0);
  run("EnableTrains();");
  EXPECT_EQ(g_state.settings.trains, 1);
}

TEST_F(WorldFx, AReloadRestoresTheSwitchesOfTheStart) {
  // The reload copies its values back from settings_at_start, so the test records the current
  // settings there before the script changes them.
  g_state.settings_at_start = g_state.settings;
  run("EnableTrains(false); SetIslands(false); SetPassengerKey(false); ToggleImprovedCarCam(null, true);"
      "SetPlayerBlipStyle(2);");
  script_world_reset_for_reload();
  const WorldSettings& s = g_state.settings;
  EXPECT_EQ(s.trains, 1);
  EXPECT_EQ(s.islands, g_state.settings_at_start.islands);
  EXPECT_EQ(s.passenger_key, g_state.settings_at_start.passenger_key);
  EXPECT_EQ(s.improved_car_cam, 0);
  EXPECT_EQ(s.blip_style, 0);
}

TEST_F(WorldFx, RadioStationLookupsOutsideTheListGiveNull) {
  // The list is empty, so even index 0 gives null. 4294967396 is 2^32 + 100 and has to be refused
  // at its full width.
  EXPECT_EQ(run("print(GetRadioStationCount(), GetRadioStationName(0), GetRadioStationName(100),"
                "GetRadioStationName(-1), GetRadioStationName(4294967396), GetRadioStationName(\"x\"));"),
            "0 null null null null null\n");
}

// --- Display switches --------------------------------------------------------

TEST_F(WorldFx, DisplaySwitches) {
  // With one argument a number is the value for everybody; with two the first names the player,
  // and null there means everybody. Styles outside the range fall back to 1, as 5 and -3 show.
  // Player 4294967296 is 2^32, which would become player 0 if it were cut to 32 bits, so nobody
  // may receive it. ToggleImprovedPlayerBlips uses the same message with style 1 for on and 0 for
  // off.
  const struct {
    const char* source;
    uint8_t id;
    std::vector<int32_t> receivers;
    uint8_t value;
  } cases[] = {
      {"ToggleImprovedCarCam(null, true);", ID_IMPROVED_CAR_CAMERA, {0, 1}, 1},
      {"ToggleImprovedCarCam(null);", ID_IMPROVED_CAR_CAMERA, {0, 1}, 1},
      {"ToggleImprovedCarCam(FindPlayer(1), true);", ID_IMPROVED_CAR_CAMERA, {1}, 1},
      {"ToggleImprovedCarCam(1, false);", ID_IMPROVED_CAR_CAMERA, {1}, 0},
      {"ToggleImprovedCarCam(200, true);", ID_IMPROVED_CAR_CAMERA, {}, 0},
      {"ToggleImprovedCarCam(4294967296, true);", ID_IMPROVED_CAR_CAMERA, {}, 0},
      {"SetPlayerBlipStyle(2);", ID_BLIP_STYLE, {0, 1}, 2},
      {"SetPlayerBlipStyle(5);", ID_BLIP_STYLE, {0, 1}, 1},
      {"SetPlayerBlipStyle(null, -3);", ID_BLIP_STYLE, {0, 1}, 1},
      {"SetPlayerBlipStyle(FindPlayer(0), 0);", ID_BLIP_STYLE, {0}, 0},
      {"SetPlayerBlipStyle(1, 2);", ID_BLIP_STYLE, {1}, 2},
      {"SetPlayerBlipStyle(FindPlayer(0), \"x\");", ID_BLIP_STYLE, {}, 0},
      {"ToggleImprovedPlayerBlips(true);", ID_BLIP_STYLE, {0, 1}, 1},
      {"ToggleImprovedPlayerBlips(FindPlayer(1));", ID_BLIP_STYLE, {1}, 1},
      {"ToggleImprovedPlayerBlips(0, false);", ID_BLIP_STYLE, {0}, 0},
  };
  for (const auto& c : cases) {
    fresh();
    SendCapture sent;
    run(c.source);
    std::vector<CapturedMessage> m = sent.with_id(c.id);
    ASSERT_EQ(m.size(), c.receivers.size()) << c.source;
    for (size_t i = 0; i < m.size(); ++i) {
      EXPECT_EQ(m[i].player, c.receivers[i]) << c.source;
      EXPECT_EQ(m[i].payload, std::vector<uint8_t>{c.value}) << c.source;
    }
  }
}

TEST_F(WorldFx, DisplayDefaultsHoldForPlayersWhoComeLater) {
  run("ToggleImprovedCarCam(null, true); SetPlayerBlipStyle(2);");
  // A switch for everybody is written to the players already present and also to the settings,
  // from which player 5 gets his values when he is added. Style 2 is stored as improved_blips 1,
  // because that field only tells on from off.
  EXPECT_EQ(g_state.players[1].improved_car_cam, 1);
  EXPECT_EQ(g_state.players[1].improved_blips, 1);
  test_player_add(5, "Late");
  EXPECT_EQ(g_state.players[5].improved_car_cam, 1);
  EXPECT_EQ(g_state.players[5].blip_style, 2);
  EXPECT_EQ(g_state.players[5].improved_blips, 1);
  // One player's switch is his alone.
  run("ToggleImprovedCarCam(FindPlayer(5), false); ToggleImprovedPlayerBlips(FindPlayer(5), false);");
  EXPECT_EQ(g_state.players[5].improved_car_cam, 0);
  EXPECT_EQ(g_state.players[5].improved_blips, 0);
  // The default must stay on after player 5 switched his own off, or later players would start
  // with his choice.
  EXPECT_EQ(g_state.settings.improved_car_cam, 1);
  EXPECT_EQ(run("print(FindPlayer(5).ImprovedCarCam, FindPlayer(0).ImprovedCarCam);"), "false true\n");
}

// --- Server sounds -----------------------------------------------------------

TEST_F(WorldFx, SoundFileNameFilter) {
  // Directories are dropped at either kind of slash, leaving the last part of the name. Two dots
  // in a row are refused anywhere, even inside "a..b.mp3", and so is a colon. A name that ends in
  // a slash leaves nothing and is refused as well.
  const struct {
    const char* name;
    const char* reduced;  // null: refused
  } cases[] = {
      {"beep.mp3", "beep.mp3"},
      {"sub/beep.mp3", "beep.mp3"},
      {"sub\\deeper\\beep.mp3", "beep.mp3"},
      {"", nullptr},
      {"../beep.mp3", nullptr},
      {"a..b.mp3", nullptr},
      {"C:beep.mp3", nullptr},
      {"C:\\Sounds\\beep.mp3", nullptr},
      {"sub/", nullptr},
      {"sub\\", nullptr},
  };
  for (const auto& c : cases) {
    char out[64];
    bool ok = sound_file_name_filter(c.name, out, sizeof out);
    EXPECT_EQ(ok, c.reduced != nullptr) << c.name;
    if (ok && c.reduced) {
      EXPECT_STREQ(out, c.reduced) << c.name;
    }
  }
  char small[4];
  // The eight characters of "long.mp3" do not fit into four bytes, and the name is refused instead
  // of being cut short, which could name a different file.
  EXPECT_FALSE(sound_file_name_filter("long.mp3", small, sizeof small));
}

TEST_F(WorldFx, FindSoundEdgeCases) {
  write("Sounds/Beep.mp3", "not really a sound");
  // Sound ids start at 1, and names that differ only in case or directory share one record.
  // Volumes are clamped to 0..100 before they are narrowed, so 2^32 gives 100 and not 0. A string
  // leaves the volume as it was.
  const Case cases[] = {
      {"local s = FindSound(\"Beep.mp3\"); print(s.ID, s.Volume);", "1 100"},
      {"print(FindSound(\"beep.MP3\").ID == FindSound(\"sub/Beep.mp3\").ID, FindSound(\"Beep.mp3\").ID);", "true 1"},
      {"print(FindSound(\"../Sounds/Beep.mp3\"), FindSound(\"C:Beep.mp3\"), FindSound(\"C:\\\\Sounds\\\\Beep.mp3\"),"
       "FindSound(\"Sounds/\"), FindSound(\"\"), FindSound(null), FindSound(\"missing.mp3\"));",
       "null null null null null null null"},
      {"local s = FindSound(\"Beep.mp3\"); s.Volume = 500; print(s.Volume); s.SetVolume(-3); print(s.Volume);"
       "s.Volume = 4294967296; print(s.Volume); s.Volume = \"x\"; print(s.Volume);",
       "100\n0\n100\n100"},
      {"print(PlayFrontEndTrack(\"Beep.mp3\"), PlayFrontEndTrack(\"../Beep.mp3\"), PlayFrontEndTrack(\"x:Beep.mp3\"),"
       "PlayFrontEndTrack(\"missing.mp3\"), PlayFrontEndTrack(\"dir/\"));",
       "true false false false false"},
  };
  for (const Case& c : cases) {
    fresh();
    std::string out = run(c.source);
    // The one line about playback may come first.
    size_t note = out.find("SOUND: ");
    // Erases from the note up to and including its newline. With the note at 0 and the newline at
    // 40 that is 40 + 1 - 0 = 41 characters, which leaves the script's own output untouched.
    if (note != std::string::npos) out.erase(note, out.find('\n', note) + 1 - note);
    EXPECT_EQ(out, std::string(c.expected) + "\n") << c.source;
  }
}

TEST_F(WorldFx, SoundStateMachine) {
  write("Sounds/beep.wav", "x");
  run("s <- FindSound(\"beep.wav\");");
  // The id is the index into the table, so the first sound is at 1. The reference stays bound to
  // that record and shows the effect of each call below.
  const SoundRecord& r = g_state.world.sounds[1];
  EXPECT_STREQ(r.file, "beep.wav");
  EXPECT_EQ(std::string(r.alias).rfind("SVRSND", 0), 0u);
  // The steps run in order on one sound, each starting from the state the previous one left. Play
  // opens a closed sound and ends a pause; Stop ends a pause but keeps the sound open; Close
  // resets both flags.
  const struct {
    const char* call;
    uint8_t opened, paused;
  } steps[] = {
      {"s.Pause();", 0, 0},  // not open: nothing to pause
      {"s.Open();", 1, 0},   {"s.Pause();", 1, 1}, {"s.Play();", 1, 0},  {"s.Pause();", 1, 1},
      {"s.Stop();", 1, 0},   {"s.Close();", 0, 0}, {"s.Play();", 1, 0},  {"s.Close();", 0, 0},
  };
  for (const auto& s : steps) {
    run(s.call);
    EXPECT_EQ(r.opened, s.opened) << s.call;
    EXPECT_EQ(r.paused, s.paused) << s.call;
  }
  // A file that has gone cannot be opened: the sound stays closed.
  std::remove((dir_ + "/Sounds/beep.wav").c_str());
  run("s.Play();");
  EXPECT_EQ(r.opened, 0);
  // A removed sound's instance does nothing and reads null.
  world_sound_remove(1);
  EXPECT_EQ(run("print(s.Volume, s.Play(), s.ID);"), "null null null\n");
}

TEST_F(WorldFx, PlaybackNoteIsPrintedOnce) {
  write("Sounds/a.mp3", "x");
  std::string out = run("local s = FindSound(\"a.mp3\"); s.Play(); s.Play(); PlayFrontEndTrack(\"a.mp3\");");
  // No note at all is accepted too, since it only appears where playback is not available. The
  // second run must print none in either case, so the note is remembered between runs and not per
  // script.
  EXPECT_LE(count(out, "SOUND: playback of server sounds is not available"), 1) << out;
  EXPECT_EQ(run("FindSound(\"a.mp3\").Play();").find("SOUND:"), std::string::npos);
  run("StopFrontEndTrack();");
  EXPECT_EQ(g_state.world.front_end_track.opened, 0);
}

}  // namespace
