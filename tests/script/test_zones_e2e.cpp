// Gang zones, object attachments and the object editor through the real
// Server with two joined test clients: message 201 reaches only the players
// it is meant for, 189 reaches the object's world, and editor reports (176)
// count only from the editing player with values in range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "test_server.h"
#include "testclient/join_client.h"

namespace {

constexpr uint8_t MSG_CHAT = 17;
constexpr uint8_t MSG_EDITOR_OPEN = 174;
constexpr uint8_t MSG_OBJECT_EDIT = 176;
constexpr uint8_t MSG_ATTACHMENT = 189;
constexpr uint8_t MSG_GANG_ZONES = 201;
constexpr int WAIT_MS = 20000;

void command(JoinClient& c, const std::string& text) { c.send(MSG_CHAT, text.data(), text.size()); }

// The script answers every command with a chat line to everybody, after
// whatever the command sent: once a client has it, it has all the command's
// messages for it (one reliable channel keeps them in order).
bool await_step(JoinClient& c, const std::string& step, size_t from) {
  for (int i = 0; i < WAIT_MS / 50; ++i) {
    for (size_t k = from; k < c.log().size(); ++k)
      if (c.log()[k].id == MSG_CHAT && payload_string(c.log()[k].payload) == "step " + step) return true;
    c.idle(50);
  }
  return false;
}

std::vector<std::vector<uint8_t>> logged(JoinClient& c, uint8_t id, size_t from) {
  std::vector<std::vector<uint8_t>> out;
  for (size_t k = from; k < c.log().size(); ++k)
    if (c.log()[k].id == id) out.push_back(c.log()[k].payload);
  return out;
}

struct EditReport {
  uint8_t kind;
  float values[9];
  std::vector<float> attach;
};

std::vector<uint8_t> edit_bytes(int32_t object, const EditReport& r) {
  std::vector<uint8_t> b(5);
  memcpy(&b[0], &object, 4);
  b[4] = r.kind;
  auto put = [&b](float f) {
    uint8_t raw[4];
    memcpy(raw, &f, 4);
    b.insert(b.end(), raw, raw + 4);
  };
  for (float f : r.values) put(f);
  for (float f : r.attach) put(f);
  return b;
}

TEST(ZonesE2e, ZonesAttachmentsAndEditorReports) {
  TestServer server;
  server.write_conf();
  server.write_file("QM/content.xml", "<content>\n<script folder=\"mode\" />\n</content>\n");
  server.write_file("Scripts/mode/Script.xml", "<scripts>\n  <script file=\"main.nut\" />\n</scripts>\n");
  server.write_file(
      "Scripts/mode/main.nut",
      "z <- -1; o <- null;\n"
      "function onPlayerJoin(p) { print(\"EV joined \" + p.Name); }\n"
      "function onPlayerEditObject(p, obj, kind, pos, rot, scale) {\n"
      "  print(\"EV edit \" + p.Name + \" \" + kind + \" \" + pos.x + \" \" + obj.AttachOffset.x);\n"
      "}\n"
      "function onPlayerCommand(p, cmd, text) {\n"
      "  if (cmd == \"flash\") { z = GangZoneCreate(0, 0, 100, 50); GangZoneFlashForPlayer(p, z, 0x11223344); }\n"
      "  if (cmd == \"show\") GangZoneShowForPlayer(p, z, Colour(1, 2, 3, 4));\n"
      "  if (cmd == \"all\") GangZoneShowForAll(z, -1);\n"
      "  if (cmd == \"hideall\") GangZoneHideForAll(z);\n"
      "  if (cmd == \"attach\") { o = CreateObject(1337, 0, 0, 0); o.AttachToBone(p, 3, Vector(1, 2, 3), Vector(4, 5, 6)); }\n"
      "  if (cmd == \"edit\") p.BeginObjectEditing(o);\n"
      "  Message(\"step \" + cmd);\n"
      "}\n");
  ASSERT_TRUE(server.start() && server.wait_ready()) << server.output();

  JoinClient a("127.0.0.191");
  JoinFields fa;
  fa.name = "Ann";
  fa.identity = "machine-of-Ann";
  ASSERT_TRUE(a.join(static_cast<uint16_t>(server.port()), fa)) << server.output();
  ASSERT_TRUE(server.wait_for("EV joined Ann", WAIT_MS)) << server.output();
  JoinClient b("127.0.0.192");
  JoinFields fb;
  fb.name = "Bob";
  fb.identity = "machine-of-Bob";
  ASSERT_TRUE(b.join(static_cast<uint16_t>(server.port()), fb)) << server.output();
  ASSERT_TRUE(server.wait_for("EV joined Bob", WAIT_MS)) << server.output();

  // A flash on a hidden zone sends nothing; showing it sends the shape, then
  // the flash, to Ann alone.
  size_t from_a = a.mark(), from_b = b.mark();
  command(a, "/flash");
  ASSERT_TRUE(await_step(a, "flash", from_a)) << server.output();
  EXPECT_TRUE(logged(a, MSG_GANG_ZONES, from_a).empty());
  command(a, "/show");
  ASSERT_TRUE(await_step(a, "show", from_a) && await_step(b, "show", from_b)) << server.output();
  std::vector<std::vector<uint8_t>> za = logged(a, MSG_GANG_ZONES, from_a);
  ASSERT_EQ(za.size(), 2u);
  ASSERT_EQ(za[0].size(), 23u);
  EXPECT_EQ(za[0][0], 1);
  EXPECT_EQ(payload_f32(za[0], 11), 100.0f);
  EXPECT_EQ(payload_f32(za[0], 15), 50.0f);
  EXPECT_EQ(payload_i32(za[0], 19), 0x01020304);
  EXPECT_EQ(za[1], (std::vector<uint8_t>{3, 0, 0, 0x44, 0x33, 0x22, 0x11}));
  EXPECT_TRUE(logged(b, MSG_GANG_ZONES, from_b).empty());

  // For all: both get the shape (Ann her flash again), then both the hide.
  from_a = a.mark();
  from_b = b.mark();
  command(b, "/all");
  command(b, "/hideall");
  ASSERT_TRUE(await_step(a, "hideall", from_a) && await_step(b, "hideall", from_b)) << server.output();
  za = logged(a, MSG_GANG_ZONES, from_a);
  std::vector<std::vector<uint8_t>> zb = logged(b, MSG_GANG_ZONES, from_b);
  ASSERT_EQ(za.size(), 3u);
  ASSERT_EQ(zb.size(), 2u);
  EXPECT_EQ(payload_i32(zb[0], 19), -1);
  EXPECT_EQ(za[1][0], 3);
  EXPECT_EQ(za[2], (std::vector<uint8_t>{2, 0, 0}));
  EXPECT_EQ(zb[1], (std::vector<uint8_t>{2, 0, 0}));

  // An object on Ann's bone 3: both players of world 0 are told.
  from_a = a.mark();
  from_b = b.mark();
  command(a, "/attach");
  ASSERT_TRUE(await_step(a, "attach", from_a) && await_step(b, "attach", from_b)) << server.output();
  for (JoinClient* c : {&a, &b}) {
    std::vector<std::vector<uint8_t>> m = logged(*c, MSG_ATTACHMENT, c == &a ? from_a : from_b);
    ASSERT_EQ(m.size(), 1u);
    ASSERT_EQ(m[0].size(), 35u);
    EXPECT_EQ(m[0][0], 1);
    EXPECT_EQ(m[0][5], 2);
    EXPECT_EQ(payload_i32(m[0], 6), 0);
    EXPECT_EQ(payload_f32(m[0], 14), 2.0f);
    EXPECT_EQ(m[0][34], 3);
  }
  int32_t object = payload_i32(logged(a, MSG_ATTACHMENT, from_a)[0], 1);

  // Ann edits it. Bob's report, a NaN, a kind past 2 are dropped; a live
  // update and a save with a new attachment are taken; after the save the
  // editor is closed.
  from_a = a.mark();
  from_b = b.mark();
  command(a, "/edit");
  ASSERT_TRUE(await_step(a, "edit", from_a)) << server.output();
  ASSERT_EQ(logged(a, MSG_EDITOR_OPEN, from_a).size(), 1u);
  const EditReport good = {2, {7, 8, 9, 0, 0, 0, 1, 1, 1}, {}};
  std::vector<uint8_t> bytes = edit_bytes(object, good);
  b.send(MSG_OBJECT_EDIT, bytes.data(), bytes.size());
  command(b, "/bob-done");
  ASSERT_TRUE(await_step(b, "bob-done", from_b)) << server.output();
  const EditReport refused[] = {
      {2, {NAN, 8, 9, 0, 0, 0, 1, 1, 1}, {}},
      {2, {7, 8, 9, 0, 0, 0, 1, 1, 0.001f}, {}},
      {3, {7, 8, 9, 0, 0, 0, 1, 1, 1}, {}},
  };
  for (const EditReport& r : refused) {
    bytes = edit_bytes(object, r);
    a.send(MSG_OBJECT_EDIT, bytes.data(), bytes.size());
  }
  bytes = edit_bytes(object + 1, good);  // not the object she edits
  a.send(MSG_OBJECT_EDIT, bytes.data(), bytes.size());
  bytes = edit_bytes(object, good);
  a.send(MSG_OBJECT_EDIT, bytes.data(), bytes.size());
  const EditReport saved = {1, {7, 8, 9, 0, 0, 0, 1, 1, 1}, {11, 12, 13, 0, 0, 0}};
  bytes = edit_bytes(object, saved);
  from_b = b.mark();
  a.send(MSG_OBJECT_EDIT, bytes.data(), bytes.size());
  const EditReport after = {0, {7, 8, 9, 0, 0, 0, 1, 1, 1}, {}};
  bytes = edit_bytes(object, after);
  a.send(MSG_OBJECT_EDIT, bytes.data(), bytes.size());
  command(a, "/ann-done");
  ASSERT_TRUE(await_step(a, "ann-done", from_a) && await_step(b, "ann-done", from_b)) << server.output();
  ASSERT_TRUE(server.wait_for("EV edit Ann 1 7 11", WAIT_MS)) << server.output();
  EXPECT_EQ(server.count("EV edit "), 2) << server.output();
  EXPECT_EQ(server.count("EV edit Bob"), 0);
  EXPECT_EQ(server.count("EV edit Ann 2 7 1"), 1) << server.output();
  EXPECT_EQ(server.count("EV edit Ann 1 7 11"), 1) << server.output();
  // The new attachment went to the object's world.
  std::vector<std::vector<uint8_t>> m = logged(b, MSG_ATTACHMENT, from_b);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(payload_f32(m[0], 10), 11.0f);
  EXPECT_EQ(m[0][34], 3);

  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.clean()) << server.output();
}

}  // namespace
