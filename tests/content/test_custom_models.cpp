// Custom vehicles, skins and objects from the manifest lines of script
// folders, over generated model files.
#include <gtest/gtest.h>

#include <string>

#include "content/content_custom.h"
#include "content_test_util.h"
#include "rw_generate.h"
#include "script/script_hooks.h"
#include "content/content_weapons.h"
#include "script/script_vm.h"
#include "world/world_setup.h"
#include "world/world_state.h"

namespace {

// Each test writes model files, then calls pass() with manifest lines and checks both the captured
// log and the model table. That table is shared by the whole process and keeps its models from one
// pass to the next within a test, which the duplicate and shared-key tests rely on. It is cleared
// on both sides of each test so nothing leaks into the next.
class CustomModelTest : public ContentFolderTest {
 protected:
  void SetUp() override {
    ContentFolderTest::SetUp();
    content_custom_models_clear();
  }
  void TearDown() override {
    content_custom_models_clear();
    ContentFolderTest::TearDown();
  }
  static void write_bytes(const std::string& path, const RwgBytes& b) { write(path, std::string(b.begin(), b.end())); }
  // Runs the first pass over a folder whose Script.xml holds these lines.
  static std::string pass(const std::string& folder, const std::string& manifest, std::vector<int32_t>* keys = nullptr) {
    // A second pass over the same folder replaces its manifest, but models registered by the
    // earlier pass stay in the table.
    write("Scripts/" + folder + "/Script.xml", "<meta>\n" + manifest + "</meta>\n");
    return output_of([&] {
      // Room for 64 model keys and 8 weapon ids, with the sizes handed to the call; the counts say
      // how much was filled in.
      int32_t k[64], w[8];
      size_t kc = 0, wc = 0;
      content_folder_first_pass(folder.c_str(), k, 64, &kc, w, 8, &wc);
      // The totals line, such as "1 custom object(s) loaded", has to be printed inside the capture
      // for tests to find it in the result.
      content_custom_objects_report();
      if (keys) keys->assign(k, k + kc);
    });
  }
  static std::string file_text(const CustomModel* m, const char* name) {
    for (int i = 0; m && i < m->file_count; ++i)
      if (std::string(m->files[i].name) == name && m->files[i].data)
        return std::string(m->files[i].data->begin(), m->files[i].data->end());
    return "<none>";
  }
};

// With the old stamp the file passes through unchanged; the conversion test builds its bike
// without setting this stamp and expects RWCONV lines.
RwgBytes old_model() {
  RwgModel m;
  m.stamp = RWG_STAMP_III;
  return rwg_model(m);
}

TEST_F(CustomModelTest, VehicleWithHandlingDirectives) {
  write_bytes("Scripts/cars/models/Rocket.DFF", old_model());
  write_bytes("Scripts/cars/models/rocket.txd", rwg_txd(RWG_STAMP_TXD_III, 0, {}));
  write("Scripts/cars/rocket.han", "extra line\n");
  std::vector<int32_t> keys;
  // The paths differ from the disk on purpose: a backslash in the dff path, and MODELS where the
  // folder is called models. Both must still be found.
  std::string out = pass("cars",
                         "<vehicle model=\"4500\" dff=\"models\\Rocket.DFF\" txd=\"MODELS/rocket.txd\" base=\"90\" "
                         "wheel=\"3\" class=\"2\" han=\"rocket.han\" />\n",
                         &keys);
  EXPECT_NE(out.find("CUSTOM VEH: id 4500 (rocket) \"Rocket\" - 3 file(s)"), std::string::npos) << out;
  EXPECT_EQ(keys, std::vector<int32_t>{4500});
  const CustomModel* m = content_custom_model_find(4500, CUSTOM_VEHICLE);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->files[0].name, "Rocket.DFF");
  EXPECT_STREQ(m->files[1].name, "rocket.txd");
  // Each attribute becomes one directive: base gives "!base 90", wheel gives "!wheel 3 0.8" and
  // class gives "!traffic 2 10". The text of the han file follows after them.
  EXPECT_EQ(file_text(m, "handling.cfg"), "!base 90\n!wheel 3 0.8\n!traffic 2 10\nextra line\n");
  EXPECT_TRUE(world_vehicle_model_valid(4500));
  EXPECT_FALSE(world_vehicle_model_valid(4501));
  EXPECT_EQ(content_custom_model_index_by_key(4500), 0);
  // Keys that no model can have, too large or negative, must give -1 rather than an index.
  EXPECT_EQ(content_custom_model_index_by_key(65536), -1);
  EXPECT_EQ(content_custom_model_index_by_key(-1), -1);
}

