// The world setup files: QM/content.xml, QM/data/carcols.dat, weapon files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "world/world_setup.h"
#include "world/world_state.h"
#include "world_test_util.h"

namespace {

// Fixture for tests that write small setup files, run one loader on them and look at the tables
// and the printed text. The loading helpers open and close their own stdout capture, so a test
// must not call them while it has one open.
class Setup : public WorldFolderTest {
 protected:
  // Reads a content file written from text; returns what was printed.
  std::string load_content(const std::string& text) {
    write("QM/content.xml", text);
    testing::internal::CaptureStdout();
    world_content_load();
    return testing::internal::GetCapturedStdout();
  }
  // Writes no file itself, so what the loader finds, or has to provision, depends on what the test
  // put in the folder before.
  std::string load_carcols() {
    testing::internal::CaptureStdout();
    world_carcols_load();
    return testing::internal::GetCapturedStdout();
  }
  // Target -1 lets the name on each line choose the weapon, while any other target receives the
  // data itself. The printed text is handed out on failure too, so a test can check that nothing
  // was printed.
  bool read_weapons(const std::string& text, int32_t target, const char* filter, std::string* out = nullptr) {
    write("w.dat", text);
    testing::internal::CaptureStdout();
    bool ok = world_weapon_file_read("w.dat", target, filter);
    std::string printed = testing::internal::GetCapturedStdout();
    if (out) *out = printed;
    return ok;
  }
  // The getter leaves its output alone when a property was never set, so a result of -12345 means
  // "not set" and can be told from a stored 0.
  static double prop(int weapon, int property) {
    double v = -12345;
    world_weapon_data_get(weapon, property, &v);
    return v;
  }
  static bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }
  // Steps one character past each hit, so overlapping hits would count separately.
  static int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

// Kept with their line ends, since several tests compare the whole output exactly. The spawn
// screen warning is printed before the one for classes.
const char* const WARN_SCREEN = "WARNING: No Spawnscreens have been detected. Adding a default spawnscreen\n";
const char* const WARN_CLASS = "WARNING: No classes have been detected. Adding a default spawn\n";

}  // namespace

