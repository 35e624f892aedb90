// VehicleClass in-process: what gone vehicles read, the lock modes, the
// component part table, index and number checks, the 32-bit colour rule,
// the tables kept per vehicle id, and the bytes and receivers of every
// message the class sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "script/fn_vehicle_internal.h"
#include "script/script_bind.h"
#include "script_test_util.h"
#include "test_world_msgs_capture.h"
#include "world/world_state.h"

namespace {

// Tests drive the class through script text: run() executes a chunk and returns what it printed,
// so one string comparison covers both the binding and the stored state. The chunks share root
// slots and the tests share g_state, so a case that must not see its predecessor's changes calls
// one_vehicle() first.
class VehicleClass : public ScriptHostTest {
 protected:
  void SetUp() override {
    ScriptHostTest::SetUp();
    net_out_set_accepted_check(nullptr);
    net_out_set_join_complete_check(nullptr);
  }
  void TearDown() override {
    // The image check is not part of the world: it stays in force across
    // world_state_reset_world(). A test that installed one would pass it on to the next test if it
    // were not cleared here.
    vehicle_bind::image_check_set(nullptr);
    ScriptHostTest::TearDown();
  }
  // A fresh world with one vehicle, id 0, at (1, 2, 3) with colours 1 and 2,
  // in the root slot `car`.
  void one_vehicle() {
    // The reset comes first so that the new vehicle gets id 0. The tests hard-code that id in
    // g_state.world.vehicles[0], turret_report(0, ...) and the expected payloads.
    world_state_reset_world();
    // The root slot outlives this chunk, so later run() calls can still reach the vehicle; a
    // script local would be gone. A failed ASSERT_EQ in a helper returns from the helper only, so
    // the calling test still continues.
    ASSERT_EQ(run("car <- CreateVehicle(90, 1.0, 2.0, 3.0, 0.0, 1, 2); print(car.ID);"), "0\n");
  }
};

// The expected text leaves out the final newline, which the loops append. A script that prints
// twice needs the inner newline in its expected text, as in "1\n5 1".
struct Case {
  const char* source;
  const char* expected;
};

TEST_F(VehicleClass, EdgeCases) {
  // Numbers out of range are mostly pulled to the nearest limit: 300.7, -4 and 12.9 become 255, 0
  // and 12, gear 9 becomes 5 and marker 9 becomes 3. VirtualWorld 4294967297 reads 2147483647,
  // where cutting it to 32 bits would give 1. Part 200 is refused while 100 and 4001 are stored,
  // and a scale left out of SetPart reads 1. Unknown names such as car.health read null and raise
  // nothing.
  const Case cases[] = {
      // A removed vehicle reads neutral values; its id stays readable.
      {"car.Remove(); local p = car.Pos;"
       "print(typeof car.Health, car.Health, car.Driver, p.x, p.y, p.z, car.ID, car.Locked, car.Model);",
       "float 0 null 0 0 0 0 false 0"},
      {"car.Remove(); print(car.GetEngineState(), car.GetHandlingData(1), car.GetRimTexture() == \"\", "
       "car.AddDecal(\"a\", 0, 0, 0), car.GetPassenger(0));",
       "false 0 true -1 null"},
      {"car.Remove(); car.Health = 5; car.Fix(); print(car.Health);", "0"},
      {"car.LockMode = 5; print(car.LockMode, car.Locked);", "2 true"},
      {"car.LockMode = 5; car.Locked = false; print(car.LockMode, car.Locked);", "0 false"},
      {"car.SetComponentStatus(17, 2); print(car.GetComponentStatus(1, 0), car.GetComponentStatus(17));", "3 2"},
      {"car.SetComponentStatus(17, 3); print(car.GetComponentStatus(17));", "0"},
      {"try { car.SetComponentAngle(7, 0.5); } catch (e) { print(e); }",
       "SetComponentAngle: part must be VPART_BONNET, VPART_BOOT or VPART_DOOR_*"},
      {"car.SetComponentAngle(17); print(car.GetComponentAngle(17), car.GetComponentAngle(7));", "-1 0"},
      {"try { car.SetComponentColour(20, 1); } catch (e) { print(e); }",
       "SetComponentColour: part must be one of the VPART_* ids (7-19)"},
      {"car.SetComponentColour(7, Colour(51, 102, 153)); local c = car.GetComponentColour(7);"
       "print(c.r, c.g, c.b, c.a, car.GetComponentColour(7, 2));",
       "51 102 153 255 -1"},
      {"car.SetComponentColor(8, 10, 20, 30, 1, 2, 3); local a = car.GetComponentColor(8, 1);"
       "local b = car.GetComponentColour(8, 2); print(a.r, a.g, a.b, b.r, b.g, b.b);",
       "10 20 30 1 2 3"},
      {"car.SetComponentColour(9, 4, 6); car.SetComponentColour(10, 4, 6); car.SetComponentColour(10, null, 6);"
       "print(car.GetComponentColour(9), car.GetComponentColour(9, 2), car.GetComponentColour(10, 2));",
       "4 6 -1"},
      {"car.SetPart(7, 200); print(car.GetParts().len());", "0"},
      {"car.SetPart(7, 100, 2); car.SetPart(9, 4001); local p = car.GetParts();"
       "print(p.len(), p[0][0], p[0][1], p[0][2], p[0][3], p[1][0]); car.RestorePart(7); print(car.GetParts().len());",
       "2 7 100 2 1 9\n1"},
      {"car.SetPart(7, -1); car.SetPart(6, 100); car.SetPart(20, 100); car.ClearMods(); print(car.GetParts().len());",
       "0"},
      // No image is known until the content catalogue says so.
      {"print(car.AddDecal(\"flames\", 0, 0, 0)); car.SetTexture(\"Body\", \"flames\"); car.SetRimTexture(\"x\");"
       "print(car.GetTextures().len(), car.GetRimTexture() == \"\", car.GetDecals().len());",
       "-1\n0 true 0"},
      {"car.RespawnTime = 0; print(car.Rotation.z, car.SpawnPos.y, car.Alpha, car.Gear, car.RespawnTime);",
       "0 2 255 0 15"},
      {"car.SetTransmissionType(1); print(car.Gear); car.SetGear(9); print(car.Gear, car.TransmissionType);", "1\n5 1"},
      {"car.RGBColour2 = Vector(300.7, -4, 12.9); local c = car.RGBColour2; print(c.x, c.y, c.z);", "255 0 12"},
      {"car.VirtualWorld = -4; print(car.VirtualWorld); car.VirtualWorld = 4294967297; print(car.VirtualWorld);",
       "0\n2147483647"},
      {"car.Marker = 9; car.LightState = 3; print(car.Marker, car.LightsState); car.SetLightsState(1);"
       "print(car.GetLightsState());",
       "3 0\n1"},
      {"car.Alarm = 1; car.Immunity = true; car.TaxiLight = true; car.Hydraulics = false;"
       "print(car.Alarm, car.Immune, car.TaxiLight, car.Hydraulics, car.PassengerCount);",
       "false true true false 0"},
      {"car.IdleRespawnTime = 7.9; car.RespawnTime = 3; car.SpawnAngle = 45;"
       "print(car.IdleRespawnTime, car.RespawnTime, car.SpawnAngle);",
       "7 3 45"},
      {"print(car.Colour, car.health, car.TurretRotation, car.Immune);", "null null 0 false"},
  };
  // The row that sets RespawnTime to 0 expects this 15 back, while a set value of 3 reads 3. It is
  // assigned before the first vehicle is created.
  g_config.vehicle_respawn_time = 15;
  for (const Case& c : cases) {
    // A new world for each row keeps rows independent, which matters because several of them
    // remove the vehicle.
    one_vehicle();
    EXPECT_EQ(run(c.source), std::string(c.expected) + "\n") << c.source;
  }
}

TEST_F(VehicleClass, EveryGetterOfAGoneVehicleIsNeutral) {
  one_vehicle();
  // Each name is read through car[n], and an unknown name reads null, so a misspelled entry shows
  // up as a wrong type word and not as a script error. Vector properties must still give an
  // instance, so that a script reading car.Pos.x on a gone vehicle does not fail.
  std::string out =
      run("car.Remove(); local names = [\"Health\", \"Model\", \"Angle\", \"ID\", \"Col1\", \"Colour1\", \"Col2\", "
          "\"Colour2\", \"Pos\", \"Rotation\", \"SpawnPos\", \"SpawnAngle\", \"IdleRespawnTime\", \"RespawnTime\", "
          "\"Velocity\", \"Driver\", \"PassengerCount\", \"VirtualWorld\", \"Radio\", \"RGBColour1\", \"RGBColour2\", "
          "\"Locked\", \"LockMode\", \"TransmissionType\", \"Gear\", \"Alarm\", \"AirControl\", \"NoFlipBurn\", "
          "\"TaxiLight\", \"Immune\", \"Immunity\", \"Hydraulics\", \"Alpha\", \"LightState\", \"LightsState\", "
          "\"TurretRotation\", \"TurretPitch\", \"Marker\"];"
          "local s = \"\"; foreach (n in names) s += typeof car[n] + \" \"; print(s);");
  // The words stand in the order of the names list, so a property added there needs its type at
  // the same position here. Driver is the one null. The space before the newline comes from the
  // loop, which appends one after each type.
  EXPECT_EQ(out,
            "float integer float integer integer integer integer integer instance instance instance float integer "
            "integer instance null integer integer integer instance instance bool integer integer integer bool bool "
            "bool bool bool bool bool integer integer integer float float integer \n");
}

TEST_F(VehicleClass, LockModeMapping) {
  // Numbers lose their fraction and are then limited to 0 to 2: 1.9 gives 1, 5 gives 2 and -3
  // gives 0. Locked reads true for any mode other than 0.
  const Case cases[] = {
      {"true", "1 true"}, {"false", "0 false"}, {"-3", "0 false"}, {"0", "0 false"},    {"1", "1 true"},
      {"1.9", "1 true"},  {"2", "2 true"},      {"5", "2 true"},   {"\"x\"", "1 true"},
  };
  for (const Case& c : cases) {
    // Both names must take the full range, so Locked = 5 also stores mode 2 and not just a yes or
    // no.
    for (const char* property : {"Locked", "LockMode"}) {
      one_vehicle();
      // Starting from 1 makes the rows that end in 0 or 2 show a real change.
      run("car.LockMode = 1;");
      EXPECT_EQ(run(std::string("car.") + property + " = " + c.source + "; print(car.LockMode, car.Locked);"),
                std::string(c.expected) + "\n")
          << property << " = " << c.source;
    }
  }
}

TEST_F(VehicleClass, ComponentPartTable) {
  // One part id stands for a group and an index inside it: part 17 is group 1, index 0. In this
  // table the parts that accept an angle are exactly those of group 1, and their angle is stored
  // under the same index.
  struct Row {
    int part, group, index;
    bool door;
  };
  const Row rows[] = {
      {7, 0, 5, false}, {8, 0, 6, false},  {9, 0, 1, false},  {10, 0, 3, false}, {11, 1, 3, true},
      {12, 1, 5, true}, {13, 0, 0, false}, {14, 0, 2, false}, {15, 1, 2, true},  {16, 1, 4, true},
      {17, 1, 0, true}, {18, 1, 1, true},  {19, 0, 4, false},
  };
  for (const Row& r : rows) {
    one_vehicle();
    std::string p = std::to_string(r.part), g = std::to_string(r.group), i = std::to_string(r.index);
    // Writes by part id and reads by group and index, which proves that both forms reach the same
    // entry. Status 1 is the same number in both.
    EXPECT_EQ(run("car.SetComponentStatus(" + p + ", 1); print(car.GetComponentStatus(" + g + ", " + i + "));"), "1\n")
        << r.part;
    // The opposite direction, with a value that differs between the forms: 3 by group and index
    // reads as 2 by part id. EdgeCases checks the reverse, where 2 written to part 17 reads as 3
    // at (1, 0).
    EXPECT_EQ(run("car.SetComponentStatus(" + g + ", " + i + ", 3); print(car.GetComponentStatus(" + p + "));"), "2\n")
        << r.part;
    // The script catches the error itself, so a part without an angle gives plain text to compare.
    // 0.25 has an exact float value and therefore prints back unchanged.
    std::string angle = run("try { car.SetComponentAngle(" + p + ", 0.25); print(car.GetComponentAngle(" + p +
                            ")); } catch (e) { print(\"refused\"); }");
    EXPECT_EQ(angle, r.door ? "0.25\n" : "refused\n") << r.part;
    if (r.door) {
      // Asks the store directly with vehicle id 0 and the table's index, which pins the key used
      // there. Only the presence of an entry is asserted, since the value was already read back
      // through the script.
      float stored = 0.0f;
      EXPECT_TRUE(net_vehicle_component_angle_stored(0, r.index, &stored)) << r.part;
    }
  }
}

// Indexes from scripts are checked on both sides, as 64-bit values, before
// they index anything; a refused call changes nothing.
TEST_F(VehicleClass, IndexesOutsideTheirRangeAreIgnored) {
  // The large numbers are 2^32 plus a valid index: 4294967299 cut to 32 bits would be 3,
  // 4294967313 would be 17 and 4294967303 would be 7. The small ones sit just outside each range,
  // such as 56 for handling data, 6 for gear ratios and 4 for wheels.
  const char* calls[] = {
      "car.SetHandlingData(-1, 1.0)",
      "car.SetHandlingData(56, 1.0)",
      "car.SetHandlingData(4294967299, 1.0)",
      "car.SetGearRatio(-1, 2.0)",
      "car.SetGearRatio(6, 2.0)",
      "car.SetGearRatio(4294967297, 2.0)",
      "car.SetWheelStatus(-1, 1)",
      "car.SetWheelStatus(4, 1)",
      "car.SetWheelStatus(0, 3)",
      "car.SetWheelStatus(0, -1)",
      "car.SetComponentStatus(6, 1)",
      "car.SetComponentStatus(20, 1)",
      "car.SetComponentStatus(4294967313, 1)",
      "car.SetComponentStatus(-1, 0, 1)",
      "car.SetComponentStatus(5, 0, 1)",
      "car.SetComponentStatus(0, 7, 1)",
      "car.SetComponentStatus(1, -1, 1)",
      "car.SetComponentStatus(0, 0, 256)",
      "car.SetPart(4294967303, 100)",
      "car.SetComponentColour(-9, 1)",
      "car.SetTransmissionType(256)",
      "car.RemoveDecal(-1)",
      "car.SetLightState(-1)",
      "car.GetPassenger(\"x\")",
  };
  for (const char* call : calls) {
    one_vehicle();
    // A copy of the whole record, so the comparison after the call notices a change in any field
    // and not only in those the script reads back.
    VehicleRecord before = g_state.world.vehicles[0];
    // The capture starts after the vehicle exists, so its creation messages are not counted.
    SendCapture sent;
    // Without a player there would be nobody to send to, and the check for no messages would pass
    // whatever the call did.
    test_player_add(0, "Viewer");
    // The catch is needed for the part colour call, which raises an error of its own; the reads
    // after it must run in either case. They look at the entries a shortened index would have hit,
    // such as handling data 3 and gear ratio 1.
    std::string out = run(std::string("try { ") + call +
                          "; } catch (e) {} print(car.GetHandlingData(3), "
                          "car.GetGearRatio(1), car.GetWheelStatus(0), car.GetComponentStatus(0, 0), "
                          "car.GetParts().len(), car.GetComponentColour(7));");
    EXPECT_EQ(out, "0 0 0 0 0 -1\n") << call;
    EXPECT_EQ(memcmp(&before, &g_state.world.vehicles[0], sizeof before), 0) << call;
    EXPECT_TRUE(sent.messages.empty()) << call;
    // Frees slot 0 so that the next pass can add its player there.
    world_player_release(0);
  }
  one_vehicle();
  // Getters check their index too. Entry 3 holds 1.5, so a read of 4294967299 that was cut to 32
  // bits would print 1.5 instead of 0.
  EXPECT_EQ(run("car.SetHandlingData(3, 1.5); print(car.GetHandlingData(3), car.GetHandlingData(4294967299), "
                "car.GetHandlingData(-1), car.GetGearRatio(6), car.GetGearRatio(-1), car.GetWheelStatus(9));"),
            "1.5 0 0 0 0 0\n");
}

TEST_F(VehicleClass, NonFiniteNumbersAreIgnored) {
  // 1e300 is finite as a script number, but it is too large for a 32-bit float and would become
  // infinite when stored, so it has to be refused along with the real infinities.
  const char* calls[] = {
      "car.Health = nan",
      "car.Health = inf",
      "car.Angle = nan",
      "car.Pos = Vector(nan, 0, 0)",
      "car.Velocity = Vector(0, inf, 0)",
      "car.SpawnPos = Vector(0, 0, nan)",
      "car.SpawnAngle = inf",
      "car.SetHandlingData(3, nan)",
      "car.SetHandlingData(3, 1e300)",
      "car.SetGearRatio(1, inf)",
      "car.SetComponentAngle(17, nan)",
      "car.SetPart(7, 100, nan)",
  };
  for (const char* call : calls) {
    one_vehicle();
    VehicleRecord before = g_state.world.vehicles[0];
    SendCapture sent;
    test_player_add(0, "Viewer");
    // The script makes its own special values: 1e308 * 10 overflows to infinity, and infinity
    // minus infinity is not a number. They are locals, so they have to be in the same chunk as the
    // call that uses them.
    run(std::string("local inf = 1e308 * 10; local nan = inf - inf; ") + call + ";");
    EXPECT_EQ(memcmp(&before, &g_state.world.vehicles[0], sizeof before), 0) << call;
    EXPECT_TRUE(sent.messages.empty()) << call;
    // Reads back what the SetPart and SetComponentAngle rows would have stored, in addition to the
    // record comparison.
    EXPECT_EQ(run("print(car.GetParts().len(), car.GetComponentAngle(17));"), "0 0\n") << call;
    world_player_release(0);
  }
}

TEST_F(VehicleClass, ColoursTakeTheLow32BitsThenTheClamp) {
  // The cut comes before the limit: 4294967298 becomes 2, and 4294967295 + 256 is 2^32 + 255 and
  // becomes 255. 0xFFFFFFFF becomes -1, which colour indexes keep, so it replaces a stored 3 with
  // -1. A plain 300 is unchanged by the cut and then limited to 255. VirtualWorld differs, as it
  // goes to the largest 32-bit value instead.
  const Case cases[] = {
      {"car.Col1 = 0xFFFFFFFF; print(car.Col1);", "-1"},
      {"car.Colour2 = 4294967298; print(car.Col2);", "2"},
      {"car.SetComponentColour(7, 4294967301); print(car.GetComponentColour(7));", "5"},
      {"car.SetComponentColour(7, 300, 0xFFFFFFFF); print(car.GetComponentColour(7), car.GetComponentColour(7, 2));",
       "255 -1"},
      {"car.SetComponentColour(7, 3); car.SetComponentColour(7, 0xFFFFFFFF, 4); print(car.GetComponentColour(7));",
       "-1"},
      {"car.SetComponentColour(7, 1, 2, 4294967295 + 256, 8); local c = car.GetComponentColour(7);"
       "print(c.r, c.g, c.b);",
       "1 2 255"},
      {"car.RGBColour1 = Colour(300, -5, 10); local c = car.RGBColour1; print(c.x, c.y, c.z);", "255 0 10"},
  };
  for (const Case& c : cases) {
    one_vehicle();
    EXPECT_EQ(run(c.source), std::string(c.expected) + "\n") << c.source;
  }
}

// What is kept per vehicle id goes with the vehicle: a removed vehicle's
// slot taken again, and the world reset, start from nothing.
TEST_F(VehicleClass, TablesPerVehicleAreDroppedWithTheVehicle) {
  // Gives each value that the read script prints, except the turret's, something other than its
  // default. A new table kept per vehicle id belongs in both scripts.
  const char* fill =
      "car.SetGearRatio(2, 3.5); car.SetHandlingData(9, 2.0); car.SetComponentStatus(17, 1);"
      "car.SetComponentColour(7, Colour(1, 2, 3)); car.SetPart(8, 100); car.SetComponentAngle(11, 0.5);"
      "car.SetWheelStatus(0, 2); car.LockMode = 2;";
  const char* read =
      "print(car.GetGearRatio(2), car.GetHandlingData(9), car.GetComponentStatus(17), car.GetComponentColour(7), "
      "car.GetParts().len(), car.GetComponentAngle(11), car.GetWheelStatus(0), car.LockMode, car.TurretRotation);";
  // Two ways for id 0 to be used again: a reset of the whole world, and a removal followed by a
  // new vehicle in the same slot.
  for (bool reset : {false, true}) {
    one_vehicle();
    run(fill);
    // The turret angles are reported from the C++ side, so the fill script does not set them.
    vehicle_bind::turret_report(0, 1.0f, 0.5f);
    // Guards the final check: if the fill script had stored nothing, reading defaults afterwards
    // would prove nothing.
    ASSERT_NE(run(read), "0 0 0 -1 0 0 0 0 0\n");
    if (reset) {
      world_state_reset_world();
    } else {
      run("car.Remove();");
      // The mark lets the next CreateVehicle take id 0 again; with a different id, the reads below
      // would not look at the old vehicle's entries.
      g_state.world.vehicle_reuse[0] = 1;  // as a folder unload marks it
    }
    EXPECT_EQ(run("car = CreateVehicle(91, 50.0, 0.0, 0.0, 0.0); print(car.ID);"), "0\n");
    EXPECT_EQ(run(read), "0 0 0 -1 0 0 0 0 0\n") << (reset ? "reset" : "reused");
  }
}

TEST_F(VehicleClass, TurretReadsDegrees) {
  one_vehicle();
  // The report is in radians, rotation first and then pitch: 1.0 * 180 / pi is 57.296, and -0.5
  // gives -28.648. Three decimals keep float rounding out of the comparison.
  vehicle_bind::turret_report(0, 1.0f, -0.5f);
  EXPECT_EQ(run("print(format(\"%.3f %.3f\", car.TurretRotation, car.TurretPitch));"), "57.296 -28.648\n");
}

// Accepts every name except "unknown", so one rule gives the tests both an accepted and a refused
// image.
bool known_image(const char* image) { return std::string(image) != "unknown"; }

// The decorations keep their argument rules once images are known.
TEST_F(VehicleClass, DecorationsKeepTheirRulesAndOrder) {
  // Without this check no image is known, and AddDecal would return -1 for each name below.
  vehicle_bind::image_check_set(known_image);
  one_vehicle();
  // Decal numbers start at 1, so n[23] is 24 and the 25th add gives -1. Removing number 3 opens
  // the only gap, and the next add fills it.
  std::string out = run(
      "local n = []; for (local i = 0; i < 25; ++i) n.append(car.AddDecal(\"d\", 1, 2, 3)); print(n[0], n[23], n[24]);"
      "car.RemoveDecal(3); print(car.AddDecal(\"d\", 0, 0, 0), car.AddDecal(\"unknown\", 0, 0, 0));");
  EXPECT_EQ(out, "1 24 -1\n3 -1\n");
  one_vehicle();
  // The decal reads back in the order of the AddDecal arguments with its number in front; width
  // 0.001 is raised to 0.01 and 400 is limited to 255. Texture part names ignore case, so "WHEEL"
  // replaces the image stored for "Wheel" and keeps its first place. An empty image name removes
  // the entry, leaving one. EditDecal returns false when it is given a vehicle or null in place of
  // a player.
  out =
      run("print(car.AddDecal(\"img\", 1, 2, 3, 0.001, 2, 4, 5, 6, true, 400, false));"
          "local d = car.GetDecals()[0]; local s = \"\"; foreach (x in d) s += x + \" \"; print(s);"
          "car.SetTexture(\"Wheel\", \"a\"); car.SetTexture(\"Body\", \"b\"); car.SetTexture(\"WHEEL\", \"c\");"
          "car.SetRimTexture(\"rim\"); local t = car.GetTextures(); print(t.len(), t[0][0], t[0][1], t[1][0], "
          "car.GetRimTexture());"
          "car.SetTexture(\"wheel\", \"\"); car.SetRimTexture(\"\"); print(car.GetTextures().len(), "
          "car.GetRimTexture() == \"\");"
          "print(car.EditDecal(car, 1), car.EditDecal(null, 1)); car.ClearDecals(); print(car.GetDecals().len());");
  EXPECT_EQ(out, "1\n1 img 1 2 3 0.01 2 4 5 6 true 255 false \n2 wheel c body rim\n1 true\nfalse false\n0\n");
}

// ---- Messages -------------------------------------------------------------

struct MessageCase {
  const char* source;
  // Only messages with this id are compared; whatever else the call sends is left out.
  uint8_t id;
  std::vector<int32_t> receivers;  // players 0 (world 0) and 1 (world 3)
  // The same bytes are expected for each receiver.
  Bytes payload;
};

// Writes a float as its 32 raw bits in the byte order i32 uses. memcpy is the allowed way to read
// those bits. It changes b and returns it for chaining.
Bytes& f32(Bytes& b, float v) {
  uint32_t bits;
  memcpy(&bits, &v, 4);
  return b.i32(static_cast<int32_t>(bits));
}
// Takes b by value, so a shared prefix such as id0 stays as it was and can be used in many rows.
Bytes floats(Bytes b, std::initializer_list<float> values) {
  for (float v : values) f32(b, v);
  return b;
}

TEST_F(VehicleClass, EveryMessageItSends) {
  Bytes id0 = Bytes().i32(0);
  // The two audiences: every player whatever their world, or only those in the vehicle's world 0.
  const std::vector<int32_t> everybody = {0, 1}, world = {0};
  // Some messages carry a whole group of values and not just the changed one. Health = 500 sends
  // position, angle and health as 1, 2, 3, 0, 500. SetGearRatio(2, 1.25) sends transmission 0,
  // gear 1, the count 6 and six ratios with 1.25 in third place. A part colour given as Colour
  // adds a flag byte and six colour bytes after the two 16-bit indexes, while the index form ends
  // after those two.
  const MessageCase cases[] = {
      {"car.Health = 500", 42, everybody, floats(id0, {1, 2, 3, 0, 500})},
      {"car.Pos = Vector(4, 5, 6)", 42, everybody, floats(id0, {4, 5, 6, 0, 1000})},
      {"car.Angle = 90", 42, everybody, floats(id0, {1, 2, 3, 90, 1000})},
      {"car.Col1 = 3", 43, everybody, Bytes().i32(0).i32(3).i32(2)},
      {"car.Velocity = Vector(1, 2, 3)", 44, everybody, floats(id0, {1, 2, 3})},
      {"car.Fix()", 67, world, id0},
      {"car.SetHandlingData(3, 1.5)", 117, world, floats(Bytes().i32(0).u8(3), {1.5f})},
      {"car.SetEngineState(false)", 118, world, Bytes().i32(0).u8(0)},
      {"car.Radio = 4", 119, world, Bytes().i32(0).i32(4)},
      {"car.SetRadio()", 119, world, Bytes().i32(0).i32(0)},
      {"car.RGBColour1 = Colour(10, 20, 30)", 120, everybody, Bytes().i32(0).u8(1).u8(10).u8(20).u8(30)},
      {"car.RGBColour2 = Vector(7, 8, 9)", 120, everybody, Bytes().i32(0).u8(2).u8(7).u8(8).u8(9)},
      {"car.Locked = true", 124, world, Bytes().i32(0).i32(1)},
      {"car.LockMode = 7", 124, world, Bytes().i32(0).i32(2)},
      {"car.Immune = true", 180, world, Bytes().u8(1).i32(0).u8(1)},
      {"car.Alpha = 300", 184, world, Bytes().i32(0).i32(255)},
      {"car.SetBurstableTyres(false)", 187, world, Bytes().i32(0).u8(2)},
      {"car.SetWheelStatus(2, 2)", 188, world, Bytes().i32(0).u8(2).u8(2)},
      {"car.Hydraulics = true", 195, world, Bytes().i32(0).u8(1)},
      {"car.SetComponentStatus(17, 1)", 197, world, Bytes().i32(0).u8(1).u8(0).u8(1)},
      {"car.SetComponentStatus(2, 3, 9)", 197, world, Bytes().i32(0).u8(2).u8(3).u8(9)},
      {"car.Alarm = true", 205, world, Bytes().i32(0).i32(1)},
      {"car.NoFlipBurn = true", 207, world, Bytes().i32(0).i32(2)},
      {"car.SetGear(3)", 226, world, floats(Bytes().i32(0).u8(0).u8(3).u8(6), {0, 0, 0, 0, 0, 0})},
      {"car.SetTransmissionType(1)", 226, world, floats(Bytes().i32(0).u8(1).u8(1).u8(6), {0, 0, 0, 0, 0, 0})},
      {"car.SetGearRatio(2, 1.25)", 226, world, floats(Bytes().i32(0).u8(0).u8(1).u8(6), {0, 0, 1.25f, 0, 0, 0})},
      {"car.LightState = 2", 232, world, Bytes().i32(0).u8(2)},
      {"car.SetComponentAngle(15, 0.5)", 234, world, floats(Bytes().i32(0).u8(2), {0.5f})},
      {"car.SetComponentColour(7, Colour(51, 102, 153))", 236, world,
       Bytes().i32(0).u8(7).u16(0).u16(0xFFFF).u8(1).raw({51, 102, 153, 255, 255, 255})},
      {"car.SetComponentColour(8, 4, 5)", 236, world, Bytes().i32(0).u8(8).u16(4).u16(5)},
      {"car.Explode()", 94, everybody, Bytes(floats(Bytes(), {1, 2, 3})).i32(0)},
      {"car.Remove()", 41, world, id0},
      {"car.Respawn()", 37, world, floats(Bytes().i32(0).i32(90).i32(1).i32(2), {1, 2, 3, 0})},
  };
  for (const MessageCase& c : cases) {
    one_vehicle();
    test_player_add(0, "Here", 0);
    test_player_add(1, "Elsewhere", 3);
    // Starts after the vehicle and both players are in place, so only the call under test is
    // recorded.
    SendCapture sent;
    run(std::string(c.source) + ";");
    std::vector<CapturedMessage> got = sent.with_id(c.id);
    std::vector<int32_t> receivers;
    for (const CapturedMessage& m : got) {
      receivers.push_back(m.player);
      EXPECT_EQ(m.payload, c.payload.b) << c.source;
    }
    // Compares the full list, so a message sent twice, a missing receiver or a different order of
    // receivers each fails.
    EXPECT_EQ(receivers, c.receivers) << c.source;
    world_player_release(0);
    world_player_release(1);
  }
}

// Moving a vehicle to another world deletes it for the old world and hands
// the new one its record with what was kept for it.
TEST_F(VehicleClass, ChangingTheWorldTellsBothWorlds) {
  one_vehicle();
  // Stored before the move, because the player in world 3 must be told about both when the vehicle
  // arrives.
  run("car.SetComponentColour(9, 4, 5); car.SetComponentAngle(17, 0.5);");
  test_player_add(0, "Here", 0);
  test_player_add(1, "Elsewhere", 3);
  SendCapture sent;
  // The second assignment names the world the vehicle is already in and must send nothing; a
  // repeated deletion would give player 0 two entries.
  run("car.VirtualWorld = 3; car.VirtualWorld = 3;");
  EXPECT_EQ(sent.ids_to(0), std::vector<uint8_t>({41}));
  std::vector<uint8_t> ids = sent.ids_to(1);
  ASSERT_FALSE(ids.empty());
  // The vehicle itself must come first, since the details that follow refer to its id. The order
  // among those details is not checked here.
  EXPECT_EQ(ids[0], 40);
  EXPECT_NE(std::find(ids.begin(), ids.end(), 236), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), 234), ids.end());
  EXPECT_EQ(g_state.world.vehicles[0].world, 3);
}

}  // namespace

