// BlipClass in-process: creation forms, the colour as 0xRRGGBBAA, the legend
// bound, client-only blips and their errors, and who is told of a change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/script_bind.h"
#include "script_test_util.h"
#include "test_world_msgs_capture.h"
#include "world/world_state.h"

namespace {

class BlipClass : public ScriptHostTest {
 protected:
  void SetUp() override {
    ScriptHostTest::SetUp();
    net_out_set_accepted_check(nullptr);
    net_out_set_join_complete_check(nullptr);
    fresh();
  }
  // Resets the world but not the VM: blips are gone and players 0 and 1 are back, while script
  // globals from earlier runs remain.
  void fresh() {
    world_state_reset_world();
    test_player_add(0, "Ann");
    test_player_add(1, "Bob");
  }
};

// The expected text omits the final newline, which the test loop adds; a case that prints twice
// writes the newline between its lines itself.
struct Case {
  const char* source;
  const char* expected;
};

TEST_F(BlipClass, EdgeCases) {
  // Colours unpack from the top byte down: 0x11223344 reads as 17, 34, 51, 68. A position that is
  // a string or holds NaN (0.0 / 0.0) yields null and creates nothing, a long legend is cut to 47
  // characters, and a client blip is found without a player or with its owner, but not with player
  // 0.
  const Case cases[] = {
      {"local b = CreateBlip(5, 1, 2, 3); print(b.Icon, b.Pos.z, b.Size, b.Owner, b.VirtualWorld, b.LegendText == \"\");",
       "5 3 1 null 0 true"},
      {"local b = CreateBlip(5, Vector(1, 2, 3)); local c = b.Colour; print(c.r, c.g, c.b, c.a);", "255 255 255 255"},
      {"local b = CreateBlip(5, Vector(1, 2, 3)); b.Colour = 0x11223344; local c = b.Colour;"
       "print(c.r, c.g, c.b, c.a);",
       "17 34 51 68"},
      {"local b = CreateBlip(5, Vector(1, 2, 3)); b.Colour = Colour(1, 2, 3, 4); local c = b.Colour;"
       "print(c.r, c.g, c.b, c.a);",
       "1 2 3 4"},
      {"print(CreateBlip(5, \"x\"), CreateBlip(5, 0.0 / 0.0, 0, 0), GetBlipCount());", "null null 0"},
      {"local b = CreateBlip(5, Vector(1, 2, 3)); b.LegendText = \"" "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL" "\";"
       "print(b.LegendText.len()); b.LegendText = null; print(b.LegendText.len());",
       "47\n0"},
      {"local b = CreateClientBlip(FindPlayer(1), 3, 1, 2, 3); print(b.Owner.ID, FindBlip(b.ID, 0), "
       "FindBlip(b.ID, FindPlayer(1)).ID == b.ID, FindBlip(b.ID).ID == b.ID);",
       "1 null true true"},
      {"try { CreateClientBlip(7, 3, 1, 2, 3); } catch (e) { print(e); }",
       "CreateClientBlip: first argument must be an active Player"},
      {"try { CreateClientBlip(FindPlayer(0), 3, \"x\"); } catch (e) { print(e); }",
       "CreateClientBlip: invalid position (need Vector or x,y,z)"},
      {"local b = CreateBlip(5, Vector(1, 2, 3)); b.Size = 2.5; b.Icon = 9; b.Pos = Vector(4, 5, 6);"
       "b.VirtualWorld = -1; print(b.Size, b.Icon, b.Pos.x, b.VirtualWorld);",
       "2.5 9 4 0"},
      {"local b = CreateBlip(5, Vector(1, 2, 3)); b.Remove(); print(b.Icon, GetBlipCount(), FindBlip(0), b.Remove());",
       "null 0 null null"},
  };
  for (const Case& c : cases) {
    // Needed for each case, since some expect GetBlipCount() to be 0 and would otherwise count
    // blips left by earlier ones.
    fresh();
    EXPECT_EQ(run(c.source), std::string(c.expected) + "\n") << c.source;
  }
}

TEST_F(BlipClass, ColoursAreStoredAsRgba) {
  run("b <- CreateBlip(5, Vector(1, 2, 3)); b.Colour = Colour(1, 2, 3, 4);");
  // Red is the highest byte: 1, 2, 3, 4 pack to 0x01020304.
  EXPECT_EQ(g_state.world.blips[0].colour, 0x01020304);
  run("b.Colour = 0xFFFFFFFF;");
  // The stored colour is signed, so 0xFFFFFFFF with every bit set compares as -1.
  EXPECT_EQ(g_state.world.blips[0].colour, -1);
}

TEST_F(BlipClass, AClientBlipChangeGoesOnlyToItsOwner) {
  run("mine <- CreateClientBlip(FindPlayer(1), 3, Vector(1, 2, 3)); all <- CreateBlip(4, Vector(1, 2, 3));");
  // Capturing starts after both blips exist, so their creation messages are not among those
  // counted.
  SendCapture sent;
  run("mine.Icon = 8;");
  std::vector<CapturedMessage> m = sent.with_id(91);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].player, 1);
  // Without this the owner's message from the first change would be counted with those of the
  // second.
  sent.clear();
  run("all.Size = 3;");
  // A blip without an owner is sent to both players, one message each.
  EXPECT_EQ(sent.with_id(91).size(), 2u);
}

}  // namespace