TEST_F(Setup, ContentElementsFillTheirTables) {
  // Mixes quoted and unquoted values, and absent attributes, in one file. The script element
  // belongs to another reader and must leave no trace in the tables or the summary.
  std::string out = load_content(
      "<?xml version=\"1.0\"?>\n"
      "<content>\n"
      "  <colour r=\"10\" g=\"20\" b=\"30\"/>\n"
      "  <colour r=300 a=0/>\n"
      "  <spawnscreen id=\"2\" camx=\"1\" camy=\"2\" camz=\"3\" plrx=\"4\" plry=\"5\" plrz=\"6\" camlookx=\"7\" "
      "camlooky=\"8\" camlookz=\"9\"/>\n"
      "  <class team=\"3\" skin=\"7\" colour=\"1\" x=\"-1.5\" y=\"2.5\" z=\"10\" angle=\"90\" sscreen=\"2\"/>\n"
      "  <vehicle model=\"100\" x=\"1\" y=\"2\" z=\"3\" angle=\"45\" col1=\"4\" col2=\"5\"/>\n"
      "  <object model=1000 x=5 y=6 z=7 anglez=45/>\n"
      "  <object model=\"1001\" x=\"1\" y=\"1\" z=\"1\" angle=\"10\" anglez=\"20\"/>\n"
      "  <object model=\"1002\" angle=\"30\"/>\n"
      "  <pickup model=\"400\" x=\"9\" y=\"8\" z=\"7\"/>\n"
      "  <script folder=\"main\"/>\n"
      "</content>\n");
  const WorldPools& w = g_state.world;
  ASSERT_EQ(w.colour_count, 2);
  EXPECT_EQ(w.colours[0].r, 10);
  EXPECT_EQ(w.colours[0].b, 30);
  EXPECT_EQ(w.colours[0].a, 255);  // absent: 255
  // Colour parts are stored in one byte, so 300 keeps its low eight bits, 44, instead of being
  // limited to 255.
  EXPECT_EQ(w.colours[1].r, 300 & 0xFF);
  EXPECT_EQ(w.colours[1].g, 255);
  EXPECT_EQ(w.colours[1].a, 0);
  ASSERT_EQ(w.spawn_screen_count, 1);
  const SpawnScreenRecord& s = w.spawn_screens[0];
  EXPECT_EQ(s.id, 2);
  EXPECT_FLOAT_EQ(s.camera.x, 1);
  EXPECT_FLOAT_EQ(s.player.y, 5);
  EXPECT_FLOAT_EQ(s.look_at.z, 9);
  // The spawnscreen element has no angle attribute in this file, so the angle is 0 and not the one
  // of the built-in default screen.
  EXPECT_FLOAT_EQ(s.player_angle, 0);
  ASSERT_EQ(w.spawn_class_count, 1);
  const SpawnClassRecord& c = w.spawn_classes[0];
  EXPECT_EQ(c.team, 3);
  EXPECT_EQ(c.skin, 7);
  EXPECT_EQ(c.colour, 1);
  EXPECT_FLOAT_EQ(c.pos.x, -1.5f);
  EXPECT_FLOAT_EQ(c.angle, 90);
  EXPECT_EQ(c.spawn_screen, 2);
  ASSERT_EQ(w.vehicle_count, 1);
  const VehicleRecord& v = w.vehicles[0];
  EXPECT_EQ(v.model, 100);
  EXPECT_EQ(v.colour1, 4);
  EXPECT_EQ(v.colour2, 5);
  EXPECT_FLOAT_EQ(v.spawn_pos.y, 2);
  EXPECT_FLOAT_EQ(v.spawn_angle, 45);
  EXPECT_FLOAT_EQ(v.health, 1000);
  EXPECT_TRUE(v.engine_on);
  EXPECT_EQ(v.world, 0);
  ASSERT_EQ(w.object_count, 3);
  EXPECT_EQ(w.objects[0].model, 1000);
  EXPECT_FLOAT_EQ(w.objects[0].pos.x, 5);
  EXPECT_FLOAT_EQ(w.objects[0].pos.y, 6);
  EXPECT_FLOAT_EQ(w.objects[0].pos.z, 7);
  EXPECT_FLOAT_EQ(w.objects[0].rot_z, 45);
  EXPECT_FLOAT_EQ(w.objects[1].rot_z, 20);  // anglez wins over angle
  EXPECT_FLOAT_EQ(w.objects[2].rot_z, 30);
  EXPECT_EQ(w.objects[0].colour, -1);  // no tint
  EXPECT_FLOAT_EQ(w.objects[0].scale.x, 1);
  ASSERT_EQ(w.pickup_count, 1);
  EXPECT_FLOAT_EQ(w.pickups[0].pos.x, 9);
  // The setting is in seconds and the record in milliseconds.
  EXPECT_EQ(w.pickups[0].respawn_time, g_config.pickup_respawn_time * 1000);
  // The exact comparison also shows that colours are not part of the summary and that no warning
  // appears when a class and a spawn screen are present.
  EXPECT_EQ(out, "Classes: 1\nSpawnscreens: 1\nVehicles: 1\nObjects: 3\nPickups: 1\n");
}

TEST_F(Setup, ATailNameIsFoundInsideALongerOne) {
  // "x" is looked up as plain text: with no x of its own, a class line with
  // camx reads that value; with both, the one earlier in the line wins.
  load_content(
      "<class camx=\"11\" y=\"2\"/>\n"
      "<class x=\"5\" camx=\"11\"/>\n"
      "<class camx=\"11\" x=\"5\"/>\n"
      "<class camx=12 x=\"5\"/>\n");
  const WorldPools& w = g_state.world;
  ASSERT_EQ(w.spawn_class_count, 4);
  EXPECT_FLOAT_EQ(w.spawn_classes[0].pos.x, 11);
  EXPECT_FLOAT_EQ(w.spawn_classes[1].pos.x, 5);
  // Searching for x=" finds the end of camx=" first, so this class gets 11 although it has an x of
  // its own.
  EXPECT_FLOAT_EQ(w.spawn_classes[2].pos.x, 11);
  // The quoted form is searched through the whole line before the unquoted one, so camx=12 does
  // not win although it stands earlier.
  EXPECT_FLOAT_EQ(w.spawn_classes[3].pos.x, 5);  // quoted form first
}