TEST_F(CustomModelTest, VehicleAndObjectSharingAnIdTravelUnderTwoKeys) {
  write_bytes("Scripts/a/car.dff", old_model());
  write_bytes("Scripts/b/thing.dff", old_model());
  write_bytes("Scripts/b/thing.txd", rwg_txd(RWG_STAMP_TXD_III, 0, {}));
  std::vector<int32_t> a, b;
  pass("a", "<vehicle model=\"4500\" dff=\"car.dff\" name=\"A very long display name indeed\" />\n", &a);
  // The object reuses id 4500 from folder a, which is allowed because the kinds differ, but two
  // models cannot share one key on the wire. timeon 25 is expected as 1 in the descriptor, while
  // timeoff 6 stays 6.
  std::string out = pass("b", "<object id=\"4500\" dff=\"thing.dff\" txd=\"thing.txd\" timeon=\"25\" timeoff=\"6\" />\n", &b);
  EXPECT_NE(out.find("CUSTOM: model id 4500 is used by a vehicle and an object - the second one travels as key 30000"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("CUSTOM OBJECT: 1 custom object(s) loaded\n"), std::string::npos) << out;
  EXPECT_EQ(a, std::vector<int32_t>{4500});
  EXPECT_EQ(b, std::vector<int32_t>{30000});
  // The lookup goes by id and kind, so 4500 finds either model. The display name is cut to 23
  // characters.
  EXPECT_STREQ(content_custom_model_find(4500, CUSTOM_VEHICLE)->descriptor, "A very long display nam");
  EXPECT_STREQ(content_custom_model_find(4500, CUSTOM_OBJECT)->descriptor, "OBJ;n;299;0;1;6");
  EXPECT_EQ(content_custom_model_index_by_key(30000), 1);
}

TEST_F(CustomModelTest, RefusedLines) {
  write_bytes("Scripts/f/m.dff", old_model());
  write_bytes("Scripts/f/m.txd", rwg_txd(RWG_STAMP_TXD_III, 0, {}));
  const struct {
    const char* line;
    const char* message;
  } cases[] = {
      {"<vehicle model=\"3999\" dff=\"m.dff\" />", "CUSTOM VEH: model=3999 out of range (4000-5499), skipped"},
      {"<vehicle model=\"4000\" dff=\"gone.dff\" />", "CUSTOM VEH: could not open Scripts/f/gone.dff"},
      {"<skin id=\"300\" dff=\"m.dff\" txd=\"m.txd\" />", "CUSTOM SKIN: id=300 out of range (200-299), skipped"},
      {"<skin id=\"201\" dff=\"m.dff\" />", "CUSTOM SKIN: id=201 has no txd, skipped"},
      {"<skin id=\"202\" dff=\"m.dff\" txd=\"no.txd\" />", "CUSTOM SKIN: id 202 skipped (dff/txd missing or unreadable)"},
      {"<object id=\"27000\" dff=\"m.dff\" txd=\"m.txd\" />", "CUSTOM OBJECT: id=27000 out of range (1-26999), skipped"},
      {"<object id=\"5\" dff=\"m.dff\" txd=\"m.txd\" col=\"x.col\" />",
       "CUSTOM OBJECT: id 5 skipped (dff/txd/col missing or unreadable)"},
  };
  // The table is not cleared between cases, so the count of 0 after the loop shows that no refused
  // line left a model behind.
  for (const auto& c : cases) {
    std::string out = pass("f", std::string(c.line) + "\n");
    EXPECT_NE(out.find(c.message), std::string::npos) << c.line << "\n" << out;
  }
  EXPECT_EQ(content_custom_model_count(), 0);
  // This skin is accepted and stays in the table, so that the same id in a later pass is refused
  // as a duplicate.
  pass("f", "<skin id=\"210\" dff=\"m.dff\" txd=\"m.txd\" />\n");
  std::string out = pass("f", "<vehicle model=\"210\" dff=\"m.dff\" /><vehicle model=\"4001\" dff=\"m.dff\" />\n");
  EXPECT_NE(out.find("CUSTOM VEH: model=210 out of range"), std::string::npos) << out;
  out = pass("f", "<skin id=\"210\" dff=\"m.dff\" txd=\"m.txd\" />\n");
  EXPECT_NE(out.find("CUSTOM SKIN: id 210 defined twice, skipped"), std::string::npos) << out;
  out = pass("f", "<object id=\"7\" dff=\"m.dff\" txd=\"m.txd\" />\n<object id=\"7\" dff=\"m.dff\" txd=\"m.txd\" />\n");
  EXPECT_NE(out.find("CUSTOM OBJECT: id 7 is already used by another custom map object, skipped"), std::string::npos);
  // The totals cover one pass only: the two objects refused in the loop above are not in the
  // skipped count.
  EXPECT_NE(out.find("CUSTOM OBJECT: 1 custom object(s) loaded, 1 skipped (see the errors above)"), std::string::npos)
      << out;
}

TEST_F(CustomModelTest, NewerFilesAreConvertedAndBikeWheelsMoved) {
  RwgModel bike;
  const float id3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // The last number of each frame is its parent's index: the dummy hangs from the root and the
  // wheel from the dummy. That is the nesting the bike fix has to undo.
  RwgFrame root{"bike", {}, {0, 0, 0}, -1}, dummy{"wheel_rear_dummy", {}, {0, 1, 0}, 0},
      wheel{"wheel_rear", {}, {0, 1, 0}, 1};
  // Rotations start empty and must be filled before the frames are copied into the model on the
  // next line.
  for (RwgFrame* f : {&root, &dummy, &wheel}) std::copy(id3, id3 + 9, f->rotation);
  bike.frames = {root, dummy, wheel};
  write_bytes("Scripts/m/bmx.dff", rwg_model(bike));
  RwgCol col;
  col.vertices = {128, 0, 0};
  col.faces.push_back({0, 0, 0, 1, 0});
  write_bytes("Scripts/m/bmx.col", rwg_col_record(col));
  std::string out = pass("m", "<vehicle model=\"4100\" dff=\"bmx.dff\" col=\"bmx.col\" bike=\"1\" />\n");
  EXPECT_NE(out.find("RWCONV: bmx.dff converted to the GTA III format"), std::string::npos) << out;
  EXPECT_NE(out.find("RWCONV: bmx.col converted to the GTA III format"), std::string::npos) << out;
  EXPECT_NE(out.find("BIKE: bmx.dff: 1 wheel frame(s) moved out from under the wheel dummies"), std::string::npos)
      << out;
  const CustomModel* m = content_custom_model_find(4100, CUSTOM_VEHICLE);
  ASSERT_NE(m, nullptr);
  // Only the dff and the col: without a txd or any handling attribute, no further file is added.
  ASSERT_EQ(m->file_count, 2);
  EXPECT_EQ(m->files[1].data->at(3), 'L');  // "COLL"
}

// Two folders name the same texture file: it is loaded once, and unloading
// one folder leaves the other's bytes alive.
TEST_F(CustomModelTest, SharedFileSurvivesUnloadingOneFolder) {
  write_bytes("Scripts/shared.txd", rwg_txd(RWG_STAMP_TXD_III, 0, {}));
  write_bytes("Scripts/a/a.dff", old_model());
  write_bytes("Scripts/b/b.dff", old_model());
  std::vector<int32_t> a, b;
  pass("a", "<skin id=\"250\" dff=\"a.dff\" txd=\"../shared.txd\" />\n", &a);
  pass("b", "<skin id=\"251\" dff=\"b.dff\" txd=\"../shared.txd\" />\n", &b);
  const CustomModel* sa = content_custom_model_find(250, CUSTOM_SKIN);
  const CustomModel* sb = content_custom_model_find(251, CUSTOM_SKIN);
  ASSERT_TRUE(sa && sb);
  // The same pointer, not just equal bytes, shows that the file was loaded once. Only the first
  // model is marked as the one that loaded it.
  EXPECT_EQ(sa->files[1].data.get(), sb->files[1].data.get());
  EXPECT_TRUE(sa->files[1].loaded_by_this_model);
  EXPECT_FALSE(sb->files[1].loaded_by_this_model);
  ContentBytes in_flight = sa->files[1].data;  // a send still using the bytes
  content_custom_vehicles_remove(a.data(), a.size());
  ASSERT_EQ(content_custom_model_count(), 1);
  // Looked up again after the removal, so the check does not rely on the table entry staying where
  // it was.
  sb = content_custom_model_find(251, CUSTOM_SKIN);
  ASSERT_NE(sb, nullptr);
  // The bytes were loaded for folder a, which is gone by now; folder b's reference alone keeps
  // them.
  EXPECT_EQ(*sb->files[1].data, rwg_txd(RWG_STAMP_TXD_III, 0, {}));
  content_custom_vehicles_remove(b.data(), b.size());
  EXPECT_EQ(content_custom_model_count(), 0);
  // No model is left in the table, yet the copied handle still owns the bytes, so a send that has
  // begun can finish.
  EXPECT_EQ(*in_flight, rwg_txd(RWG_STAMP_TXD_III, 0, {}));
  // The keys are free again.
  pass("a", "<skin id=\"250\" dff=\"a.dff\" txd=\"../shared.txd\" />\n", &a);
  EXPECT_EQ(a, std::vector<int32_t>{250});
}

}  // namespace

