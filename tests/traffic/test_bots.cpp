// Bots in-process, with the time passed in: slot choice, the server's
// movement model, the on-foot record, damage and death, the host's reports
// and every path that assumes a connection (loss, unverified peers, kick,
// ban, part of a host).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

#include "session/net_bans.h"
#include "session/net_join.h"
#include "session/net_messages.h"
#include "session/net_periodic.h"
#include "test_world_msgs_capture.h"
#include "traffic/traffic_bots.h"
#include "world/world_bans.h"

namespace {

float f32_at(const std::vector<uint8_t>& p, size_t off) {
  float v;
  memcpy(&v, &p[off], 4);
  return v;
}
int32_t i32_at(const std::vector<uint8_t>& p, size_t off) {
  int32_t v;
  memcpy(&v, &p[off], 4);
  return v;
}
uint16_t u16_at(const std::vector<uint8_t>& p, size_t off) { return static_cast<uint16_t>(p[off] | (p[off + 1] << 8)); }

std::vector<uint8_t> report(int32_t bot, float x, float y, float z, float vx = 0, float vy = 0, float vz = 0) {
  std::vector<uint8_t> b(28);
  float v[6] = {x, y, z, vx, vy, vz};
  memcpy(&b[0], &bot, 4);
  memcpy(&b[4], v, 24);
  return b;
}

class BotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_world_reset();
    net_join_sessions_reset();
    testing::internal::CaptureStdout();
  }
  void TearDown() override { printed(); }
  std::string printed() {
    if (!capturing_) return out_;
    out_ += testing::internal::GetCapturedStdout();
    capturing_ = false;
    return out_;
  }
  int bot(float x = 0, float y = 0, float z = 10, float angle = 0) { return bot_create("Robo", 7, x, y, z, angle); }
  // Steps every 30 ms for the given time; returns the time reached.
  uint32_t run(uint32_t from, uint32_t ms) {
    for (uint32_t t = 0; t <= ms; t += 30) bots_step_at(from + t);
    return from + ms;
  }
  bool capturing_ = true;
  std::string out_;
};

TEST_F(BotTest, SlotsGoFrom254DownToThePlayerLimit) {
  g_state.settings.player_limit = 100;
  EXPECT_EQ(bot(), 254);
  for (int i = 1; i < 154; ++i) ASSERT_GE(bot(), 100);
  EXPECT_EQ(bot(), 100);  // the 155th
  EXPECT_EQ(bot(), -1);   // the 156th
  EXPECT_NE(printed().find("BOT: created [Robo] | Index [254]\n"), std::string::npos);
}

TEST_F(BotTest, CreationAnnouncesAJoiningPlayer) {
  test_player_add(3, "Ann");
  SendCapture cap;
  int b = bot_create("A name that is far too long for the field", 0, 1, 2, 3, 0);
  ASSERT_EQ(b, 254);
  EXPECT_STREQ(g_state.players[b].name, "A name that is far too ");
  EXPECT_STREQ(g_state.players[b].address, "bot");
  auto joined = cap.with_id(ID_PLAYER_JOINED);
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].player, 3);
  EXPECT_EQ(i32_at(joined[0].payload, 0), b);
  EXPECT_EQ(cap.with_id(ID_PLAYER_DESCRIPTION).size(), 1u);
}

