// Player methods through the real Server and a joined client: a spawn the
// server ordered (Spawn, RespawnAt) lets the client's forced spawn skip the
// scripts' veto once; an unordered forced spawn is an ordinary request.
#include <gtest/gtest.h>

#include <string>

#include "test_server.h"
#include "testclient/join_client.h"

namespace {

// Two end-to-end tests write a configuration and a script to disk, start a server on them and join
// one client. Chat commands drive the script, and results come back two ways: lines the script
// prints, read from the server's output, and messages the client receives. Marks taken before an
// action keep an earlier message of the same id from satisfying the next wait. The first test
// compares numbered lines, so its steps depend on their exact order.
constexpr uint8_t MSG_CHAT = 17;
constexpr uint8_t MSG_SPAWN_CLASS = 88;
constexpr uint8_t MSG_RESPAWN_AT = 225;
constexpr uint8_t MSG_ATTACHMENT = 189;
constexpr int WAIT_MS = 20000;

void command(JoinClient& c, const std::string& text) { c.send(MSG_CHAT, text.data(), text.size()); }

TEST(PlayerMethodsE2e, OrderedSpawnsSkipTheVetoOnce) {
  TestServer server;
  server.write_conf();
  server.write_file("QM/content.xml",
                    "<content>\n"
                    "<class team=\"2\" skin=\"7\" colour=\"0\" x=\"10\" y=\"20\" z=\"30\" angle=\"90\" />\n"
                    "<script folder=\"mode\" />\n"
                    "</content>\n");
  server.write_file("Scripts/mode/Script.xml", "<scripts>\n  <script file=\"main.nut\" />\n</scripts>\n");
  // The request handler refuses every time, so a requested spawn can succeed only where the
  // handler is not asked. Both counters are raised before they are printed and so start at #1,
  // which lets the test tell one ask or spawn from the next.
  server.write_file("Scripts/mode/main.nut",
                    "asks <- 0; spawns <- 0; car <- CreateVehicle(90, 0.0, 0.0, 0.0, 0.0);\n"
                    "function onPlayerRequestSpawn(player, cls) { print(\"EV ask #\" + (++asks)); return false; }\n"
                    "function onPlayerSpawn(player, cls) { print(\"EV spawn #\" + (++spawns) + \" team \" + player.Team); }\n"
                    "function onPlayerCommand(player, cmd, text) {\n"
                    "  if (cmd == \"spawnme\") player.Spawn();\n"
                    "  if (cmd == \"at\") player.RespawnAt(Vector(1, 2, 3), 45);\n"
                    "  if (cmd == \"attach\") print(\"EV attached \" + player.AttachTo(car, 1, 2, 3, 0));\n"
                    "  print(\"EV done \" + cmd);\n"
                    "}\n");
  ASSERT_TRUE(server.start() && server.wait_ready()) << server.output();
  JoinClient a("127.0.0.171");
  JoinFields f;
  f.name = "Ann";
  f.identity = "machine-of-Ann";
  ASSERT_TRUE(a.join(static_cast<uint16_t>(server.port()), f)) << server.output();

  // Not ordered: the forced flag is an ordinary request, and the script says no.
  ASSERT_TRUE(a.send_spawn_request(0, 1));
  ASSERT_TRUE(server.wait_for("EV ask #1", WAIT_MS)) << server.output();
  EXPECT_EQ(server.count("EV spawn"), 0);

  size_t from = a.mark();
  command(a, "/spawnme");
  TestMessage order;
  ASSERT_TRUE(a.wait_for(MSG_SPAWN_CLASS, WAIT_MS, from, &order)) << server.output();
  EXPECT_EQ(order.payload, (std::vector<uint8_t>{0, 0, 0, 0}));
  // Spawn() itself raises this one, as the client has not answered the order yet. The client's own
  // forced spawn then makes #2, so one order leads to two onPlayerSpawn calls.
  ASSERT_TRUE(server.wait_for("EV spawn #1 team 2", WAIT_MS)) << server.output();
  // Attached between the order and the client's spawn: the spawn ends it.
  from = a.mark();
  command(a, "/attach");
  ASSERT_TRUE(server.wait_for("EV attached true", WAIT_MS)) << server.output();
  ASSERT_TRUE(a.wait_for(MSG_ATTACHMENT, WAIT_MS, from)) << server.output();
  // A new mark, past the message that reported the attachment; with the old one the wait for the
  // detaching message would match that one instead.
  from = a.mark();
  ASSERT_TRUE(a.send_spawn_request(0, 1));
  ASSERT_TRUE(server.wait_for("EV spawn #2", WAIT_MS)) << server.output();
  TestMessage detached;
  ASSERT_TRUE(a.wait_for(MSG_ATTACHMENT, WAIT_MS, from, &detached)) << server.output();
  ASSERT_EQ(detached.payload.size(), 35u);
  EXPECT_EQ(detached.payload[5], 0) << "attachment kind none";
  EXPECT_EQ(server.count("EV ask #2"), 0) << server.output();

  // The order is used up: the next forced spawn asks the script again.
  ASSERT_TRUE(a.send_spawn_request(0, 1));
  // The second ask of the whole run: the unordered spawn made #1 and the ordered one made none. It
  // is refused too, so the spawn counter stays at 2.
  ASSERT_TRUE(server.wait_for("EV ask #2", WAIT_MS)) << server.output();

  from = a.mark();
  command(a, "/at");
  TestMessage at;
  ASSERT_TRUE(a.wait_for(MSG_RESPAWN_AT, WAIT_MS, from, &at)) << server.output();
  ASSERT_EQ(at.payload.size(), 16u);
  EXPECT_FLOAT_EQ(payload_f32(at.payload, 0), 1.0f);
  EXPECT_FLOAT_EQ(payload_f32(at.payload, 12), 45.0f);
  ASSERT_TRUE(a.send_spawn_request(0, 1));
  // RespawnAt makes #3 and the client's forced spawn #4, the same pair as with Spawn(). Had the
  // script been asked, it would have refused and this wait would run out.
  ASSERT_TRUE(server.wait_for("EV spawn #4", WAIT_MS)) << server.output();
  EXPECT_EQ(server.count("EV ask #3"), 0) << server.output();
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.clean()) << server.output();
}

