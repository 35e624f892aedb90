// SphereClass and CheckpointClass in-process: the default and adjusted
// colours, the display type mapping, client-only markers and their owner,
// the quoted errors, and who is told of a change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/script_bind.h"
#include "script_test_util.h"
#include "test_world_msgs_capture.h"
#include "world/world_state.h"

namespace {

// Runs short scripts against spheres and checkpoints inside the test process and compares what
// they print, then captures outgoing messages to see which players hear of a change. The fixture
// resets the world before it adds Ann in slot 0 and Bob in slot 1, and scripts refer to them by
// those numbers. The table test repeats that setup for each case, while the message test keeps its
// markers in script globals across several runs.
class MarkerClasses : public ScriptHostTest {
 protected:
  void SetUp() override {
    ScriptHostTest::SetUp();
    net_out_set_accepted_check(nullptr);
    net_out_set_join_complete_check(nullptr);
    world_state_reset_world();
    test_player_add(0, "Ann");
    test_player_add(1, "Bob");
  }
};

// The source runs as one script. The expected text leaves out the last newline, which the loop
// adds; values of one print are joined by spaces, and a second print starts a new line, as in
// "2\n3".
struct Case {
  const char* source;
  const char* expected;
};

TEST_F(MarkerClasses, EdgeCases) {
  // Bad values are treated differently at creation and on assignment. CreateSphere turns radius 0
  // or -1 into 1.5, but assigning 0 or NaN to Radius keeps the old 2, and CreateClientSphere
  // throws on 0. Colour parts are clamped, so 300, 7, -1 gives 255 7 0; alpha is 128 at creation
  // even for Colour(1, 2, 3, 10), yet a later assignment keeps its 6. Spheres and checkpoints
  // share one range of ids, which is why FindSphere(c.ID) is null.
  const Case cases[] = {
      {"local c = CreateCheckpoint(Vector(1, 2, 3), 4).Colour; print(c.r, c.g, c.b, c.a);", "255 128 20 128"},
      {"local c = CreateSphere(Vector(1, 2, 3), 4).Colour; print(c.r, c.g, c.b, c.a);", "0 128 255 128"},
      {"local c = CreateCheckpoint(Vector(1, 2, 3), 4, Colour(1, 2, 3, 10)).Colour; print(c.r, c.g, c.b, c.a);",
       "1 2 3 128"},
      {"local c = CreateSphere(Vector(1, 2, 3), 4, 300, 7, -1).Colour; print(c.r, c.g, c.b, c.a);", "255 7 0 128"},
      {"print(CreateSphere(Vector(1, 2, 3), 0).Radius, CreateSphere(Vector(1, 2, 3), -1).Radius);", "1.5 1.5"},
      {"print(CreateSphere(1, 2), CreateSphere(Vector(1, 2, 3), \"r\"), GetSphereCount());", "null null 0"},
      // One client sphere per player; the pool gives the new one the freed
      // slot, so both handles name it.
      {"local s = CreateClientSphere(Vector(1, 2, 3), 2, FindPlayer(0));"
       "local t = CreateClientSphere(Vector(4, 5, 6), 2, FindPlayer(0));"
       "print(s.Pos.x, t.Pos.x, GetSphereCount(), t.ID == s.ID);",
       "4 4 1 true"},
      {"local s = CreateClientSphere(Vector(1, 2, 3), 2, FindPlayer(0)); CreateClientSphere(Vector(1, 2, 3), 2, "
       "FindPlayer(1)); print(GetSphereCount(), FindSphere(s.ID, FindPlayer(1)), FindSphere(s.ID, 0).ID == s.ID);",
       "2 null true"},
      {"try { CreateClientSphere(Vector(1, 2, 3), 2, 5); } catch (e) { print(e); }",
       "CreateClientSphere: last argument must be an active Player"},
      {"try { CreateClientSphere(Vector(1, 2, 3), 0, FindPlayer(0)); } catch (e) { print(e); }",
       "CreateClientSphere: invalid arguments (need Vector pos, radius > 0, optional Colour)"},
      {"try { CreateCheckpoint(\"here\", 2); } catch (e) { print(e); }",
       "CreateCheckpoint: invalid arguments (need Vector pos, radius, optional Colour)"},
      {"try { CreateClientCheckpoint(Vector(1, 2, 3), 2, null); } catch (e) { print(e); }",
       "CreateClientCheckpoint: last argument must be an active Player"},
      {"try { CreateClientCheckpoint(Vector(1, 2, 3), FindPlayer(0)); } catch (e) { print(e); }",
       "CreateClientCheckpoint: invalid arguments (need Vector pos, radius, optional Colour, Player)"},
      {"local c = CreateClientCheckpoint(Vector(1, 2, 3), 2, FindPlayer(1)); print(c.Owner.ID, c.DisplayType);"
       "print(CreateCheckpoint(Vector(1, 2, 3), 2).Owner);",
       "1 1\nnull"},
      {"local c = CreateCheckpoint(Vector(1, 2, 3), 2); local r = \"\";"
       "foreach (t in [1, 2, 0, 3, -1]) { c.DisplayType = t; r += c.Type + \" \"; } print(r);",
       "1 2 0 0 0 "},
      {"local s = CreateSphere(Vector(1, 2, 3), 2); s.Type = 5; print(s.Type); s.Type = 0; print(s.Type);", "1\n0"},
      {"local c = CreateCheckpoint(Vector(1, 2, 3), 2); c.Radius = 0; c.Radius = 0.0 / 0.0; print(c.Radius);"
       "c.Radius = 3; print(c.Radius);",
       "2\n3"},
      {"local s = CreateSphere(Vector(1, 2, 3), 2); s.Colour = 255; s.Colour = Colour(9, 8, 7, 6);"
       "local c = s.Colour; print(c.r, c.g, c.b, c.a);",
       "9 8 7 6"},
      {"local s = CreateSphere(Vector(1, 2, 3), 2); local c = CreateCheckpoint(Vector(1, 2, 3), 2);"
       "print(FindSphere(c.ID), FindCheckpoint(s.ID), FindCheckpoint(c.ID).ID == c.ID, GetCheckpointCount());"
       "s.Remove(); print(s.Radius, GetSphereCount(), s.Remove());",
       "null null true 1\nnull 0 null"},
      {"local s = CreateSphere(Vector(1, 2, 3), 2); s.VirtualWorld = -5; print(s.VirtualWorld); s.VirtualWorld = 2;"
       "print(s.VirtualWorld);",
       "0\n2"},
  };
  for (const Case& c : cases) {
    // Without the reset, markers of earlier cases would count in GetSphereCount() and
    // GetCheckpointCount(), whose expected values assume an empty world.
    world_state_reset_world();
    test_player_add(0, "Ann");
    test_player_add(1, "Bob");
    EXPECT_EQ(run(c.source), std::string(c.expected) + "\n") << c.source;
  }
}

// A change of a client-only marker goes only to its owner; a server marker
// is sent again to everybody who sees it.
TEST_F(MarkerClasses, ChangesAreSentAgainToThoseWhoSeeTheMarker) {
  // Stored with <- because a local would be gone by the next run. Both markers exist before the
  // capture starts, so their creation is not among the counted messages.
  run("mine <- CreateClientCheckpoint(Vector(1, 2, 3), 2, FindPlayer(1)); all <- CreateSphere(Vector(1, 2, 3), 2);");
  SendCapture sent;
  run("mine.Pos = Vector(5, 5, 5);");
  std::vector<CapturedMessage> m = sent.with_id(77);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].player, 1);
  // Drops the message about Bob's checkpoint; otherwise the sphere's two, one each for Ann and
  // Bob, would be counted as three.
  sent.clear();
  run("all.Radius = 9;");
  EXPECT_EQ(sent.with_id(77).size(), 2u);
}

}  // namespace
