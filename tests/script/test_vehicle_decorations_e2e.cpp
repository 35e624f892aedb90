// Vehicle decorations and clothing through the real Server: what a script
// puts on a vehicle and a player reaches the joined players, and a player
// who joins later receives the vehicle's entries in their order and the
// clothing of the others.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_server.h"
#include "testclient/join_client.h"

namespace {

enum : uint8_t {
  MSG_CHAT = 17,
  MSG_CLOTHING = 193,
  MSG_DECORATION = 198,
};

const char* const WORLD =
    "<content>\n"
    "<spawnscreen id=\"0\" camx=\"1\" camy=\"2\" camz=\"3\" plrx=\"4\" plry=\"5\" plrz=\"6\" camlookx=\"7\" "
    "camlooky=\"8\" camlookz=\"9\" />\n"
    "<class team=\"0\" skin=\"7\" colour=\"0\" x=\"10\" y=\"20\" z=\"30\" angle=\"90\" sscreen=\"0\" />\n"
    "<script folder=\"mode\" />\n"
    "</content>\n";

const char* const MODE =
    "car <- CreateVehicle(90, 10.0, 20.0, 30.0, 0.0, 1, 2);\n"
    "print(\"CAR \" + car.ID);\n"
    "function onPlayerCommand(player, command, text) {\n"
    "  if (command != \"decorate\") return;\n"
    "  print(\"DECAL \" + car.AddDecal(\"flames\", 1, 2, 3));\n"
    "  car.SetTexture(\"Body\", \"flames\");\n"
    "  car.SetPart(9, 95);\n"
    "  car.SetTexture(\"BODY\", \"stripes\");\n"
    "  print(\"CLOTHES \" + player.SetClothing(0, \"Shirt\"));\n"
    "}\n";

JoinFields player(const std::string& name) {
  JoinFields f;
  f.name = name;
  f.identity = "machine-of-" + name;
  return f;
}

// The kinds (first payload byte after the vehicle id) of the 198 messages
// logged from a position on, once at least n of them are there.
std::vector<int> decoration_kinds(JoinClient& c, size_t from, size_t n) {
  std::vector<int> kinds;
  for (int waited = 0; waited < 30000; waited += 50) {
    kinds.clear();
    const std::vector<TestMessage>& log = c.log();
    for (size_t i = from; i < log.size(); ++i)
      if (log[i].id == MSG_DECORATION && log[i].payload.size() > 4) kinds.push_back(log[i].payload[4]);
    if (kinds.size() >= n) break;
    c.idle(50);
  }
  return kinds;
}

TEST(VehicleDecorationsE2E, ChangesReachPlayersAndALaterJoinerCatchesUp) {
  TestServer server;
  server.write_conf();
  server.write_file("QM/content.xml", WORLD);
  server.write_file("QM/decals/flames.png", "not really an image");
  server.write_file("QM/decals/stripes.png", "not really an image either");
  server.write_file("QM/clothes/Shirt.png", "a shirt");
  server.write_file("Scripts/mode/Script.xml", "<scripts>\n  <script file=\"main.nut\" />\n</scripts>\n");
  server.write_file("Scripts/mode/main.nut", MODE);
  ASSERT_TRUE(server.start() && server.wait_ready()) << server.output();
  ASSERT_TRUE(server.wait_for("CAR 0", 30000)) << server.output();

  JoinClient a("127.0.0.171"), b("127.0.0.172");
  ASSERT_TRUE(a.join(static_cast<uint16_t>(server.port()), player("Ann"))) << server.output();
  size_t from_a = a.mark();
  std::string command = "/decorate";
  a.send(MSG_CHAT, command.data(), command.size());
  ASSERT_TRUE(server.wait_for("DECAL 1", 30000)) << server.output();
  ASSERT_TRUE(server.wait_for("CLOTHES true", 30000)) << server.output();
  EXPECT_EQ(decoration_kinds(a, from_a, 4), std::vector<int>({1, 4, 6, 4}));
  TestMessage m;
  ASSERT_TRUE(a.wait_for(MSG_CLOTHING, 30000, from_a, &m)) << server.output();
  const std::vector<uint8_t> clothing = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 5, 'S', 'h', 'i', 'r', 't'};
  EXPECT_EQ(m.payload, clothing);

  // The later joiner: the decal, the texture with its later image, the part.
  ASSERT_TRUE(b.join(static_cast<uint16_t>(server.port()), player("Ben"))) << server.output();
  EXPECT_EQ(decoration_kinds(b, 0, 3), std::vector<int>({1, 4, 6}));
  const std::vector<TestMessage>& log = b.log();
  for (const TestMessage& t : log) {
    if (t.id != MSG_DECORATION || t.payload.size() < 5 || t.payload[4] != 4) continue;
    const std::vector<uint8_t> texture = {0, 0, 0, 0, 4, 4, 'b', 'o', 'd', 'y', 7, 's', 't', 'r', 'i', 'p', 'e', 's'};
    EXPECT_EQ(t.payload, texture);
  }
  // Ben's own (empty) clothing goes to everybody first; then Ann's to him.
  std::vector<uint8_t> ann;
  for (int waited = 0; ann.empty() && waited < 30000; waited += 50) {
    for (const TestMessage& t : b.log())
      if (t.id == MSG_CLOTHING && payload_i32(t.payload, 0) == 0) ann = t.payload;
    if (ann.empty()) b.idle(50);
  }
  EXPECT_EQ(ann, clothing) << server.output();
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.clean()) << server.output();
}

}  // namespace
