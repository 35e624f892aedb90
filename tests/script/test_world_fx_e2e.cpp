// Graffiti, fires, explosions, garages and the world and display switches
// through the real Server and joined clients: each message decoded, sent to
// the players it concerns and to nobody else; the graffiti editor's reports
// reach the script only from the player editing; a later joiner gets the
// current switches and his world's graffiti.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_server.h"
#include "testclient/join_client.h"

namespace {

enum : uint8_t {
  MSG_CHAT = 17,
  MSG_FIRE = 93,
  MSG_EXPLOSION = 94,
  MSG_GARAGE_OPEN = 97,
  MSG_TRAINS = 170,
  MSG_CAR_CAMERA = 171,
  MSG_ISLANDS = 191,
  MSG_PASSENGER_SWITCHES = 192,
  MSG_DECORATION = 198,
  MSG_EDITOR = 199,
};
constexpr int WAIT_MS = 30000;

const char* const MODE =
    "function onPlayerCommand(player, command, text) {\n"
    "  if (command == \"away\") { player.VirtualWorld = 2; print(\"AWAY\"); }\n"
    "  if (command == \"home\") { player.VirtualWorld = 0; print(\"HOME\"); }\n"
    "  if (command == \"graffiti\") print(\"GRAFFITI \" + AddGraffiti(\"tag\", 1, 2, 3, 0, 1, 0, 2, 3, 200));\n"
    "  if (command == \"move\") { SetGraffitiWorld(0, 2); print(\"MOVED \" + AddGraffiti(\"tag\", 4, 5, 6, 1, 0, 0, 1, 1)); }\n"
    "  if (command == \"fx\") {\n"
    "    CreateFire(1, 2, 3, 5); CreateExplosion(Vector(1, 2, 3), 4); OpenGarage(4);\n"
    "    SetIslands(false); EnableTrains(false); SetPassengerRadio(false); ToggleImprovedCarCam(player, true);\n"
    "    print(\"FX\");\n"
    "  }\n"
    "  if (command == \"edit\") print(\"EDIT \" + EditGraffiti(player, 0));\n"
    "  if (command == \"ping\") print(\"PING \" + player.ID);\n"
    "}\n"
    "function onPlayerEditGraffiti(p, id, action, pos, normal, w, h) {\n"
    "  print(\"EDITED \" + p.ID + \" \" + id + \" \" + action + \" \" + pos.x + \" \" + w);\n"
    "}\n";

JoinFields player(const std::string& name) {
  JoinFields f;
  f.name = name;
  f.identity = "machine-of-" + name;
  return f;
}

void command(JoinClient& c, const std::string& text) { c.send(MSG_CHAT, text.data(), text.size()); }

// The graffiti messages (sub-kind, id) a client logged from a position on.
struct GraffitiMessage {
  int kind;
  int id;
  bool operator==(const GraffitiMessage& o) const { return kind == o.kind && id == o.id; }
};
std::vector<GraffitiMessage> graffiti_messages(JoinClient& c, size_t from) {
  std::vector<GraffitiMessage> out;
  const std::vector<TestMessage>& log = c.log();
  for (size_t i = from; i < log.size(); ++i) {
    const std::vector<uint8_t>& p = log[i].payload;
    if (log[i].id != MSG_DECORATION || p.size() < 5 || payload_i32(p, 0) != -1) continue;
    int id = p.size() >= 7 ? p[5] | (p[6] << 8) : -1;
    out.push_back({p[4], p[4] == 3 ? -1 : id});
  }
  return out;
}

// Waits until the client has logged n graffiti messages from a position on.
std::vector<GraffitiMessage> wait_graffiti(JoinClient& c, size_t from, size_t n) {
  std::vector<GraffitiMessage> got;
  for (int waited = 0; waited < WAIT_MS; waited += 50) {
    got = graffiti_messages(c, from);
    if (got.size() >= n) break;
    c.idle(50);
  }
  return got;
}

std::vector<uint8_t> f32_bytes(std::vector<uint8_t> b, std::initializer_list<float> values) {
  for (float v : values) {
    uint8_t raw[4];
    memcpy(raw, &v, 4);
    b.insert(b.end(), raw, raw + 4);
  }
  return b;
}

std::vector<uint8_t> edit_report(int32_t target, uint8_t action) {
  std::vector<uint8_t> b(4);
  memcpy(b.data(), &target, 4);
  b.push_back(0);
  b.push_back(action);
  return f32_bytes(b, {7, 2, 3, 0, 1, 0, 2, 3});
}

TEST(WorldFxE2E, EffectsSwitchesAndGraffitiReachTheRightPlayers) {
  TestServer server;
  server.write_conf();
  server.write_file("QM/content.xml", "<content>\n<script folder=\"mode\" />\n</content>\n");
  server.write_file("QM/decals/tag.png", "not really an image");
  server.write_file("Scripts/mode/Script.xml", "<scripts>\n  <script file=\"main.nut\" />\n</scripts>\n");
  server.write_file("Scripts/mode/main.nut", MODE);
  ASSERT_TRUE(server.start() && server.wait_ready()) << server.output();

  JoinClient a("127.0.0.181"), b("127.0.0.182");
  ASSERT_TRUE(a.join(static_cast<uint16_t>(server.port()), player("Ann"))) << server.output();
  ASSERT_TRUE(b.join(static_cast<uint16_t>(server.port()), player("Ben"))) << server.output();
  // Both joined with the trains on.
  TestMessage m;
  ASSERT_TRUE(b.wait_for(MSG_TRAINS, WAIT_MS, 0, &m)) << server.output();
  ASSERT_EQ(m.payload.size(), 5u);
  EXPECT_EQ(m.payload[0], 1);

  // Ben goes to world 2 (with no graffiti anywhere there is nothing to clear).
  size_t from_b = b.mark();
  command(b, "/away");
  ASSERT_TRUE(server.wait_for("AWAY", WAIT_MS)) << server.output();

  // A graffiti in world 0 reaches Ann only.
  size_t from_a = a.mark();
  from_b = b.mark();
  command(a, "/graffiti");
  ASSERT_TRUE(server.wait_for("GRAFFITI 0", WAIT_MS)) << server.output();
  EXPECT_EQ(wait_graffiti(a, from_a, 1), (std::vector<GraffitiMessage>{{1, 0}}));
  const std::vector<TestMessage>& alog = a.log();
  for (size_t i = from_a; i < alog.size(); ++i) {
    if (alog[i].id != MSG_DECORATION) continue;
    std::vector<uint8_t> want = f32_bytes({0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 200}, {1, 2, 3, 0, 1, 0, 2, 3});
    want.push_back(3);
    want.insert(want.end(), {'t', 'a', 'g'});
    EXPECT_EQ(alog[i].payload, want);
  }

  // The effects and switches: both players, whatever their world; the car
  // camera only to Ann.
  from_a = a.mark();
  from_b = b.mark();
  command(a, "/fx");
  ASSERT_TRUE(server.wait_for("FX", WAIT_MS)) << server.output();
  for (JoinClient* c : {&a, &b}) {
    size_t from = c == &a ? from_a : from_b;
    ASSERT_TRUE(c->wait_for(MSG_FIRE, WAIT_MS, from, &m)) << server.output();
    EXPECT_EQ(m.payload, f32_bytes({}, {1, 2, 3, 5}));
    ASSERT_TRUE(c->wait_for(MSG_EXPLOSION, WAIT_MS, from, &m));
    std::vector<uint8_t> explosion = f32_bytes({}, {1, 2, 3});
    explosion.insert(explosion.end(), {4, 0, 0, 0});
    EXPECT_EQ(m.payload, explosion);
    ASSERT_TRUE(c->wait_for(MSG_GARAGE_OPEN, WAIT_MS, from, &m));
    EXPECT_EQ(m.payload, (std::vector<uint8_t>{3, 0, 0, 0}));
    ASSERT_TRUE(c->wait_for(MSG_ISLANDS, WAIT_MS, from, &m));
    EXPECT_EQ(m.payload, (std::vector<uint8_t>{0}));
    ASSERT_TRUE(c->wait_for(MSG_TRAINS, WAIT_MS, from, &m));
    EXPECT_EQ(m.payload[0], 0);
    ASSERT_TRUE(c->wait_for(MSG_PASSENGER_SWITCHES, WAIT_MS, from, &m));
    EXPECT_EQ(m.payload, (std::vector<uint8_t>{1, 1, 0}));
  }
  ASSERT_TRUE(a.wait_for(MSG_CAR_CAMERA, WAIT_MS, from_a, &m));
  EXPECT_EQ(m.payload, (std::vector<uint8_t>{1}));

  // Graffiti 0 moves to Ben's world; a new one takes world 0.
  from_a = a.mark();
  from_b = b.mark();
  command(a, "/move");
  ASSERT_TRUE(server.wait_for("MOVED 1", WAIT_MS)) << server.output();
  EXPECT_EQ(wait_graffiti(a, from_a, 2), (std::vector<GraffitiMessage>{{2, 0}, {1, 1}}));
  EXPECT_EQ(wait_graffiti(b, from_b, 1), (std::vector<GraffitiMessage>{{1, 0}}));
  // Ben never got a graffiti of world 0, nor the car camera.
  EXPECT_EQ(graffiti_messages(b, 0), (std::vector<GraffitiMessage>{{1, 0}}));
  EXPECT_EQ(b.count_logged(MSG_CAR_CAMERA), 0);

  // Back in world 0 Ben's client clears world 2's graffiti and gets world 0's.
  from_b = b.mark();
  command(b, "/home");
  ASSERT_TRUE(server.wait_for("HOME", WAIT_MS)) << server.output();
  EXPECT_EQ(wait_graffiti(b, from_b, 2), (std::vector<GraffitiMessage>{{3, -1}, {1, 1}}));

  // The editor: Ann edits graffiti 0; Ben's report for it is dropped.
  from_a = a.mark();
  command(a, "/edit");
  ASSERT_TRUE(server.wait_for("EDIT true", WAIT_MS)) << server.output();
  ASSERT_TRUE(a.wait_for(MSG_EDITOR, WAIT_MS, from_a, &m));
  EXPECT_EQ(m.payload, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0}));
  std::vector<uint8_t> saved = edit_report(-1, 1);
  b.send(MSG_EDITOR, saved.data(), saved.size());
  command(b, "/ping");
  ASSERT_TRUE(server.wait_for("PING 1", WAIT_MS)) << server.output();
  std::vector<uint8_t> stray = edit_report(~7, 1);  // a graffiti that does not exist
  a.send(MSG_EDITOR, stray.data(), stray.size());
  a.send(MSG_EDITOR, saved.data(), saved.size());
  ASSERT_TRUE(server.wait_for("EDITED 0 0 1 7 2", WAIT_MS)) << server.output();
  a.send(MSG_EDITOR, saved.data(), saved.size());  // the editor is closed now
  command(a, "/ping");
  ASSERT_TRUE(server.wait_for("PING 0", WAIT_MS)) << server.output();
  EXPECT_EQ(server.count("EDITED"), 1) << server.output();

  // A later joiner: the switches as they are now, world 0's graffiti only.
  JoinClient c("127.0.0.183");
  ASSERT_TRUE(c.join(static_cast<uint16_t>(server.port()), player("Cid"))) << server.output();
  ASSERT_TRUE(c.wait_for(MSG_TRAINS, WAIT_MS, 0, &m)) << server.output();
  EXPECT_EQ(m.payload[0], 0);
  ASSERT_TRUE(c.wait_for(MSG_ISLANDS, WAIT_MS, 0, &m));
  EXPECT_EQ(m.payload, (std::vector<uint8_t>{0}));
  ASSERT_TRUE(c.wait_for(MSG_PASSENGER_SWITCHES, WAIT_MS, 0, &m));
  EXPECT_EQ(m.payload, (std::vector<uint8_t>{1, 1, 0}));
  EXPECT_EQ(wait_graffiti(c, 0, 1), (std::vector<GraffitiMessage>{{1, 1}}));
  EXPECT_EQ(c.count_logged(MSG_CAR_CAMERA), 0);

  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.clean()) << server.output();
}

}  // namespace
