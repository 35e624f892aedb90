// The world setup files as the real server reads them at start-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "test_server.h"
#include "testclient/join_client.h"

namespace {

constexpr uint8_t MSG_WEAPON_ENTRY = 130;
// One byte, one byte and four bytes with no padding between them. The size is asserted before
// decoding, because the decoder reads fixed offsets without looking at the length.
constexpr size_t WEAPON_ENTRY_SIZE = 6;  // u8 weapon, u8 property, f32 value

// Searches everything printed so far, so a match tells that a line appeared but not when. Order is
// tested separately by comparing positions.
bool has(const TestServer& server, const std::string& text) { return server.output().find(text) != std::string::npos; }

using WeaponEntry = std::tuple<int, int, float>;

// The payload must hold at least six bytes. The float starts at offset 2, where a direct float
// read could be misaligned, so its bytes are copied; they are taken in the host's own byte order.
WeaponEntry weapon_entry_decode(const std::vector<uint8_t>& payload) {
  float value = 0;
  memcpy(&value, payload.data() + 2, sizeof value);
  return {payload[0], payload[1], value};
}

}  // namespace

// One start with every kind of content entry, in quoted and unquoted form, but without a
// spawnscreen, so a single run shows parsing, one default being added and the loading order.
TEST(WorldSetupServer, ContentColourAndWeaponFilesAtStart) {
  TestServer server;
  server.write_conf();
  server.write_file("QM/content.xml",
                    "<?xml version=\"1.0\"?>\n"
                    "<content>\n"
                    "  <colour r=\"255\" g=\"0\" b=\"0\"/>\n"
                    "  <class team=\"0\" skin=\"1\" x=\"1\" y=\"2\" z=\"3\" angle=\"0\" colour=\"0\"/>\n"
                    "  <class team=1 skin=2 x=4 y=5 z=6 angle=90 colour=0/>\n"
                    "  <vehicle model=\"90\" x=\"1\" y=\"2\" z=\"3\" angle=\"90\" col1=\"-1\" col2=\"-1\"/>\n"
                    "  <vehicle model=\"91\" x=\"10\" y=\"2\" z=\"3\" angle=\"90\" col1=\"1\" col2=\"1\"/>\n"
                    "  <object model=\"1000\" x=\"5\" y=\"6\" z=\"7\" anglez=\"45\"/>\n"
                    "  <pickup model=\"400\" x=\"9\" y=\"8\" z=\"7\"/>\n"
                    "</content>\n");
  server.write_file("QM/data/weapon.dat", "# overrides\ncolt45 INSTANT_HIT 30.0 250 1000 17\nENDWEAPONDATA x\n");
  ASSERT_TRUE(server.start());
  // The checks below read the output at once without waiting, so this wait is what gives the
  // set-up lines time to appear.
  ASSERT_TRUE(server.wait_for("listening on UDP port")) << server.output();
  // The test wrote no carcols.dat in either folder, which leaves the embedded defaults as the
  // source.
  EXPECT_TRUE(has(server, "provisioned QM/data/carcols.dat (embedded defaults)")) << server.output();
  EXPECT_TRUE(has(server, "carcols.dat loaded: 54 models")) << server.output();
  // Vehicle 0 has -1 for both colours and gets random ones. Vehicle 1 names colours 1 and 1, so no
  // such line may appear for it.
  EXPECT_TRUE(has(server, "Vehicle[0] model=90 random colours -> ")) << server.output();
  EXPECT_FALSE(has(server, "Vehicle[1]")) << server.output();
  EXPECT_TRUE(has(server, "No Spawnscreens have been detected. Adding a default spawnscreen")) << server.output();
  EXPECT_FALSE(has(server, "No classes have been detected")) << server.output();
  // The count of two classes includes the one with unquoted attributes, and the single spawnscreen
  // is the default, since the file gives none.
  for (const char* line : {"Classes: 2", "Spawnscreens: 1", "Vehicles: 2", "Objects: 1", "Pickups: 1"})
    EXPECT_TRUE(has(server, line)) << line << "\n" << server.output();
  EXPECT_TRUE(has(server, "Loaded custom weapon data for 1 weapons from QM/data/weapon.dat")) << server.output();
  EXPECT_TRUE(server.file_exists("QM/data/carcols.dat"));
  // The colour file comes before the content file, the weapon data after it.
  std::string out = server.output();
  // A text that is not found gives npos, the largest position, so a missing left side fails here.
  // A missing right side would pass, but both right-hand texts were already checked above.
  EXPECT_LT(out.find("carcols.dat loaded"), out.find("Classes: 2"));
  EXPECT_LT(out.find("Pickups: 1"), out.find("Loaded custom weapon data"));
  EXPECT_EQ(server.stop(), 0) << server.output();
  EXPECT_TRUE(server.clean()) << server.output();
}