// With nobody to host it the server moves the bot: 0.108 x 30 units a
// second forward (x 1.2 sprinting), 0.08 x 30 back, 0.083 x 30 sideways.
TEST_F(BotTest, ServerModelSpeeds) {
  struct Case {
    uint32_t keys;
    float angle;
    float dx, dy;  // per second
  } cases[] = {
      {BOT_KEY_FORWARD, 0, 0, 3.24f},
      {BOT_KEY_FORWARD | BOT_KEY_SPRINT, 0, 0, 3.888f},
      {BOT_KEY_BACK, 0, 0, -2.4f},
      {BOT_KEY_RIGHT, 0, 2.49f, 0},
      {BOT_KEY_LEFT, 0, -2.49f, 0},
      {BOT_KEY_FORWARD, 90, -3.24f, 0},
      {0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    test_world_reset();
    int b = bot(100, 200, 10, c.angle);
    bot_set_keys(b, c.keys);
    uint32_t t0 = 5000;
    bots_step_at(t0);  // first step: the clock starts
    WorldVec3 start = g_state.players[b].pos;
    run(t0 + 30, 990);  // 1020 ms after the first step ... last step at t0 + 1020
    WorldVec3 end = g_state.players[b].pos;
    float seconds = 1.02f;
    EXPECT_NEAR(end.x - start.x, c.dx * seconds, 0.01f) << c.keys;
    EXPECT_NEAR(end.y - start.y, c.dy * seconds, 0.01f) << c.keys;
    EXPECT_FLOAT_EQ(end.z, 10.0f);
  }
}

TEST_F(BotTest, JumpRisesAndLandsOnTheGround) {
  int b = bot(0, 0, 5);
  bot_set_keys(b, BOT_KEY_JUMP);
  uint32_t t = 1000;
  bots_step_at(t);
  float top = 5.0f;
  for (int i = 0; i < 200; ++i) {
    t += 30;
    bots_step_at(t);
    top = std::max(top, g_state.players[b].pos.z);
  }
  EXPECT_GT(top, 5.5f);
  EXPECT_FLOAT_EQ(g_state.players[b].pos.z, 5.0f);
  EXPECT_EQ(g_bots.bots[b].in_air, 0);  // the held key does not jump again
}

TEST_F(BotTest, OnFootRecordLayout) {
  int b = bot(10, 20, 30, 90);
  bot_set_weapon(b, 5, 77);
  g_state.players[b].armour = 40;
  bot_set_keys(b, BOT_KEY_FORWARD | BOT_KEY_AIM | BOT_KEY_FIRE);
  uint8_t raw[BOT_ONFOOT_RECORD_SIZE];
  ASSERT_EQ(bot_onfoot_record(b, WorldVec3{1, 2, 3}, raw), 584u);
  std::vector<uint8_t> r(raw, raw + sizeof raw);
  EXPECT_EQ(i32_at(r, 0), b);
  EXPECT_EQ(u16_at(r, 20), 255);  // forward
  EXPECT_EQ(u16_at(r, 16), 255);  // aim
  EXPECT_EQ(u16_at(r, 38), 255);  // fire
  EXPECT_EQ(u16_at(r, 22), 0);
  EXPECT_EQ(u16_at(r, 46 + 16), 0);  // no previous record yet
  EXPECT_EQ(u16_at(r, 262), 2);
  EXPECT_FLOAT_EQ(f32_at(r, 258), 1.0f);
  // Heading 90: camera 3 units behind (+x side), 1.4 up; aim (-1, 0, 0).
  EXPECT_NEAR(f32_at(r, 226), 13.0f, 1e-4f);
  EXPECT_NEAR(f32_at(r, 230), 20.0f, 1e-4f);
  EXPECT_NEAR(f32_at(r, 234), 31.4f, 1e-4f);
  EXPECT_NEAR(f32_at(r, 238), 13.0f, 1e-4f);
  EXPECT_NEAR(f32_at(r, 214), -1.0f, 1e-4f);
  EXPECT_NEAR(f32_at(r, 218), 0.0f, 1e-4f);
  EXPECT_FLOAT_EQ(f32_at(r, 264), 10.0f);
  EXPECT_FLOAT_EQ(f32_at(r, 276), 90.0f);
  EXPECT_EQ(i32_at(r, 280), 5);
  EXPECT_EQ(i32_at(r, 284), 77);
  EXPECT_EQ(i32_at(r, 288 + 5 * 4), 77);
  EXPECT_EQ(i32_at(r, 548), 7);
  EXPECT_FLOAT_EQ(f32_at(r, 552), 100.0f);
  EXPECT_FLOAT_EQ(f32_at(r, 556), 40.0f);
  EXPECT_FLOAT_EQ(f32_at(r, 568), 3.0f);
  EXPECT_EQ(i32_at(r, 580), 30);
  // The next record carries this control block as the previous one; aiming
  // at a point gives the unit vector from the camera.
  bot_set_keys(b, 0);
  bot_aim_at(b, true, 13, 30, 31.4f);
  bot_onfoot_record(b, WorldVec3{0, 0, 0}, raw);
  r.assign(raw, raw + sizeof raw);
  EXPECT_EQ(u16_at(r, 20), 0);
  EXPECT_EQ(u16_at(r, 46 + 16), 255);
  EXPECT_EQ(u16_at(r, 262), 1);
  EXPECT_NEAR(f32_at(r, 214), 0.0f, 1e-4f);
  EXPECT_NEAR(f32_at(r, 218), 1.0f, 1e-4f);
}

TEST_F(BotTest, WeaponConstantsAndWeaponChecks) {
  int b = bot();
  struct Case {
    int64_t weapon;
    int32_t stored, constant;
  } cases[] = {{2, 2, 11}, {3, 3, 25}, {4, 4, 1}, {7, 7, 1}, {6, 6, 30}, {9, 9, 0}, {65, 9, 0}, {-1, 9, 0}};
  for (const Case& c : cases) {
    bot_set_weapon(b, c.weapon, -5);
    EXPECT_EQ(g_state.players[b].weapon, c.stored) << c.weapon;
    uint8_t raw[BOT_ONFOOT_RECORD_SIZE];
    bot_onfoot_record(b, WorldVec3{0, 0, 0}, raw);
    std::vector<uint8_t> r(raw, raw + sizeof raw);
    EXPECT_EQ(i32_at(r, 580), c.constant) << c.weapon;
    EXPECT_EQ(i32_at(r, 284), 0) << c.weapon;  // negative ammunition counts as 0
  }
}

TEST_F(BotTest, ModelRecordsGoToThePlayersOfTheBotsWorld) {
  test_player_add(1, "Here", 0);
  test_player_add(2, "Elsewhere", 4);
  int b = bot();
  bot_set_keys(b, BOT_KEY_FORWARD);
  SendCapture cap;
  bots_step_at(1000);
  auto records = cap.with_id(ID_ONFOOT_SYNC);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].player, 1);
  EXPECT_EQ(records[0].payload.size(), 584u);
  // Within 30 ms nothing more is sent.
  bots_step_at(1020);
  EXPECT_EQ(cap.with_id(ID_ONFOOT_SYNC).size(), 1u);
}

