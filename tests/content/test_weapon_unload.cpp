// Custom weapons leave no trace when their folder goes: the weapon data rows
// they owned or filled are as before, the weapon list and the weapon table
// entries a joining client gets are those of before the folder, and their
// WEP_ globals are gone or hold their old value again. In-process, through
// the script host's own load, unload and reload.
#include <gtest/gtest.h>

#include <squirrel.h>

#include <cstring>
#include <string>
#include <vector>

#include "../script/script_test_util.h"
#include "rw_generate.h"
#include "content/content_catalogue.h"
#include "content/content_custom.h"
#include "content/content_weapons.h"
#include "script/script_folders.h"
#include "script/script_hooks.h"
#include "script/script_host.h"
#include "script/script_vm.h"
#include "session/net_join_world.h"
#include "session/net_messages.h"
#include "test_world_msgs_capture.h"
#include "content/content_delivery.h"
#include "world/world_setup.h"

namespace {

// What a joining client is sent of the weapons, in order: the weapon list
// (223) and the weapon table entries (130), as the welcome sends them.
std::vector<CapturedMessage> joiner_weapon_messages() {
  SendCapture capture;
  content_weapon_list_send(0);
  net_join_world_send_weapons(0);
  return capture.messages;
}

size_t count_id(const std::vector<CapturedMessage>& messages, uint8_t id) {
  size_t n = 0;
  for (const CapturedMessage& m : messages) n += m.id == id;
  return n;
}

bool same_messages(const std::vector<CapturedMessage>& a, const std::vector<CapturedMessage>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].id != b[i].id || a[i].payload != b[i].payload) return false;
  return true;
}

bool row_empty(int weapon) {
  double v;
  for (int p = 0; p < WEAPON_DATA_PROPERTIES; ++p)
    if (world_weapon_data_get(weapon, p, &v)) return false;
  return true;
}

double cell(int weapon, int property) {
  double v = -12345;
  world_weapon_data_get(weapon, property, &v);
  return v;
}

class WeaponUnload : public ScriptHostTest {
 protected:
  void SetUp() override {
    ScriptHostTest::SetUp();
    content_custom_models_clear();
    // A stock weapon the server's own weapon file changes, read as start-up
    // reads it: before any folder.
    write("QM/data/weapon.dat",
          "sniperrifle INSTANT_HIT 100.0 500 1500 5\n"
          "Harpoon INSTANT_HIT 1.0 1 1 1\n");
    capture();
    world_weapons_load();
    finish();
    write("Scripts/guns/harpoon.dat", "Harpoon PROJECTILE 30.0 250 1000 17\n");
    write("Scripts/guns/sniper.dat", "sniperrifle INSTANT_HIT 999.0 9 9 9\n");
    write("Scripts/guns/shot.wav", "RIFF");
    write("Scripts/guns/Script.xml",
          "<meta>\n"
          "  <weapon id=\"13\" name=\"Harpoon\" data=\"harpoon.dat\" shot_sound=\"shot.wav\" />\n"
          "  <weapon id=\"7\" data=\"sniper.dat\" />\n"
          "  <weapon id=\"2\" />\n"
          "  <weapon id=\"14\" name=\"colt45\" />\n"
          "  <script file=\"main.nut\" />\n"
          "</meta>\n");
    write("Scripts/guns/main.nut", "gunsLoaded <- WEP_HARPOON;\n");
  }
  void TearDown() override {
    content_custom_models_clear();
    ScriptHostTest::TearDown();
  }
  bool load() {
    capture();
    bool ok = script_folder_load("guns");
    finish();
    return ok;
  }
  bool unload() {
    capture();
    bool ok = script_folder_unload("guns");
    finish();
    return ok;
  }
  // The integer in a root slot; "absent" when the slot is missing.
  std::string global(const char* name) {
    return run(std::string("local r = getroottable(); print(r.rawin(\"") + name + "\") ? r[\"" + name +
               "\"] : \"absent\");");
  }
};