TEST(WorldSetupServer, MissingContentFileStartsWithTheDefaults) {
  TestServer server;
  server.write_conf();
  // Placed in data/ and not in QM/data/, so the server has to copy it. One model line between
  // "car" and "end" gives the count of 1 below.
  server.write_file("data/carcols.dat", "car\nidaho, 1,2\nend\n");
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.wait_for("listening on UDP port")) << server.output();
  EXPECT_TRUE(has(server, "Could not open QM/content.xml.")) << server.output();
  EXPECT_TRUE(has(server, "No Spawnscreens have been detected. Adding a default spawnscreen")) << server.output();
  EXPECT_TRUE(has(server, "No classes have been detected. Adding a default spawn")) << server.output();
  EXPECT_TRUE(has(server, "provisioned QM/data/carcols.dat (copied from data/carcols.dat)")) << server.output();
  EXPECT_TRUE(has(server, "carcols.dat loaded: 1 models")) << server.output();
  // A missing weapon file is no error: nothing about it is printed.
  EXPECT_FALSE(has(server, "WEAPONDAT")) << server.output();
  EXPECT_EQ(server.read_file("QM/data/carcols.dat"), "car\nidaho, 1,2\nend\n");
  EXPECT_EQ(server.stop(), 0) << server.output();
  EXPECT_TRUE(server.clean()) << server.output();
}

// Follows the overrides from the file through the server's parser to the messages a client gets
// when it joins.
TEST(WorldSetupServer, WeaponFileEntriesReachAJoiningPlayer) {
  TestServer server;
  server.write_conf();
  // The shotgun line would be valid by itself; it stands after the end marker to show that reading
  // stops there. "UZI" and "melee" differ in letter case from the other lines and must still
  // match. That leaves two weapons.
  server.write_file("QM/data/weapon.dat",
                    "# stock weapons by name\n"
                    "colt45 INSTANT_HIT 30.0 250 1000 17\n"
                    "UZI melee\n"
                    "nosuchgun MELEE 5\n"
                    "ENDWEAPONDATA x\n"
                    "shotgun MELEE 9\n");
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.wait_ready()) << server.output();
  EXPECT_TRUE(has(server, "Loaded custom weapon data for 2 weapons from QM/data/weapon.dat")) << server.output();
  JoinClient client("127.0.0.71");
  JoinFields fields;
  fields.name = "Gunsmith";
  ASSERT_TRUE(client.join(static_cast<uint16_t>(server.port()), fields)) << server.output();
  // The log is read once below, so entries that arrive after the join itself need this time to
  // come in.
  client.idle(200);
  std::vector<WeaponEntry> got;
  for (const TestMessage& m : client.log()) {
    if (m.id != MSG_WEAPON_ENTRY) continue;
    ASSERT_EQ(m.payload.size(), WEAPON_ENTRY_SIZE);
    got.push_back(weapon_entry_decode(m.payload));
  }
  // Tuples sort by weapon, then property, then value, which keeps the test independent of the
  // order of sending.
  std::sort(got.begin(), got.end());
  // Every property a line gave, and nothing from the lines that did not
  // apply (an unknown name, anything after the end marker).
  const std::vector<WeaponEntry> want = {
      {2, 0, 1.0f}, {2, 1, 30.0f}, {2, 2, 250.0f}, {2, 3, 1000.0f}, {2, 4, 17.0f}, {3, 0, 0.0f},
  };
  // The colt45 line gives weapon 2 five entries: 1.0 for INSTANT_HIT, then its four numbers as
  // properties 1 to 4. The UZI line has only a type, so weapon 3 gets the single entry 0.0.
  EXPECT_EQ(got, want);
  EXPECT_EQ(server.stop(), 0) << server.output();
  EXPECT_TRUE(server.clean()) << server.output();
}