TEST_F(Setup, RandomColoursForMinusOneComeFromTheColourTable) {
  // The colours are picked while the content file is being read, so the colour table has to be
  // filled first.
  load_carcols();  // provisions the built-in text
  std::string out = load_content(
      "<vehicle model=\"90\" x=\"1\" y=\"2\" z=\"3\" angle=\"90\" col1=\"-1\" col2=\"-1\"/>\n"
      "<vehicle model=\"90\" x=\"1\" y=\"2\" z=\"3\" angle=\"90\"/>\n"
      "<vehicle model=\"90\" x=\"1\" y=\"2\" z=\"3\" angle=\"90\" col1=\"-1\"/>\n"
      "<vehicle model=\"122\" x=\"1\" y=\"2\" z=\"3\" angle=\"90\" col1=\"-1\" col2=\"-1\"/>\n");
  // The pairs listed for model 90. The pick is random, so any of the eight is right, but both
  // numbers must come from the same pair.
  const int landstal[8][2] = {{11, 73}, {18, 74}, {23, 75}, {41, 76}, {64, 73}, {52, 74}, {56, 75}, {32, 76}};
  const VehicleRecord& v = g_state.world.vehicles[0];
  bool found = false;
  for (const auto& pair : landstal) found = found || (v.colour1 == pair[0] && v.colour2 == pair[1]);
  EXPECT_TRUE(found) << v.colour1 << "," << v.colour2;
  EXPECT_TRUE(has(out, "Vehicle[0] model=90 random colours -> " + std::to_string(v.colour1) + "," +
                           std::to_string(v.colour2) + " (carcols)\n"))
      << out;
  // An absent colour is 0, which is a real colour and asks for no random one.
  EXPECT_EQ(g_state.world.vehicles[1].colour1, 0);
  EXPECT_EQ(g_state.world.vehicles[1].colour2, 0);
  // One -1 alone is stored as it is. Both have to be -1 before a pair is picked.
  EXPECT_EQ(g_state.world.vehicles[2].colour1, -1);
  EXPECT_EQ(g_state.world.vehicles[2].colour2, 0);
  EXPECT_EQ(g_state.world.vehicles[3].colour1, -1);  // no entry for the model
  EXPECT_EQ(g_state.world.vehicles[3].colour2, -1);
  // Vehicle 0 alone had both colours at -1 and a model in the table, so exactly one such line is
  // printed.
  EXPECT_EQ(count_of(out, "random colours"), 1) << out;
}

TEST_F(Setup, DefaultSpawnScreenAndClassWithTheirWarnings) {
  // Neither a class nor a spawn screen is given, so both defaults are added, and they are already
  // included in the summary counts.
  std::string out = load_content("<object model=\"1\"/>\n<object model=\"2\"/>\n");
  EXPECT_EQ(out, std::string(WARN_SCREEN) + WARN_CLASS +
                     "Classes: 1\nSpawnscreens: 1\nVehicles: 0\nObjects: 2\nPickups: 0\n");
  const SpawnScreenRecord& s = g_state.world.spawn_screens[0];
  EXPECT_EQ(s.id, 0);
  EXPECT_FLOAT_EQ(s.player_angle, 230.2f);
  EXPECT_FLOAT_EQ(s.camera.x, 771.299f);
  EXPECT_FLOAT_EQ(s.camera.y, -892.445f);
  EXPECT_FLOAT_EQ(s.camera.z, 71.4862f);
  EXPECT_FLOAT_EQ(s.player.z, 69.5544f);
  EXPECT_FLOAT_EQ(s.look_at.z, 71.0544f);
  const SpawnClassRecord& c = g_state.world.spawn_classes[0];
  EXPECT_EQ(c.skin, 0);
  EXPECT_EQ(c.spawn_screen, 0);

  // Only the missing one is added.
  world_state_reset_world();
  out = load_content("<class skin=\"5\"/>\n");
  EXPECT_TRUE(has(out, WARN_SCREEN));
  EXPECT_FALSE(has(out, WARN_CLASS));
  EXPECT_EQ(g_state.world.spawn_classes[0].skin, 5);
}