TEST_F(BotTest, DamageSharesArmourAndKills) {
  test_player_add(1, "Watcher");
  int b = bot();
  g_state.players[b].armour = 20;
  SendCapture cap;
  bot_damage_from_script(b, 30, -1, 1000);
  EXPECT_NEAR(g_state.players[b].armour, 5.0f, 1e-3f);
  EXPECT_NEAR(g_state.players[b].health, 85.0f, 1e-3f);
  // Weapon 4 always animates (animation 0), once per 700 ms.
  ASSERT_EQ(cap.with_id(ID_TRAFFIC_141).size(), 1u);
  EXPECT_EQ(i32_at(cap.with_id(ID_TRAFFIC_141)[0].payload, 4), 0);
  bot_damage_from_script(b, 1, -1, 1500);
  EXPECT_EQ(cap.with_id(ID_TRAFFIC_141).size(), 1u);
  bot_damage_from_script(b, 1, -1, 1700);
  EXPECT_EQ(cap.with_id(ID_TRAFFIC_141).size(), 2u);
  // Ignored: nothing, a negative amount, a number that is none.
  float health = g_state.players[b].health;
  bot_damage(b, 0, 0, 3, -1, 3000);
  bot_damage(b, 0, -10, 3, -1, 3000);
  bot_damage(b, 0, std::numeric_limits<float>::quiet_NaN(), 3, -1, 3000);
  EXPECT_FLOAT_EQ(g_state.players[b].health, health);
}

