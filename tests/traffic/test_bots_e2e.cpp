// Bots and NPCs through the real Server, a script and joined clients: a
// bot a script creates appears to the clients as a joining player and
// moves by the server's model until a spawned client simulates it, whose
// reports reach the others; it is hurt, dies, is kicked and banned. An NPC
// reaches the players with its objectives, and a later joiner gets it too.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "test_server.h"
#include "testclient/join_client.h"

namespace {

enum : uint8_t {
  MSG_PLAYER_JOINED = 13,
  MSG_PLAYER_LEFT = 14,
  MSG_ONFOOT = 15,
  MSG_CHAT = 17,
  MSG_PLAYER_DAMAGE = 39,
  MSG_PLAYER_DESCRIPTION = 64,
  MSG_NPC_APPEAR = 136,
  MSG_NPC_STATE = 137,
  MSG_NPC_GONE = 138,
  MSG_HIT_ANIM = 141,
  MSG_BOT_HOST = 221,
  MSG_BOT_REPORT = 222,
};
constexpr int WAIT_MS = 20000;
constexpr int32_t BOT_SLOT = 254;  // the first bot under the default limit of 100

const char* const SCRIPT =
    "bot <- null;\n"
    "npc <- null;\n"
    "function onPlayerCommand(player, cmd, text) {\n"
    "  if (cmd == \"bot\") { bot = CreateBot(\"Robo\", 5, 0.0, 0.0, 10.0, 0.0); BotKeys(bot, BOT_FORWARD);\n"
    "    print(\"EV bot \" + bot.ID + \" \" + IsBot(bot) + \" \" + GetPlayers()); }\n"
    "  if (cmd == \"hurt\") BotDamage(bot, 30, player);\n"
    "  if (cmd == \"kick\") KickPlayer(bot);\n"
    "  if (cmd == \"ban\") BanPlayer(bot);\n"
    "  if (cmd == \"npc\") { npc = CreateNPC(10, Vector(1.0, 2.0, 3.0), 90.0); print(\"EV npc \" + npc.ID + \" \" + "
    "npc.NPCID + \" \" + (FindNPC(0) != null)); }\n"
    "  if (cmd == \"walk\") npc.SetObjective(1, Vector(5.0, 6.0, 7.0));\n"
    "  if (cmd == \"npcgone\") print(\"EV npcgone \" + DestroyNPC(npc) + \" \" + (FindNPC(0) == null));\n"
    "}\n"
    "function onBotDeath(b, killer) { print(\"EV botdeath \" + b.Name + \" \" + (killer ? killer.Name : \"none\")); }\n"
    "function onPlayerPart(p, reason) { if (IsBot(p)) print(\"EV botpart \" + p.ID + \" \" + reason); }\n";

void command(JoinClient& c, const std::string& text) { c.send(MSG_CHAT, text.data(), text.size()); }

float f32_at(const std::vector<uint8_t>& p, size_t off) {
  float v;
  memcpy(&v, &p[off], 4);
  return v;
}

// Waits for a message with the id from position from on that satisfies
// wanted; out gets it.
bool wait_matching(JoinClient& c, uint8_t id, size_t from, const std::function<bool(const TestMessage&)>& wanted,
                   TestMessage* out = nullptr, int timeout_ms = WAIT_MS) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t at = from;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::vector<TestMessage>& log = c.log();
    for (; at < log.size(); ++at) {
      if (log[at].id == id && wanted(log[at])) {
        if (out) *out = log[at];
        return true;
      }
    }
    c.idle(10);
  }
  return false;
}

bool bot_record(const TestMessage& m) { return m.payload.size() == 584 && payload_i32(m.payload, 0) == BOT_SLOT; }

class BotsE2e : public ::testing::Test {
 protected:
  void start() {
    server_.write_conf();
    server_.write_file("QM/content.xml", "<content>\n<script folder=\"mode\" />\n</content>\n");
    server_.write_file("Scripts/mode/Script.xml", "<scripts>\n  <script file=\"main.nut\" />\n</scripts>\n");
    server_.write_file("Scripts/mode/main.nut", SCRIPT);
    ASSERT_TRUE(server_.start() && server_.wait_ready()) << server_.output();
  }
  void join(JoinClient& c, const std::string& name) {
    JoinFields f;
    f.name = name;
    f.identity = "machine-of-" + name;
    ASSERT_TRUE(c.join(static_cast<uint16_t>(server_.port()), f)) << server_.output();
  }
  // Services both clients while the server prints the line.
  bool line(JoinClient& a, JoinClient& b, const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (std::chrono::steady_clock::now() < deadline) {
      if (server_.output().find(text) != std::string::npos || server_.has_line(text)) return true;
      server_.wait_for(text, 10);
      a.idle(5);
      b.idle(5);
    }
    return false;
  }
  TestServer server_;
};