TEST_F(Setup, MissingContentFileGivesTheWarningAndTheDefaults) {
  testing::internal::CaptureStdout();
  world_content_load();
  std::string out = testing::internal::GetCapturedStdout();
  // Without a file the two defaults are still added, so players can spawn, but no summary is
  // printed.
  EXPECT_EQ(out, std::string("WARNING: Could not open QM/content.xml.\n") + WARN_SCREEN + WARN_CLASS);
  EXPECT_EQ(g_state.world.spawn_screen_count, 1);
  EXPECT_EQ(g_state.world.spawn_class_count, 1);
}

TEST_F(Setup, ContentFileIsFoundWhateverItsLetterCase) {
  // Both the folder and the file name differ in case from QM/content.xml, which matters on file
  // systems that tell the cases apart.
  write("qm/Content.XML", "<class skin=\"9\"/>\n<spawnscreen id=\"1\"/>\n");
  testing::internal::CaptureStdout();
  world_content_load();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(has(out, "Classes: 1\nSpawnscreens: 1\n")) << out;
  EXPECT_EQ(g_state.world.spawn_classes[0].skin, 9);
}

TEST_F(Setup, FullTablesAreSkippedSilently) {
  const std::string summary_tail = "Vehicles: 0\nObjects: 0\nPickups: 0\n";
  struct Case {
    const char* element;
    int limit;
    // Points at the counter inside g_state, so it shows the current value after the world is reset
    // and loaded again.
    int32_t* count;
    std::string printed;
  } cases[] = {
      {"<colour r=\"1\"/>\n", MAX_COLOURS, &g_state.world.colour_count,
       std::string(WARN_SCREEN) + WARN_CLASS + "Classes: 1\nSpawnscreens: 1\n" + summary_tail},
      {"<spawnscreen id=\"1\"/>\n", MAX_SPAWN_SCREENS, &g_state.world.spawn_screen_count,
       std::string(WARN_CLASS) + "Classes: 1\nSpawnscreens: 50\n" + summary_tail},
      {"<class skin=\"1\"/>\n", MAX_SPAWN_CLASSES, &g_state.world.spawn_class_count,
       std::string(WARN_SCREEN) + "Classes: 50\nSpawnscreens: 1\n" + summary_tail},
  };
  for (const Case& c : cases) {
    world_state_reset_world();
    std::string text;
    // Runs to the limit inclusive and so writes one element too many, which is the one that must
    // be dropped.
    for (int i = 0; i <= c.limit; ++i) text += c.element;
    std::string out = load_content(text);
    EXPECT_EQ(*c.count, c.limit) << c.element;
    // Comparing the whole output shows that the dropped element causes no message.
    EXPECT_EQ(out, c.printed) << c.element;
  }
  // The vehicle pool as well (no pushing aside for file vehicles: they all
  // stand at one spot).
  world_state_reset_world();
  // One class and one spawn screen keep the two default warnings out of the output compared below.
  std::string text = "<class/>\n<spawnscreen/>\n";
  for (int i = 0; i <= MAX_VEHICLES; ++i) text += "<vehicle model=\"90\" col1=\"1\" col2=\"1\"/>\n";
  std::string out = load_content(text);
  EXPECT_EQ(g_state.world.vehicle_count, MAX_VEHICLES);
  EXPECT_EQ(out, "Classes: 1\nSpawnscreens: 1\nVehicles: 4096\nObjects: 0\nPickups: 0\n");
}

TEST_F(Setup, TheFirstElementNameInTheListDecidesALine) {
  // "<class" comes before "<vehicle" in the reader's order.
  load_content("<vehicle model=\"90\"/><class skin=\"3\"/>\n<spawnscreen/>\n");
  EXPECT_EQ(g_state.world.vehicle_count, 0);
  EXPECT_EQ(g_state.world.spawn_class_count, 1);
}

TEST_F(Setup, OverlongLinesAreReadInPieces) {
  // The 600 spaces make the line longer than one read, so the class and the object land in
  // different pieces and both are found. Read as a single line, it would give the class alone.
  std::string pad(600, ' ');
  load_content("<class skin=\"4\"/>" + pad + "<object model=\"7\"/>\n<spawnscreen/>\n");
  EXPECT_EQ(g_state.world.spawn_class_count, 1);
  EXPECT_EQ(g_state.world.object_count, 1);
}

