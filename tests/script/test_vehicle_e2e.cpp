// VehicleClass through the real Server and joined test clients: what a
// script stored for a vehicle reaches a player who joins later with the
// vehicle's details, and a change made from a command reaches every
// joined player with its bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_server.h"
#include "testclient/join_client.h"

namespace {

enum : uint8_t {
  MSG_CHAT = 17,
  MSG_VEHICLE_REMOVED = 41,
  MSG_VELOCITY = 44,
  MSG_HANDLING = 117,
  MSG_LOCK = 124,
  MSG_ALPHA = 184,
  MSG_COMPONENT_COLOUR = 236,
};

const char* const WORLD =
    "<content>\n"
    "<spawnscreen id=\"0\" camx=\"1\" camy=\"2\" camz=\"3\" plrx=\"4\" plry=\"5\" plrz=\"6\" camlookx=\"7\" "
    "camlooky=\"8\" camlookz=\"9\" />\n"
    "<class team=\"0\" skin=\"7\" colour=\"0\" x=\"10\" y=\"20\" z=\"30\" angle=\"90\" sscreen=\"0\" />\n"
    "<script folder=\"mode\" />\n"
    "</content>\n";

// The handler can reach the vehicle because "car <-" puts it in a slot of the root table, where a
// local would be gone once the script body ends. The "CAR" line is printed after the four setters,
// so a test that has seen it knows the state was stored before any client joined.
const char* const MODE =
    "car <- CreateVehicle(90, 10.0, 20.0, 30.0, 0.0, 1, 2);\n"
    "car.SetComponentColour(17, Colour(51, 102, 153));\n"
    "car.LockMode = 2;\n"
    "car.SetHandlingData(3, 1.5);\n"
    "car.Alpha = 100;\n"
    "print(\"CAR \" + car.ID);\n"
    "function onPlayerCommand(player, command, text) {\n"
    "  if (command == \"velocity\") car.Velocity = Vector(1, 2, 3);\n"
    "  if (command == \"world\") car.VirtualWorld = 3;\n"
    "}\n";

JoinFields player(const std::string& name) {
  JoinFields f;
  f.name = name;
  f.identity = "machine-of-" + name;
  return f;
}

// Copies through memcpy because a value may start at an unaligned offset, as the handling float
// does at 5. A read past the end gives 0, which looks just like a real 0, so callers check the
// payload size first.
int32_t i32_at(const std::vector<uint8_t>& b, size_t at) {
  int32_t v = 0;
  if (at + 4 <= b.size()) memcpy(&v, b.data() + at, 4);
  return v;
}
float f32_at(const std::vector<uint8_t>& b, size_t at) {
  float v = 0;
  if (at + 4 <= b.size()) memcpy(&v, b.data() + at, 4);
  return v;
}

TEST(VehicleClassE2E, StoredStateReachesJoiningPlayersAndChangesReachEverybody) {
  TestServer server;
  server.write_conf();
  server.write_file("QM/content.xml", WORLD);
  server.write_file("Scripts/mode/Script.xml", "<scripts>\n  <script file=\"main.nut\" />\n</scripts>\n");
  server.write_file("Scripts/mode/main.nut", MODE);
  ASSERT_TRUE(server.start() && server.wait_ready()) << server.output();
  ASSERT_TRUE(server.wait_for("CAR 0", 30000)) << server.output();

  JoinClient a("127.0.0.161"), b("127.0.0.162");
  ASSERT_TRUE(a.join(static_cast<uint16_t>(server.port()), player("Ann"))) << server.output();
  ASSERT_TRUE(b.join(static_cast<uint16_t>(server.port()), player("Ben"))) << server.output();

  TestMessage m;
  // Searching from position 0 takes in what arrived while the client was joining. The script
  // stored the colour before that, so its message may already be in the log by now.
  ASSERT_TRUE(a.wait_for(MSG_COMPONENT_COLOUR, 30000, 0, &m)) << server.output();
  // The first four bytes are vehicle id 0, then comes component 17 as the script gave it. The
  // bytes 51, 102, 153 are the three channels of its Colour, in the same order.
  const std::vector<uint8_t> colour = {0, 0, 0, 0, 17, 0, 0, 0xFF, 0xFF, 1, 51, 102, 153, 255, 255, 255};
  EXPECT_EQ(m.payload, colour);
  ASSERT_TRUE(a.wait_for(MSG_LOCK, 30000, 0, &m));
  ASSERT_EQ(m.payload.size(), 8u);
  EXPECT_EQ(i32_at(m.payload, 0), 0);
  EXPECT_EQ(i32_at(m.payload, 4), 2);
  ASSERT_TRUE(a.wait_for(MSG_HANDLING, 30000, 0, &m));
  ASSERT_EQ(m.payload.size(), 9u);
  // The handling index travels as a single byte, so the value starts at offset 5 and the message
  // is 4 + 1 + 4 = 9 bytes long.
  EXPECT_EQ(m.payload[4], 3);
  EXPECT_EQ(f32_at(m.payload, 5), 1.5f);
  ASSERT_TRUE(a.wait_for(MSG_ALPHA, 30000, 0, &m));
  ASSERT_EQ(m.payload.size(), 8u);
  EXPECT_EQ(i32_at(m.payload, 4), 100);

  // Both marks are taken before the command goes out, so a velocity message logged during the join
  // cannot satisfy the waits below. Ben sends the command, and the loop expects the change at both
  // clients, the sender included.
  size_t from_a = a.mark(), from_b = b.mark();
  std::string velocity = "/velocity";
  b.send(MSG_CHAT, velocity.data(), velocity.size());
  for (JoinClient* c : {&a, &b}) {
    ASSERT_TRUE(c->wait_for(MSG_VELOCITY, 30000, c == &a ? from_a : from_b, &m)) << server.output();
    ASSERT_EQ(m.payload.size(), 16u);
    EXPECT_EQ(i32_at(m.payload, 0), 0);
    EXPECT_EQ(f32_at(m.payload, 4), 1.0f);
    EXPECT_EQ(f32_at(m.payload, 8), 2.0f);
    EXPECT_EQ(f32_at(m.payload, 12), 3.0f);
  }

  // Into a world nobody is in: both players lose the vehicle.
  from_a = a.mark();
  from_b = b.mark();
  std::string world = "/world";
  a.send(MSG_CHAT, world.data(), world.size());
  for (JoinClient* c : {&a, &b}) {
    ASSERT_TRUE(c->wait_for(MSG_VEHICLE_REMOVED, 30000, c == &a ? from_a : from_b, &m)) << server.output();
    EXPECT_EQ(m.payload, std::vector<uint8_t>({0, 0, 0, 0}));
  }
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.clean()) << server.output();
}

}  // namespace