namespace {

// Every VehicleClass member called with hostile arguments, on a live
// vehicle, a removed one and instances of other classes: nothing crashes,
// and only the two methods with their own errors raise one.
TEST_F(VehicleClass, HostileCallsOnEveryMember) {
  std::vector<std::string> methods;
  // The names come from the binding table, so a newly bound method is covered without a change
  // here. class_name can be null and is tested before a string is made from it.
  for (size_t i = 0; i < script_bound_count(); ++i) {
    ScriptBoundName b = script_bound_at(i);
    if (b.class_name && std::string(b.class_name) == "VehicleClass") methods.push_back(b.name);
  }
  // Keeps the loops below from passing on a list that is empty or nearly so.
  ASSERT_GE(methods.size(), 40u);
  // 4294967303 is 2^32 + 7, a valid part id once cut to 32 bits. The smallest 64-bit number is
  // written as a subtraction because its positive half does not fit a 64-bit literal.
  const char* const args[] = {
      "",
      "null",
      "-1",
      "4294967303",
      "-9223372036854775807 - 1",
      "1e308 * 10",
      "\"x\"",
      "[], {}",
      "Vector(1, 2, 3), Colour(1, 2, 3), 7",
      "17, null, null, null, null, null, null, null, null, null, null, null, null",
      "7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14",
      "car, car, car",
  };
  const char* const selves[] = {"car", "gone", "Vector(1, 2, 3)", "null"};
  one_vehicle();
  run("gone <- CreateVehicle(91, 50.0, 0.0, 0.0, 0.0); gone.Remove();");
  int raised = 0;
  for (const std::string& method : methods) {
    for (const char* self : selves) {
      for (const char* a : args) {
        // call() passes the receiver explicitly, which is how a method reaches a Vector or null as
        // its object. The comma is added only when there are arguments, or the empty row would not
        // compile.
        std::string call = std::string("VehicleClass.") + method + ".call(" + self + (a[0] ? ", " : "") + a + ")";
        std::string out = run("try { " + call + "; print(\"ok\"); } catch (e) { print(e); }");
        if (out != "ok\n") {
          ++raised;
          EXPECT_TRUE(out.find("SetComponentAngle: part must be") == 0 ||
                      out.find("SetComponentColour: part must") == 0)
              << call << " -> " << out;
        }
        // Calling Remove on car ends the vehicle, so a new one is made; otherwise every later
        // "car" row would test a removed vehicle.
        if (method == "Remove" && std::string(self) == "car") one_vehicle();
      }
    }
  }
  // Shows that the two allowed errors were really reached, so the check on their text has been
  // used.
  EXPECT_GT(raised, 0);
  const char* const properties[] = {"Health",      "Pos",          "Angle",           "Col1",        "Colour2",
                                    "SpawnPos",    "SpawnAngle",   "IdleRespawnTime", "RespawnTime", "Radio",
                                    "Velocity",    "VirtualWorld", "RGBColour1",      "RGBColour2",  "Alpha",
                                    "Hydraulics",  "Locked",       "LockMode",        "Alarm",       "AirControl",
                                    "NoFlipBurn",  "Immune",       "Immunity",        "TaxiLight",   "LightState",
                                    "LightsState", "Marker",       "Driver",          "ID",          "Model",
                                    "Nope"};
  const char* const values[] = {
      "null", "-1",  "4294967303", "1e308 * 10", "\"x\"", "[]", "Vector(1e308 * 10, 0, 0)", "Colour(-1e308 * 10, 0, 0)",
      "car",  "true"};
  for (const char* p : properties) {
    for (const char* value : values) {
      // All three statements form one chunk without a catch, so an error in either assignment
      // reaches the output, where the search for "ERROR" finds it.
      std::string out = run(std::string("car.") + p + " = " + value + "; gone." + p + " = " + value +
                            "; print(typeof car." + p + ");");
      EXPECT_EQ(out.find("ERROR"), std::string::npos) << p << " = " << value << " -> " << out;
    }
  }
}

}  // namespace