TEST_F(BotsE2e, ScriptBotMovesByTheServerModelThenByItsHost) {
  start();
  JoinClient a("127.0.0.181");
  JoinClient b("127.0.0.182");
  join(a, "Ann");
  join(b, "Ben");
  size_t from = b.mark();
  command(a, "/bot");
  ASSERT_TRUE(line(a, b, "EV bot 254 true 2")) << server_.output();
  EXPECT_TRUE(server_.has_line("BOT: created [Robo] | Index [254]")) << server_.output();
  TestMessage joined;
  ASSERT_TRUE(b.wait_for(MSG_PLAYER_JOINED, WAIT_MS, from, &joined));
  EXPECT_EQ(payload_i32(joined.payload, 0), BOT_SLOT);
  EXPECT_EQ(payload_text(joined.payload, 4, 24), "Robo");
  EXPECT_TRUE(wait_matching(b, MSG_PLAYER_DESCRIPTION, from,
                            [](const TestMessage& m) { return payload_i32(m.payload, 0) == BOT_SLOT; }));

  // Nobody is spawned: the server walks it forward (+y at heading 0), at
  // most 0.108 x 30 units per second of steps of at most 0.1 s.
  TestMessage first, later;
  ASSERT_TRUE(wait_matching(b, MSG_ONFOOT, from, bot_record, &first)) << server_.output();
  EXPECT_EQ(payload_i32(first.payload, 548), 5);  // skin
  EXPECT_FLOAT_EQ(f32_at(first.payload, 552), 100.0f);
  float y0 = f32_at(first.payload, 268);
  ASSERT_TRUE(wait_matching(b, MSG_ONFOOT, b.mark(), [&](const TestMessage& m) {
    return bot_record(m) && f32_at(m.payload, 268) > y0 + 1.0f;
  }, &later)) << server_.output();
  EXPECT_NEAR(f32_at(later.payload, 564), 0.108f, 1e-5f);  // forward speed in the record
  EXPECT_FLOAT_EQ(f32_at(later.payload, 264), 0.0f);

  // Ann spawns: she is the nearest fit human and is asked to simulate it.
  size_t a_from = a.mark();
  ASSERT_TRUE(a.send_spawn_request(0));
  TestMessage host;
  ASSERT_TRUE(wait_matching(a, MSG_BOT_HOST, a_from, [](const TestMessage& m) {
    return payload_i32(m.payload, 0) == BOT_SLOT && payload_i32(m.payload, 4) == 1;
  }, &host)) << server_.output();
  EXPECT_TRUE(line(a, b, "BOT: [Robo] is simulated by [Ann]")) << server_.output();
  ASSERT_TRUE(wait_matching(a, MSG_ONFOOT, a_from, bot_record)) << server_.output();

  // Her report reaches Ben as the bot's record.
  std::vector<uint8_t> rep(28);
  int32_t slot = BOT_SLOT;
  float v[6] = {50.0f, 60.0f, 12.0f, 0.5f, 0.0f, 0.0f};
  memcpy(&rep[0], &slot, 4);
  memcpy(&rep[4], v, 24);
  size_t b_from = b.mark();
  TestMessage relayed;
  auto at_report = [](const TestMessage& m) {
    return bot_record(m) && f32_at(m.payload, 264) == 50.0f && f32_at(m.payload, 268) == 60.0f;
  };
  // Unreliable: sent again until it arrives.
  bool got = false;
  for (int i = 0; i < 40 && !got; ++i) {
    a.send(MSG_BOT_REPORT, rep);
    got = wait_matching(b, MSG_ONFOOT, b_from, at_report, &relayed, 500);
  }
  ASSERT_TRUE(got) << server_.output();
  EXPECT_FLOAT_EQ(f32_at(relayed.payload, 560), 0.5f);
}