TEST_F(Setup, ColourFileIsProvisionedFromTheEmbeddedText) {
  std::string out = load_carcols();
  EXPECT_TRUE(has(out, "carcols.dat: provisioned QM/data/carcols.dat (embedded defaults)\n")) << out;
  std::string text = read("QM/data/carcols.dat");
  EXPECT_EQ(text, world_carcols_default_text());
  EXPECT_EQ(text.size(), 2111u);
  EXPECT_EQ(count_of(text, "\n"), 56);
  // The searched text is 15 characters long, so finding it at size - 15 means that the file ends
  // with it.
  EXPECT_EQ(text.rfind("toyz, 8,75\nend\n"), text.size() - 15);
  EXPECT_TRUE(has(text, "\nambulan, 1,3\n"));
  EXPECT_TRUE(has(text, "\nesperant, 28,28, 18,18, 38,38, 59,59, 69,69, 49,49, 75,75, 41,41, 22,22\n"));
  EXPECT_TRUE(has(text, "\ndiablos, 0,0\n"));
  EXPECT_TRUE(has(text, "\ntoyz, 88,75\ntrash,"));
  // 53 stock names and the second toyz line.
  EXPECT_TRUE(has(out, "carcols.dat loaded: 54 models\n")) << out;
  int32_t c1 = 0, c2 = 0;
  // Model 149 is toyz, which has two lines, 88,75 and 8,75. With one pair in each, the result is
  // fixed despite the random pick and shows which line was used.
  ASSERT_TRUE(world_carcols_random(149, &c1, &c2));
  EXPECT_EQ(c1, 88);  // a model's first entry is the one used
  EXPECT_EQ(c2, 75);
  ASSERT_TRUE(world_carcols_random(109, &c1, &c2));
  // An existing file is read as it stands, without provisioning.
  out = load_carcols();
  // The first load left the file in place, so this one prints the count and no provisioning line.
  EXPECT_EQ(out, "carcols.dat loaded: 54 models\n");
}

TEST_F(Setup, ColourFileIsCopiedFromTheGamesOwn) {
  std::string game = "# the game's colour file\ncol\n0,0,0\nend\ncar\nlandstal, 1,2\nend\n";
  // The game's own file is preferred to the embedded text. It is copied byte for byte, including
  // its comment and the col section that the reader passes over.
  write("data/carcols.dat", game);
  std::string out = load_carcols();
  EXPECT_TRUE(has(out, "carcols.dat: provisioned QM/data/carcols.dat (copied from data/carcols.dat)\n")) << out;
  EXPECT_EQ(read("QM/data/carcols.dat"), game);
  EXPECT_TRUE(has(out, "carcols.dat loaded: 1 models\n")) << out;
}

TEST_F(Setup, ColourFileThatCannotBeWrittenLeavesColoursUnsynced) {
  // A plain file where the folder should be keeps QM/data from being created, so provisioning
  // fails.
  write("QM/data", "not a folder");
  std::string out = load_carcols();
  EXPECT_TRUE(has(out, "WARNING: Could not open QM/data/carcols.dat. Vehicle colours stay per-client (not synced).\n"))
      << out;
  EXPECT_EQ(g_state.carcols.count, 0);
  int32_t c1 = 7, c2 = 7;
  EXPECT_FALSE(world_carcols_random(90, &c1, &c2));
  // On failure both outputs keep what the caller had in them, which is why they start at 7 here
  // and not at 0.
  EXPECT_EQ(c1, 7);
  // With no table to pick from, -1 stays in the record and marks a colour that is not synced.
  EXPECT_EQ(world_vehicle_create(90, 0, 0, 0, 0, -1, -1), 0);
  EXPECT_EQ(g_state.world.vehicles[0].colour1, -1);
  EXPECT_EQ(g_state.world.vehicles[0].colour2, -1);
}