TEST_F(BotTest, DeathAnimationsByWeaponAndBodyPart) {
  struct Case {
    int32_t weapon, body_part, anim;
  } cases[] = {{4, 3, 27}, {4, 6, 27}, {22, 6, 17}, {22, 3, 18}, {0, 0, 18}};
  for (const Case& c : cases) {
    test_world_reset();
    test_player_add(1, "Watcher");
    int b = bot();
    g_bots.bots[b].host = 1;
    bot_set_keys(b, BOT_KEY_FORWARD);
    SendCapture cap;
    bot_damage(b, c.weapon, 1000, c.body_part, 1, 1000);
    EXPECT_TRUE(g_bots.bots[b].dead);
    EXPECT_EQ(g_state.players[b].health, 0.0f);
    EXPECT_EQ(g_bots.bots[b].keys, 0u);
    EXPECT_EQ(g_bots.bots[b].host, BOT_NO_HOST);
    auto stop = cap.with_id(ID_BOT_HOST);
    ASSERT_EQ(stop.size(), 1u);
    EXPECT_EQ(i32_at(stop[0].payload, 4), 0);
    auto anim = cap.with_id(ID_TRAFFIC_141);
    ASSERT_EQ(anim.size(), 1u);
    EXPECT_EQ(i32_at(anim[0].payload, 0), b);
    EXPECT_EQ(i32_at(anim[0].payload, 4), c.anim) << c.weapon << " " << c.body_part;
    auto last = cap.with_id(ID_ONFOOT_SYNC);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(u16_at(last[0].payload, 20), 0);  // a dead bot holds no key
    EXPECT_FLOAT_EQ(f32_at(last[0].payload, 560), 0.0f);
    // Dead: no more damage, no more movement.
    cap.clear();
    bot_damage(b, 0, 50, 3, 1, 2000);
    run(2000, 300);
    EXPECT_TRUE(cap.messages.empty());
  }
}

TEST_F(BotTest, ASpawnRevivesADeadBot) {
  int b = bot(0, 0, 4);
  bot_damage(b, 0, 1000, 3, -1, 1000);
  ASSERT_TRUE(g_bots.bots[b].dead);
  bot_revive(b);
  EXPECT_FALSE(g_bots.bots[b].dead);
  EXPECT_FLOAT_EQ(g_state.players[b].health, 100.0f);
  bot_set_keys(b, BOT_KEY_FORWARD);
  bots_step_at(2000);
  bots_step_at(2100);
  EXPECT_GT(g_state.players[b].pos.y, 0.0f);  // it moves again
  bot_revive(3);  // not a bot: nothing
}