TEST_F(WeaponUnload, UnloadPutsTheTableTheListAndTheGlobalsBack) {
  const std::vector<CapturedMessage> before = joiner_weapon_messages();
  EXPECT_EQ(count_id(before, ID_WEAPON_LIST), 0u);
  EXPECT_EQ(count_id(before, ID_WEAPON_ENTRY), 5u);  // the sniper rifle's line
  EXPECT_TRUE(row_empty(14)) << "the weapon file's Harpoon line names no weapon at start-up";

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(load());
    // Loaded: the harpoon's own row (index 14), the sniper's row from the
    // folder's file, the new globals.
    EXPECT_EQ(cell(14, WEAPON_PROP_FIRE_TYPE), 2.0);
    EXPECT_EQ(cell(14, WEAPON_PROP_AMMO), 17.0);
    EXPECT_EQ(cell(7, WEAPON_PROP_RANGE), 999.0);
    EXPECT_EQ(global("WEP_HARPOON"), "13\n");
    EXPECT_EQ(global("WEP_COLT45"), "14\n");
    EXPECT_EQ(global("gunsLoaded"), "13\n");
    // A script changes the harpoon and the renamed weapon while they exist.
    run("SetWeaponData(14, 9, 0.5); SetWeaponData(15, 5, 3.0);");
    const std::vector<CapturedMessage> loaded = joiner_weapon_messages();
    ASSERT_FALSE(loaded.empty());
    EXPECT_EQ(loaded[0].id, ID_WEAPON_LIST);
    EXPECT_EQ(loaded[0].payload[0], 4);  // four weapons
    EXPECT_EQ(count_id(loaded, ID_WEAPON_ENTRY), 5u + 7u);

    ASSERT_TRUE(unload());
    EXPECT_TRUE(row_empty(14));
    EXPECT_TRUE(row_empty(15));
    EXPECT_EQ(cell(7, WEAPON_PROP_RANGE), 100.0);
    EXPECT_EQ(cell(7, WEAPON_PROP_AMMO), 5.0);
    EXPECT_EQ(global("WEP_HARPOON"), "absent\n");
    EXPECT_EQ(global("WEP_COLT45"), "2\n") << "the stock constant is back";
    EXPECT_EQ(global("gunsLoaded"), "absent\n");
    EXPECT_EQ(world_weapon_id_by_name("harpoon"), -1);
    EXPECT_EQ(content_file_find_name("wpn13_shot.wav"), nullptr);
    for (int i = 0; i < CUSTOM_WEAPONS_MAX; ++i) EXPECT_EQ(content_custom_weapon_at(i), nullptr) << i;
    // A client joining now is told exactly what one was told before.
    EXPECT_TRUE(same_messages(joiner_weapon_messages(), before));
  }
}

// A stock weapon replaced without a data file: its row was never the
// folder's, so what scripts gave it while the folder was loaded stays.
TEST_F(WeaponUnload, AReplacementWithoutDataLeavesTheStockRowAlone) {
  ASSERT_TRUE(load());
  run("SetWeaponData(2, 5, 33.0);");
  ASSERT_TRUE(unload());
  EXPECT_EQ(cell(2, WEAPON_PROP_DAMAGE), 33.0);
}

// A global a script has given another value since is the script's now.
TEST_F(WeaponUnload, ARewrittenGlobalStays) {
  ASSERT_TRUE(load());
  run("WEP_HARPOON = \"mine\";");
  ASSERT_TRUE(unload());
  EXPECT_EQ(global("WEP_HARPOON"), "mine\n");
}

// A reload without the folder: the weapon file read again does not find the
// weapons of the scripts that are gone, and nothing of them is sent.
TEST_F(WeaponUnload, ReloadWithoutTheFolderLeavesNoData) {
  content_list({"guns"});
  capture();
  script_folders_load_all();
  finish();
  EXPECT_EQ(cell(14, WEAPON_PROP_AMMO), 17.0);
  content_list({});
  capture();
  script_reload_run();
  finish();
  EXPECT_TRUE(row_empty(14));
  EXPECT_EQ(cell(7, WEAPON_PROP_RANGE), 100.0);
  EXPECT_EQ(global("WEP_HARPOON"), "absent\n");
  std::vector<CapturedMessage> joiner = joiner_weapon_messages();
  EXPECT_EQ(count_id(joiner, ID_WEAPON_LIST), 0u);
  EXPECT_EQ(count_id(joiner, ID_WEAPON_ENTRY), 5u);

  // And with the folder listed again, a reload brings its weapons back.
  content_list({"guns"});
  capture();
  script_reload_run();
  finish();
  EXPECT_EQ(cell(14, WEAPON_PROP_AMMO), 17.0);
  EXPECT_EQ(cell(14, WEAPON_PROP_RANGE), 30.0) << "the folder's line, not the server file's";
  EXPECT_EQ(global("WEP_HARPOON"), "13\n");
}

}  // namespace

// A folder may declare more custom models than fit a small id list: every
// one of them goes when the folder unloads, so that loading it again finds
// its ids free.
class ManyModelsUnload : public ScriptHostTest {
 protected:
  void SetUp() override {
    ScriptHostTest::SetUp();
    content_custom_models_clear();
    RwgModel model;
    model.stamp = RWG_STAMP_III;
    RwgBytes dff = rwg_model(model), txd = rwg_txd(RWG_STAMP_TXD_III, 0, {});
    write("Scripts/map/m.dff", std::string(dff.begin(), dff.end()));
    write("Scripts/map/m.txd", std::string(txd.begin(), txd.end()));
    std::string manifest = "<meta>\n";
    for (int id = 1; id <= MODELS; ++id)
      manifest += "<object id=\"" + std::to_string(id) + "\" dff=\"m.dff\" txd=\"m.txd\" />\n";
    write("Scripts/map/Script.xml", manifest + "</meta>\n");
  }
  void TearDown() override {
    content_custom_models_clear();
    ScriptHostTest::TearDown();
  }
  static constexpr int MODELS = 1500;
};

TEST_F(ManyModelsUnload, EveryModelGoesWithItsFolder) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    capture();
    ASSERT_TRUE(script_folder_load("map"));
    finish();
    EXPECT_EQ(content_custom_model_count(), MODELS);
    capture();
    ASSERT_TRUE(script_folder_unload("map"));
    finish();
    EXPECT_EQ(content_custom_model_count(), 0);
  }
}