TEST_F(Setup, ColourFileLines) {
  // The name ignores case and needs a comma after it; spaces, tabs and repeated commas separate
  // numbers. Numbers are taken in twos, so "11, 73, 18" gives one pair and drops 18. The last line
  // has 18 pairs, of which 16 are kept.
  struct Case {
    const char* line;
    int32_t model;  // -1: the line adds nothing
    int pairs;
    int32_t first1, first2;
  } cases[] = {
      {"landstal 11,73", -1, 0, 0, 0},  // no comma after the name
      {"LANDSTAL, 11, 73, 18", 90, 1, 11, 73},
      {"  \tidaho,\t1,2,,3 4   # comment 5 6", 91, 2, 1, 2},
      {"idaho \t, 5,6", 91, 1, 5, 6},
      {"idaho,", -1, 0, 0, 0},
      {"idaho, 7", -1, 0, 0, 0},
      {"idaho, x1,2", -1, 0, 0, 0},
      {"bike, 1,2", -1, 0, 0, 0},
      {", 1,2", -1, 0, 0, 0},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa, 1,2", -1, 0, 0, 0},
      {"# idaho, 1,2", -1, 0, 0, 0},
      {"idaho, 1,2, 3,4, 5,6, 7,8, 9,10, 11,12, 13,14, 15,16, 17,18, 19,20, 21,22, 23,24, 25,26, 27,28, 29,30, "
       "31,32, 33,34, 35,36",
       91, 16, 1, 2},
  };
  for (const Case& c : cases) {
    // A full init, because the colour table outlives a world reset and entries from the row before
    // would still be counted.
    world_state_init();
    // The tested line ends in a carriage return and line feed, so the reader must not take the
    // carriage return for part of the last number.
    write("QM/data/carcols.dat", std::string("car\n") + c.line + "\r\nend\n");
    load_carcols();
    if (c.model < 0) {
      EXPECT_EQ(g_state.carcols.count, 0) << c.line;
      continue;
    }
    ASSERT_EQ(g_state.carcols.count, 1) << c.line;
    const CarColourEntry& e = g_state.carcols.entries[0];
    EXPECT_EQ(e.model, c.model) << c.line;
    EXPECT_EQ(e.pair_count, c.pairs) << c.line;
    EXPECT_EQ(e.pairs[0][0], c.first1) << c.line;
    EXPECT_EQ(e.pairs[0][1], c.first2) << c.line;
  }
}

TEST_F(Setup, ColourFileSectionsAndLimits) {
  // Lines before "car" are not read; "end" stops the reading.
  write("QM/data/carcols.dat", "col\n1,2,3\nidaho, 1,1\n  CAR  \nidaho, 2,2\nEnd\nstinger, 3,3\n");
  load_carcols();
  ASSERT_EQ(g_state.carcols.count, 1);
  EXPECT_EQ(g_state.carcols.entries[0].pairs[0][0], 2);
  // At most 80 entries; a model may appear more than once.
  std::string text = "car\n";
  // All 90 lines name the same model, which shows that the limit of 80 counts lines and not
  // different models.
  for (int i = 0; i < 90; ++i) text += "bus, " + std::to_string(i) + ",1\n";
  write("QM/data/carcols.dat", text);
  std::string out = load_carcols();
  EXPECT_EQ(g_state.carcols.count, 80);
  EXPECT_EQ(out, "carcols.dat loaded: 80 models\n");
}