TEST_F(BotTest, FixedShotAmounts) {
  struct Case {
    int32_t weapon;
    float amount;
  } cases[] = {{0, 4}, {1, 15}, {2, 15}, {3, 8}, {4, 45}, {5, 20}, {6, 20}, {7, 90}, {8, 10}, {-3, 10}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(bot_shot_amount(c.weapon), c.amount) << c.weapon;
}

// Reports (222) are heard only from the bot's host, for a living bot, with
// finite values and z not below -50.
TEST_F(BotTest, HostReportsAreCheckedAndRelayed) {
  test_player_add(1, "Host");
  test_player_add(2, "Other");
  int b = bot();
  g_bots.bots[b].host = 1;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    int32_t sender;
    std::vector<uint8_t> payload;
    bool accepted;
  } cases[] = {
      {"from the host", 1, report(b, 5, 6, 7, 1, 0, 0), true},
      {"from another client", 2, report(b, 50, 6, 7), false},
      {"nan position", 1, report(b, nan, 6, 7), false},
      {"infinite velocity", 1, report(b, 5, 6, 7, inf), false},
      {"below -50", 1, report(b, 5, 6, -51), false},
      {"slot -1", 1, report(-1, 5, 6, 7), false},
      {"slot 255", 1, report(255, 5, 6, 7), false},
      {"slot of a player", 1, report(2, 5, 6, 7), false},
      {"too short", 1, std::vector<uint8_t>(27, 0), false},
  };
  for (const Case& c : cases) {
    g_state.players[b].pos = {0, 0, 10};
    g_state.players[2].pos = {0, 0, 0};
    SendCapture cap;
    bot_report_at(c.sender, c.payload.data(), c.payload.size(), 1000);
    auto relayed = cap.with_id(ID_ONFOOT_SYNC);
    if (c.accepted) {
      EXPECT_FLOAT_EQ(g_state.players[b].pos.x, 5.0f) << c.what;
      ASSERT_EQ(relayed.size(), 1u) << c.what;
      EXPECT_EQ(relayed[0].player, 2) << c.what;  // not back to the host
      EXPECT_FLOAT_EQ(f32_at(relayed[0].payload, 560), 1.0f);
    } else {
      EXPECT_FLOAT_EQ(g_state.players[b].pos.x, 0.0f) << c.what;
      EXPECT_FLOAT_EQ(g_state.players[2].pos.x, 0.0f) << c.what;
      EXPECT_TRUE(relayed.empty()) << c.what;
    }
  }
  // A dead bot takes no report.
  bot_damage(b, 0, 1000, 3, -1, 2000);
  g_bots.bots[b].host = 1;
  auto r = report(b, 9, 9, 9);
  bot_report_at(1, r.data(), r.size(), 3000);
  EXPECT_FLOAT_EQ(g_state.players[b].pos.x, 0.0f);
}

void join_session(int32_t slot) {
  g_sessions[slot].connected = 1;
  g_sessions[slot].accepted = 1;
  g_sessions[slot].joined = 1;
}

TEST_F(BotTest, HostedBotIsSentToItsHost) {
  test_player_add(1, "Host");
  join_session(1);
  int b = bot();
  g_bots.bots[b].host = 1;
  g_bots.bots[b].host_checked_at = 1000;
  SendCapture cap;
  bots_step_at(1000);
  auto tell = cap.with_id(ID_BOT_HOST);
  ASSERT_EQ(tell.size(), 1u);
  EXPECT_EQ(tell[0].player, 1);
  EXPECT_EQ(i32_at(tell[0].payload, 0), b);
  EXPECT_EQ(i32_at(tell[0].payload, 4), 1);
  auto rec = cap.with_id(ID_ONFOOT_SYNC);
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].player, 1);
  // The host learns again only after 1000 ms.
  bots_step_at(1500);
  EXPECT_EQ(cap.with_id(ID_BOT_HOST).size(), 1u);
  bots_step_at(2000);
  EXPECT_EQ(cap.with_id(ID_BOT_HOST).size(), 2u);
}

// A host that leaves lets the bot go back to the server model at once.
TEST_F(BotTest, HostLeavingSwitchesToTheServerModel) {
  test_player_add(1, "Host");
  int b = bot();
  g_bots.bots[b].host = 1;
  world_player_release(1);
  bots_player_left(1);
  bots_step_at(1000);
  EXPECT_EQ(g_bots.bots[b].host, BOT_NO_HOST);
  EXPECT_NE(printed().find("BOT: [Robo] has no host: server model\n"), std::string::npos);
}