namespace {

TEST_F(VehicleClass, DriverAndPassengers) {
  one_vehicle();
  EXPECT_EQ(run("print(car.Driver, car.PassengerCount, car.GetPassenger(0));"), "null 0 null\n");
  PlayerRecord* passenger = test_player_add(2, "Rider");
  passenger->vehicle = 0;
  passenger->reg_seat = 1;
  PlayerRecord* driver = test_player_add(5, "Driver");
  driver->vehicle = 0;
  driver->reg_seat = 0;
  // This player has seat 1 but no vehicle, and a lower id than the real passenger. A search that
  // looked at the seat alone would return 1 instead of 2.
  PlayerRecord* elsewhere = test_player_add(1, "Walker");
  elsewhere->vehicle = -1;
  elsewhere->reg_seat = 1;
  // GetPassenger takes a seat number, so seat 0 gives the driver, yet PassengerCount leaves the
  // driver out and is 1. 4294967297 is 2^32 + 1 and must not be taken for seat 1.
  EXPECT_EQ(run("print(car.Driver.ID, car.PassengerCount, car.GetPassenger(1).ID, car.GetPassenger(0).ID, "
                "car.GetPassenger(2), car.GetPassenger(4294967297));"),
            "5 1 2 5 null null\n");
  for (int id : {1, 2, 5}) world_player_release(id);
}

}  // namespace