TEST_F(Setup, WeaponFileLinesByName) {
  // The colt45 line sets five properties and leaves the rest as they were.
  world_weapon_data_set(2, WEAPON_PROP_SPEED, 9.5);
  std::string out;
  // After the name come fire type, range, fire rate, reload and ammo. The line stops there, so
  // damage and what follows it are not touched.
  ASSERT_TRUE(read_weapons("# comment\n\n   colt45 INSTANT_HIT 30.0 250 1000 17\n", -1, nullptr, &out));
  EXPECT_EQ(out, "WEAPONDAT: Loaded custom weapon data for 1 weapons from w.dat\n");
  EXPECT_EQ(prop(2, WEAPON_PROP_FIRE_TYPE), 1);
  EXPECT_EQ(prop(2, WEAPON_PROP_RANGE), 30);
  EXPECT_EQ(prop(2, WEAPON_PROP_FIRE_RATE), 250);
  EXPECT_EQ(prop(2, WEAPON_PROP_RELOAD), 1000);
  EXPECT_EQ(prop(2, WEAPON_PROP_AMMO), 17);
  EXPECT_EQ(prop(2, WEAPON_PROP_DAMAGE), -12345);  // not set
  EXPECT_EQ(prop(2, WEAPON_PROP_SPEED), 9.5);
  EXPECT_TRUE(g_state.world.weapons.any_set);

  // Reading a line stops at the first field that does not fit, and what was read before it is
  // kept. "2.5" in an integer field gives 2 and leaves ".5", which ends the line there. A number
  // too large for 32 bits becomes 2147483647.
  struct Case {
    const char* line;
    int weapon;
    int property;
    double value;
  } cases[] = {
      {"AK47 melee 1", 5, WEAPON_PROP_FIRE_TYPE, 0},
      {"uzi Projectile", 3, WEAPON_PROP_FIRE_TYPE, 2},
      {"m16 area_effect", 6, WEAPON_PROP_FIRE_TYPE, 3},
      {"shotgun BOGUS 7", 4, WEAPON_PROP_FIRE_TYPE, -12345},  // another word: untouched
      {"shotgun BOGUS 7", 4, WEAPON_PROP_RANGE, 7},
      {"grenade x 1 2 3 4 5 6 7 8 9 10 11 12.5", 11, WEAPON_PROP_OFFSET_Z, 12.5},
      {"grenade x 1 2 3 4 5 6 7 8 9 10 11 12.5", 11, WEAPON_PROP_SPREAD, 9},
      {"helicannon x 1 2.5 3", 13, WEAPON_PROP_FIRE_RATE, 2},    // an integer field
      {"helicannon x 1 2.5 3", 13, WEAPON_PROP_RELOAD, -12345},  // ".5" is not an integer
      {"detonator x 1 99999999999", 12, WEAPON_PROP_FIRE_RATE, 2147483647.0},
      {"flamethrower x 1 junk 3", 9, WEAPON_PROP_RELOAD, -12345},
  };
  for (const Case& c : cases) {
    // Needed because lines add to what is stored; a property left by the row before could pass for
    // one set by this line.
    world_state_reset_world();
    ASSERT_TRUE(read_weapons(std::string(c.line) + "\n", -1, nullptr)) << c.line;
    EXPECT_EQ(prop(c.weapon, c.property), c.value) << c.line;
  }
}

TEST_F(Setup, WeaponFileSkipsAndEnds) {
  // The end marker matches by its beginning and in any case, but lines with a single field are
  // skipped before it is looked for. So a bare ENDWEAPONDATA does not end the reading, while
  // "endweapondata now" does.
  struct Case {
    const char* text;
    bool applied;
    int weapon;  // checked for range 1 when applied
  } cases[] = {
      {"colt45\n", false, 2},                         // a single field
      {"nosuchgun x 5\n", false, 2},                  // unknown name
      {"ENDWEAPONDATA\ncolt45 x 5\n", true, 2},       // one field: skipped, not the end
      {"endweapondata now\ncolt45 x 5\n", false, 2},  // two fields: the end
      {"ENDWEAPONDATAXYZ 1\ncolt45 x 5\n", false, 2},
      {"\x01\x02 colt45 x 5\n", true, 2},
      {"#colt45 x 5\n", false, 2},
      {"", false, 2},
  };
  for (const Case& c : cases) {
    world_state_reset_world();
    std::string out;
    EXPECT_EQ(read_weapons(c.text, -1, nullptr, &out), c.applied) << c.text;
    // A range of 5 can come just from a colt45 line that was applied. An untouched property reads
    // as -12345.
    EXPECT_EQ(prop(c.weapon, WEAPON_PROP_RANGE) == 5, c.applied) << c.text;
    // The summary line is printed when something was applied, and an unsuccessful read stays
    // silent.
    EXPECT_EQ(out.empty(), !c.applied) << c.text;
  }
  EXPECT_FALSE(world_weapon_file_read("missing.dat", -1, nullptr));
}

TEST_F(Setup, WeaponFileForOneTarget) {
  const char* text = "first x 1\nmygun x 2\nother x 3\n";
  // With a filter: the first line applies until the named line does.
  ASSERT_TRUE(read_weapons(text, 40, "mygun"));
  EXPECT_EQ(prop(40, WEAPON_PROP_RANGE), 2);
  world_state_reset_world();
  ASSERT_TRUE(read_weapons(text, 40, "absent"));
  // No line matches the filter, so the values of the first line stay as a fallback.
  EXPECT_EQ(prop(40, WEAPON_PROP_RANGE), 1);
  // Without a filter: only the first line.
  world_state_reset_world();
  std::string out;
  ASSERT_TRUE(read_weapons(text, 41, "", &out));
  EXPECT_EQ(prop(41, WEAPON_PROP_RANGE), 1);
  EXPECT_EQ(out, "WEAPONDAT: Loaded custom weapon data for 1 weapons from w.dat\n");
  // Ids above 65 are not stored, but the line still counts.
  world_state_reset_world();
  // The return value tells that a line was read, not that it was stored: for id 70 the result is
  // true while the weapon table stays empty.
  EXPECT_TRUE(read_weapons(text, 70, nullptr));
  EXPECT_FALSE(g_state.world.weapons.any_set);
}