TEST_F(BotsE2e, ScriptBotIsHurtDiesIsKickedAndBanned) {
  start();
  JoinClient a("127.0.0.183");
  JoinClient b("127.0.0.184");
  join(a, "Ann");
  join(b, "Ben");
  command(a, "/bot");
  ASSERT_TRUE(line(a, b, "EV bot 254")) << server_.output();

  // BotDamage 30 takes 30 health; Ann's damage report kills it.
  size_t from = b.mark();
  command(a, "/hurt");
  TestMessage anim;
  ASSERT_TRUE(wait_matching(b, MSG_HIT_ANIM, from, [](const TestMessage& m) {
    return payload_i32(m.payload, 0) == BOT_SLOT && payload_i32(m.payload, 4) == 0;
  })) << server_.output();
  std::vector<uint8_t> damage(44, 0);
  int32_t fields[3] = {BOT_SLOT, 0, 22};
  float amount = 500.0f;
  int32_t head = 6;
  memcpy(&damage[0], fields, 12);
  memcpy(&damage[12], &amount, 4);
  memcpy(&damage[16], &head, 4);
  from = b.mark();
  a.send(MSG_PLAYER_DAMAGE, damage);
  ASSERT_TRUE(line(a, b, "EV botdeath Robo Ann")) << server_.output();
  ASSERT_TRUE(wait_matching(b, MSG_HIT_ANIM, from, [](const TestMessage& m) {
    return payload_i32(m.payload, 0) == BOT_SLOT && payload_i32(m.payload, 4) == 17;
  }, &anim)) << server_.output();
  TestMessage death;
  ASSERT_TRUE(wait_matching(b, MSG_ONFOOT, from, [](const TestMessage& m) {
    return bot_record(m) && f32_at(m.payload, 552) == 0.0f;
  }, &death)) << server_.output();

  // Kicked, then a new bot banned: each leaves through its removal.
  from = b.mark();
  command(a, "/kick");
  ASSERT_TRUE(line(a, b, "BOT: removed [Robo] | Index [254]")) << server_.output();
  EXPECT_TRUE(line(a, b, "EV botpart 254 2")) << server_.output();
  EXPECT_TRUE(wait_matching(b, MSG_PLAYER_LEFT, from, [](const TestMessage& m) {
    return payload_i32(m.payload, 0) == BOT_SLOT;
  }));
  command(a, "/bot");
  ASSERT_TRUE(line(a, b, "BOT: created [Robo] | Index [254]")) << server_.output();
  from = b.mark();
  command(a, "/ban");
  ASSERT_TRUE(line(a, b, "CONNECTION: Banned [bot] | Index [254]")) << server_.output();
  EXPECT_TRUE(wait_matching(b, MSG_PLAYER_LEFT, from, [](const TestMessage& m) {
    return payload_i32(m.payload, 0) == BOT_SLOT;
  }));
  // Both players are still there and the server answers.
  from = a.mark();
  command(b, "/bot");
  EXPECT_TRUE(wait_matching(a, MSG_PLAYER_JOINED, from, [](const TestMessage& m) {
    return payload_i32(m.payload, 0) == BOT_SLOT;
  })) << server_.output();
}

TEST_F(BotsE2e, NpcReachesThePlayersWithItsObjectivesAndALaterJoiner) {
  start();
  JoinClient a("127.0.0.185");
  JoinClient b("127.0.0.186");
  join(a, "Ann");
  size_t from = a.mark();
  command(a, "/npc");
  ASSERT_TRUE(line(a, a, "EV npc 255 0 true")) << server_.output();
  TestMessage appear, state;
  ASSERT_TRUE(a.wait_for(MSG_NPC_APPEAR, WAIT_MS, from, &appear));
  ASSERT_EQ(appear.payload.size(), 20u);
  EXPECT_EQ(appear.payload[0] | (appear.payload[1] << 8), 0);
  EXPECT_FLOAT_EQ(f32_at(appear.payload, 4), 1.0f);
  ASSERT_TRUE(a.wait_for(MSG_NPC_STATE, WAIT_MS, from, &state));
  ASSERT_EQ(state.payload.size(), 52u);
  EXPECT_EQ(state.payload[2] | (state.payload[3] << 8), 255);

  from = a.mark();
  command(a, "/walk");
  ASSERT_TRUE(wait_matching(a, MSG_NPC_STATE, from, [](const TestMessage& m) {
    return m.payload.size() == 52 && (m.payload[2] | (m.payload[3] << 8)) == 512 && m.payload[37] == 1 &&
           f32_at(m.payload, 40) == 5.0f;
  })) << server_.output();

  // Ben joins later: the NPC comes with the world, its objective with it.
  join(b, "Ben");
  TestMessage late;
  ASSERT_TRUE(b.wait_for(MSG_NPC_APPEAR, WAIT_MS, 0));
  ASSERT_TRUE(wait_matching(b, MSG_NPC_STATE, 0, [](const TestMessage& m) {
    return m.payload.size() == 52 && m.payload[37] == 1;
  })) << server_.output();

  from = b.mark();
  command(a, "/npcgone");
  ASSERT_TRUE(line(a, b, "EV npcgone true true")) << server_.output();
  EXPECT_TRUE(b.wait_for(MSG_NPC_GONE, WAIT_MS, from));
}

}  // namespace