namespace {

// Reads an integer from the script's root table. sq_get replaces the key with the value on success
// and leaves only the table on failure, so the stack is put back to its old height in both cases.
// A missing name gives false.
bool root_integer(HSQUIRRELVM v, const char* name, SQInteger* out) {
  SQInteger top = sq_gettop(v);
  sq_pushroottable(v);
  sq_pushstring(v, name, -1);
  bool ok = SQ_SUCCEEDED(sq_get(v, -2)) && SQ_SUCCEEDED(sq_getinteger(v, -1, out));
  sq_settop(v, top);
  return ok;
}

TEST_F(CustomModelTest, WeaponLines) {
  // The VM has to run before the pass, because reading the weapon lines also puts WEP_ constants
  // into its root table.
  ASSERT_TRUE(script_vm_start());
  write("Scripts/w/sfx/shot.wav", "RIFFshot");
  write("Scripts/w/reload.ogg", "OggSreload");
  write_bytes("Scripts/w/gun.dff", old_model());
  write_bytes("Scripts/w/gun.txd", rwg_txd(RWG_STAMP_TXD_III, 0, {}));
  std::vector<int32_t> keys;
  // Weapon 13 names no shot_sound; its shot.wav is picked up from sounds_folder. Without name and
  // slot it becomes CUSTOM1 in slot 5. "Laser gun!" must turn into a usable identifier, so the
  // space and the exclamation mark become underscores.
  std::string out = pass("w",
                         "<weapon name=\"x\" />\n"
                         "<weapon id=\"12\" />\n"
                         "<weapon id=\"13\" sounds_folder=\"sfx\" reload_sound=\"reload.ogg\" hud_icon_texture=\"i.png\" "
                         "pickupcolor=\"300, -5, 10\" />\n"
                         "<weapon id=\"13\" />\n"
                         "<weapon id=\"20\" name=\"Laser gun!\" slot=\"9\" model=\"1500\" dff=\"gun.dff\" txd=\"gun.txd\" "
                         "pickupcolor=\"1 2\" />\n"
                         "<weapon id=\"21\" slot=\"12\" />\n"
                         "<weapon id=\"3\" reload_sound=\"../x.wav\" />\n",
                         &keys);
  const char* expected[] = {
      "CUSTOM WEAPON: tag without id, skipped\n",
      "CUSTOM WEAPON: id 12 is not usable (1..11 replaces a stock weapon, 13..64 are new weapons, 12 is the "
      "detonator), skipped\n",
      "CUSTOM WEAPON: id 13: icon file sfx/i.png not found\n",
      "CUSTOM WEAPON: id 13 (CUSTOM1) model=0 shot data=-\n",
      "CUSTOM WEAPON: id 13 rides in slot 5 on PC\n",
      "CUSTOM WEAPON: id 13 is declared twice, the second tag is skipped\n",
      "CUSTOM WEAPON: id 20 rides in slot 9 which has special handling in the game",
      "CUSTOM WEAPON: id 20: pickupcolor must be \"r,g,b\", ignored\n",
      "CUSTOM WEAPON: id 20 (Laser_gun_) model=1500 data=-\n",
      "CUSTOM WEAPON: id 21: slot 12 is not usable (1..11), skipped\n",
      "CUSTOM WEAPON: id 3 () [replaces the stock weapon] model=0 data=-\n",
  };
  // Looks for each line anywhere in the output; their order is not checked.
  for (const char* e : expected) EXPECT_NE(out.find(e), std::string::npos) << e << "\n" << out;
  // sounds_folder prefixes a bare name; reload.ogg sits beside Script.xml, not in sfx/.
  EXPECT_NE(out.find("reload file sfx/reload.ogg not found"), std::string::npos) << out;
  // A weapon sound is registered under a name made of the weapon id and its use, not under its
  // file name, so shot.wav of weapon 13 becomes wpn13_shot.wav.
  EXPECT_NE(content_file_find_name("wpn13_shot.wav"), nullptr);
  EXPECT_EQ(content_file_find_name("wpn13_reload.ogg"), nullptr);
  const CustomWeapon* w13 = nullptr;
  for (int i = 0; i < CUSTOM_WEAPONS_MAX; ++i)
    if (content_custom_weapon_at(i) && content_custom_weapon_at(i)->id == 13) w13 = content_custom_weapon_at(i);
  ASSERT_NE(w13, nullptr);
  // "300, -5, 10" is clamped to 255, 0, 10, and the spaces after the commas are accepted. Weapon
  // 20's "1 2" has no commas and is ignored.
  EXPECT_EQ(w13->rgb[0], 255);
  EXPECT_EQ(w13->rgb[1], 0);
  EXPECT_EQ(w13->rgb[2], 10);
  EXPECT_STREQ(w13->shot_sound, "wpn13_shot.wav");
  SQInteger value = 0;
  EXPECT_TRUE(root_integer(script_vm(), "WEP_CUSTOM1", &value));
  EXPECT_EQ(value, 13);
  // The constant is the cleaned name in capitals, and its value is the weapon id. The lookup by
  // name below gives 21 for the same weapon, since the data index is one above the id here.
  EXPECT_TRUE(root_integer(script_vm(), "WEP_LASER_GUN_", &value));
  EXPECT_EQ(value, 20);
  EXPECT_EQ(world_weapon_id_by_name("laser_gun_"), 21);  // its weapon data index
  ASSERT_NE(content_custom_model_find(1500, CUSTOM_OBJECT), nullptr);
  // Weapon 20 brings its own dff and txd, so its model 1500 is registered as a custom object and
  // its key is reported with the folder's.
  EXPECT_EQ(keys, std::vector<int32_t>{1500});
  int32_t ids[] = {13};
  // Removing the weapon must also take its sound out of the content files, or the name would stay
  // taken after the folder is unloaded.
  content_custom_weapons_remove(ids, 1);
  EXPECT_EQ(content_file_find_name("wpn13_shot.wav"), nullptr);
  script_vm_close();
}

}  // namespace