// The nearest joined, spawned human of the bot's world simulates it; it
// stays host until a check (every 1500 ms) finds it unfit.
TEST_F(BotTest, HostChoiceAndChange) {
  test_player_add(1, "Far")->pos = {100, 0, 0};
  test_player_add(2, "Near")->pos = {10, 0, 0};
  test_player_add(3, "Unjoined")->pos = {1, 0, 0};
  test_player_add(4, "Other world", 6)->pos = {0, 0, 0};
  test_player_add(5, "Unspawned", 0, false)->pos = {0, 0, 0};
  for (int s : {1, 2, 4, 5}) join_session(s);
  int b = bot();
  bots_step_at(1000);
  EXPECT_EQ(g_bots.bots[b].host, 2);
  // Near goes away to another world; the bot notices at the next check.
  g_state.players[2].world = 6;
  g_state.players[1].pos = {50, 0, 0};
  SendCapture cap;
  bots_step_at(2000);
  EXPECT_EQ(g_bots.bots[b].host, 2);
  bots_step_at(2500);
  EXPECT_EQ(g_bots.bots[b].host, 1);
  bool told_stop = false;
  for (const CapturedMessage& m : cap.with_id(ID_BOT_HOST))
    if (m.player == 2 && i32_at(m.payload, 4) == 0) told_stop = true;
  EXPECT_TRUE(told_stop);
  // A nearer player does not take over while the host fits.
  g_state.players[2].world = 0;
  bots_step_at(4100);
  EXPECT_EQ(g_bots.bots[b].host, 1);
  std::string out = printed();
  EXPECT_NE(out.find("BOT: [Robo] is simulated by [Near]\n"), std::string::npos) << out;
  EXPECT_NE(out.find("BOT: [Robo] is simulated by [Far]\n"), std::string::npos) << out;
}

// Every path that assumes a connection passes a bot by: loss detection and
// the unverified-peer drop (even hours later) leave it alone; a kick and a
// ban take it through its own removal.
class BotPeerless : public BotTest {
 protected:
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_dir_ = cwd;
    std::string pattern = (std::filesystem::temp_directory_path() / "qm_bots_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    BotTest::SetUp();
  }
  void TearDown() override {
    BotTest::TearDown();
    EXPECT_EQ(chdir(old_dir_.c_str()), 0);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string dir_, old_dir_;
};

TEST_F(BotPeerless, NeverLostNorDroppedAsUnverified) {
  int b = bot();
  net_periodic_reset(1000, 100);
  for (uint32_t s = 100; s < 100 + 3600; s += 600) net_periodic_late_at(1000 + s * 1000, s);
  EXPECT_TRUE(bot_is_bot(b));
  EXPECT_EQ(printed().find("Lost"), std::string::npos);
  EXPECT_EQ(printed().find("unverified"), std::string::npos);
}

TEST_F(BotPeerless, KickedAndBannedThroughItsRemoval) {
  test_player_add(1, "Watcher");
  struct Case {
    const char* what;
    void (*act)(int32_t);
  } cases[] = {
      {"kick", [](int32_t s) { net_player_kick(s, false, nullptr); }},
      {"kick to the join screen", [](int32_t s) { net_player_kick(s, true, nullptr); }},
      {"ban", [](int32_t s) { net_player_ban(s); }},
  };
  for (const Case& c : cases) {
    int b = bot();
    g_bots.bots[b].host = 1;
    SendCapture cap;
    c.act(b);
    EXPECT_FALSE(world_player_valid(b)) << c.what;
    EXPECT_EQ(g_bots.bots[b].host, BOT_NO_HOST) << c.what;
    auto left = cap.with_id(ID_PLAYER_LEFT);
    ASSERT_EQ(left.size(), 1u) << c.what;
    EXPECT_EQ(i32_at(left[0].payload, 0), b);
    auto stop = cap.with_id(ID_BOT_HOST);
    ASSERT_EQ(stop.size(), 1u) << c.what;
    EXPECT_EQ(i32_at(stop[0].payload, 4), 0);
    // Gone: a second kick or ban and a destroy do nothing.
    c.act(b);
    EXPECT_FALSE(bot_remove(b));
  }
  std::string out = printed();
  EXPECT_NE(out.find("BOT: removed [Robo] | Index [254]\n"), std::string::npos) << out;
  EXPECT_NE(out.find("CONNECTION: Banned [bot] | Index [254]\n"), std::string::npos) << out;
}

}  // namespace