// Every PlayerClass method and property, from the class itself, with
// hostile arguments on the joined player, a slot nobody holds and a vehicle;
// the client is still served afterwards.
TEST(PlayerMethodsE2e, HostileMemberCallsLeaveTheClientServed) {
  TestServer server;
  server.write_conf();
  server.write_file("QM/content.xml", "<content>\n<script folder=\"mode\" />\n</content>\n");
  server.write_file("Scripts/mode/Script.xml", "<scripts>\n  <script file=\"main.nut\" />\n</scripts>\n");
  // Each function is called with 4 receivers and 11 argument lists, 44 calls, and the 28 values in
  // those lists go to each of 8 properties, 224 more. acall takes the receiver as the first array
  // element, hence c = [s]. Every call has its own try, so a thrown error ends only that call. The
  // smallest 64-bit integer is written as a subtraction because its positive part alone would
  // overflow.
  server.write_file(
      "Scripts/mode/main.nut",
      "function sweep(me) {\n"
      "  local big = \"\"; for (local i = 0; i < 2000; i++) big += \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\";\n"
      "  local nan = 0.0 / 0.0, inf = 1e308 * 10.0, car = CreateVehicle(90, 0.0, 0.0, 0.0, 0.0);\n"
      "  local lists = [[], [null], [nan, inf, -inf], [big], [big, big, big], [-1, -1, -1, -1],\n"
      "                 [9223372036854775807, -9223372036854775807 - 1, 4294967295], [car], [me, me, me],\n"
      "                 [Vector(nan, inf, -inf), Vector(1, 2, 3)], [0, big, null, 1.5, car, true, nan]];\n"
      "  local selves = [me, car, null, 5];\n"
      "  local calls = 0;\n"
      "  foreach (name, member in PlayerClass) {\n"
      "    if (typeof member != \"function\" || name == \"constructor\") continue;\n"
      "    foreach (s in selves) foreach (a in lists) {\n"
      "      local c = [s]; c.extend(a);\n"
      "      try { member.acall(c); } catch (e) {}\n"
      "      calls++;\n"
      "    }\n"
      "  }\n"
      "  foreach (name in [\"Health\", \"Pos\", \"Cash\", \"Skin\", \"Vehicle\", \"Tag\", \"Colour\", \"VirtualWorld\"])\n"
      "    foreach (a in lists) foreach (value in a) { try { me[name] = value; } catch (e) {} calls++; }\n"
      "  me.VirtualWorld = 0;\n"
      "  print(\"SWEEP calls \" + calls);\n"
      "}\n"
      "function onPlayerCommand(player, cmd, text) { if (cmd == \"sweep\") sweep(player); }\n");
  ASSERT_TRUE(server.start() && server.wait_ready()) << server.output();
  JoinClient a("127.0.0.172");
  JoinFields f;
  f.name = "Ann";
  f.identity = "machine-of-Ann";
  ASSERT_TRUE(a.join(static_cast<uint16_t>(server.port()), f)) << server.output();
  command(a, "/sweep");
  // Printed after both loops, so it shows that the sweep ran to its end. The total is not
  // compared, since it changes with each method added to the class.
  ASSERT_TRUE(server.wait_for("SWEEP calls", WAIT_MS)) << server.output();
  size_t from = a.mark();
  command(a, "still here");
  ASSERT_TRUE(a.wait_for(MSG_CHAT, WAIT_MS, from)) << server.output();
  EXPECT_TRUE(server.wait_line("CHAT: Ann: still here", WAIT_MS)) << server.output();
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.clean()) << server.output();
}

}  // namespace