TEST_F(Setup, WeaponNamesIncludeCustomOnes) {
  EXPECT_EQ(world_weapon_id_by_name("RocketLauncher"), 8);
  EXPECT_EQ(world_weapon_id_by_name("minigun"), -1);
  // The lookup is asked for names that are not built in. It is set for the whole program, so the
  // test takes it out again at the end.
  world_weapon_set_custom_name_lookup([](const char* name) { return std::string(name) == "minigun" ? 42 : -1; });
  EXPECT_EQ(world_weapon_id_by_name("minigun"), 42);
  // The file reader uses the same name search, so a custom name works on a weapon line as well.
  ASSERT_TRUE(read_weapons("minigun x 3\n", -1, nullptr));
  EXPECT_EQ(prop(42, WEAPON_PROP_RANGE), 3);
  world_weapon_set_custom_name_lookup(nullptr);
}

TEST_F(Setup, StockVehicleNames) {
  struct Case {
    const char* name;
    // Names are compared without regard to case, and a name that is not in the stock list gives
    // -1.
    int32_t model;
  } cases[] = {{"landstal", 90}, {"GHOST", 150}, {"coach", 127}, {"bus", 121}, {"toyz", 149}, {"train", -1}, {"", -1}};
  for (const Case& c : cases) EXPECT_EQ(world_vehicle_model_by_stock_name(c.name), c.model) << c.name;
}

TEST_F(Setup, ColourFileGoesIntoAnExistingFolderOfAnyLetterCase) {
  write("qm/Data/readme.txt", "x");
  std::string out = load_carcols();
  EXPECT_TRUE(has(out, "(embedded defaults)")) << out;
  // The file has to go into the folder that is already there. A second folder named QM beside it
  // would split the setup files on a file system that tells the cases apart.
  EXPECT_TRUE(exists("qm/Data/carcols.dat"));
  EXPECT_FALSE(exists("QM"));
  EXPECT_TRUE(has(out, "carcols.dat loaded: 54 models\n")) << out;
}

TEST_F(Setup, ReloadReadsTheContentFileButKeepsTheColourTable) {
  write("QM/data/carcols.dat", "car\nidaho, 1,2\nend\n");
  write("QM/content.xml", "<class/>\n<spawnscreen/>\n");
  testing::internal::CaptureStdout();
  world_setup_load();
  testing::internal::GetCapturedStdout();
  // Loads the colours directly, because world_setup_load does not read them again once that has
  // been done, perhaps by an earlier test in the same run.
  world_carcols_load();  // whatever an earlier test left, this folder's file
  ASSERT_EQ(g_state.carcols.count, 1);
  // The reload: the world is wiped and read again; the colour file is not,
  // even when it has changed since.
  write("QM/data/carcols.dat", "car\nidaho, 1,2\nstinger, 3,4\nend\n");
  write("QM/content.xml", "<class/>\n<spawnscreen/>\n<object model=\"5\"/>\n");
  // The reload wipes the pools first, as the content file adds to the tables and the class and
  // spawn screen would otherwise be counted twice.
  world_state_reset_world();
  testing::internal::CaptureStdout();
  world_setup_load();
  std::string out = testing::internal::GetCapturedStdout();
  // No "carcols.dat loaded" line appears here, which shows that the colour file was not read.
  EXPECT_EQ(out, "Classes: 1\nSpawnscreens: 1\nVehicles: 0\nObjects: 1\nPickups: 0\n");
  // Still the one entry from the first load, although the file on disk now has two.
  EXPECT_EQ(g_state.carcols.count, 1);
  EXPECT_EQ(g_state.world.object_count, 1);
}
