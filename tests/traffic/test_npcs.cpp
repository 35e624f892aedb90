// NPCs in-process, with the time passed in: creation and removal, the
// objectives and their messages, the clients' reports from the right and
// the wrong client, death, revival and immunity, shots and the relayed hit
// animations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "session/net_join.h"
#include "session/net_messages.h"
#include "test_world_msgs_capture.h"
#include "traffic/traffic_npcs.h"

namespace {

// Copies the bytes instead of casting the pointer, because fields sit at odd offsets such as 25.
// Nothing checks that off + 4 lies inside the payload, so tests assert the message size or count
// first.
int32_t i32_at(const std::vector<uint8_t>& p, size_t off) {
  int32_t v;
  memcpy(&v, &p[off], 4);
  return v;
}
int16_t i16_at(const std::vector<uint8_t>& p, size_t off) {
  int16_t v;
  memcpy(&v, &p[off], 2);
  return v;
}
// Joins the two bytes by hand, low byte first.
uint16_t u16_at(const std::vector<uint8_t>& p, size_t off) { return static_cast<uint16_t>(p[off] | (p[off + 1] << 8)); }

// Builds the 21 bytes of a client's report: the NPC number at 0, four floats for position and
// heading at 2 to 17, then seat, health and armour at 18, 19 and 20. The number counts from 0 and
// is not the player slot.
std::vector<uint8_t> npc_report(uint16_t number, float x, float y, float z, float heading, uint8_t seat, uint8_t health,
                                uint8_t armour) {
  std::vector<uint8_t> b(21);
  memcpy(&b[0], &number, 2);
  float v[4] = {x, y, z, heading};
  memcpy(&b[2], v, 16);
  b[18] = seat;
  b[19] = health;
  b[20] = armour;
  return b;
}

// Each test starts with a reset world and reset sessions, which are two separate stores. The clock
// is the member now, starting at 1000 ms; it moves only when a test adds to it, so spacing rules
// can be tried to the millisecond.
class NpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_world_reset();
    net_join_sessions_reset();
  }
  // Adds a player whose reports can be heard: a known position and a session that is connected,
  // accepted and joined. A player from test_player_add alone still receives messages, which is how
  // tests add a mere listener.
  PlayerRecord* reporter(int slot, float x, int32_t world = 0) {
    PlayerRecord* p = test_player_add(slot, "Rep", world);
    p->pos = {x, 0, 0};
    p->position_known = 1;
    g_sessions[slot].connected = 1;
    g_sessions[slot].accepted = 1;
    g_sessions[slot].joined = 1;
    return p;
  }
  // Sends a report of NPC number 0 at now; returns whether it was stored
  // (the position moved to x).
  bool reported(int from, float x, uint8_t health, uint8_t armour = 0, uint8_t seat = 0) {
    auto r = npc_report(0, x, 0, 0, 1.5f, seat, health, armour);
    npc_report_at(from, r.data(), r.size(), now);
    // Comparing floats exactly works because x is copied bit for bit. Each call needs an x the NPC
    // does not have yet, or a dropped report would look stored.
    return g_state.players[NPC_FIRST_SLOT].pos.x == x;
  }
  uint32_t now = 1000;
};

TEST_F(NpcTest, CreationTellsEveryPlayerAndFillsTheSlots) {
  test_player_add(2, "Ann");
  SendCapture cap;
  // Skin 500 is above the range and is stored as 300, both as the current skin and as the one to
  // return to on respawn.
  int n = npc_create(500, 1, 2, 3, 90, now);
  ASSERT_EQ(n, NPC_FIRST_SLOT);
  const PlayerRecord& p = g_state.players[n];
  EXPECT_STREQ(p.name, "NPC");
  EXPECT_STREQ(p.address, "npc00");
  EXPECT_EQ(p.skin, 300);
  EXPECT_EQ(p.npc_home_skin, 300);
  EXPECT_EQ(g_npcs.count, 1);
  auto appear = cap.with_id(ID_NPC_136);
  ASSERT_EQ(appear.size(), 1u);
  EXPECT_EQ(appear[0].player, 2);
  ASSERT_EQ(appear[0].payload.size(), 20u);
  EXPECT_EQ(i16_at(appear[0].payload, 2), 300);
  auto state = cap.with_id(ID_NPC_137);
  ASSERT_EQ(state.size(), 1u);
  ASSERT_EQ(state[0].payload.size(), 52u);
  EXPECT_EQ(u16_at(state[0].payload, 2), NPC_MASK_FULL);
  EXPECT_EQ(state[0].payload[20], 100);              // health
  EXPECT_EQ(i16_at(state[0].payload, 31), -1);       // no vehicle
  EXPECT_EQ(static_cast<int8_t>(state[0].payload[33]), -1);
  EXPECT_EQ(i16_at(state[0].payload, 38), -1);       // no target
  // Starts at 1 because the first NPC already holds NPC_FIRST_SLOT. Slots are handed out in rising
  // order until MAX_NPCS are taken; the next call gives -1.
  for (int i = 1; i < MAX_NPCS; ++i) ASSERT_EQ(npc_create(0, 0, 0, 0, 0, now), NPC_FIRST_SLOT + i);
  EXPECT_EQ(npc_create(0, 0, 0, 0, 0, now), -1);
  EXPECT_EQ(npc_create(0, std::numeric_limits<float>::quiet_NaN(), 0, 0, 0, now), -1);
  // The address carries the NPC number with at least two digits: number 0 gives npc00, number 12
  // gives npc12.
  EXPECT_STREQ(g_state.players[NPC_FIRST_SLOT + 12].address, "npc12");
}

TEST_F(NpcTest, RemovalAndTheWorldReset) {
  test_player_add(2, "Ann");
  int a = npc_create(1, 0, 0, 0, 0, now);
  npc_create(2, 0, 0, 0, 0, now);
  // Opened after both creations, so the capture holds nothing but what removal sends.
  SendCapture cap;
  EXPECT_TRUE(npc_remove(a));
  EXPECT_FALSE(npc_remove(a));
  EXPECT_FALSE(npc_remove(3));  // a player slot
  EXPECT_EQ(g_npcs.count, 1);
  EXPECT_TRUE(g_state.players[a].is_npc);  // the slot stays an NPC slot
  ASSERT_EQ(cap.with_id(ID_NPC_138).size(), 1u);
  // The removal message names the NPC by its number, 0, and not by its slot.
  EXPECT_EQ(u16_at(cap.with_id(ID_NPC_138)[0].payload, 0), 0);
  // The reset removes the NPC that is left and tells Ann, which makes the second 138. Numbering
  // then starts again at the first slot.
  world_state_reset_world();
  EXPECT_EQ(cap.with_id(ID_NPC_138).size(), 2u);
  EXPECT_EQ(g_npcs.count, 0);
  EXPECT_EQ(npc_create(0, 0, 0, 0, 0, now), NPC_FIRST_SLOT);
}

TEST_F(NpcTest, ObjectivesAndTheirMasks) {
  test_player_add(2, "Target");
  int n = npc_create(0, 0, 0, 0, 0, now);
  int car = world_vehicle_create(100, 5, 5, 5, 0, 1, 1);
  ASSERT_GE(car, 0);
  WorldVec3 point = {7, 8, 9};
  // The rows run in order on one NPC, so objective and target are the state after the row,
  // including what earlier rows left. The refused rows after "attack a player" therefore expect 3
  // and 2 again. Moving or inserting a row changes what the later ones must expect. The mask is
  // read for accepted rows only.
  struct Case {
    const char* what;
    bool (*act)(int n, int car, const WorldVec3& point);
    bool accepted;
    uint16_t mask;
    int32_t objective, target;
  } cases[] = {
      {"walk to a point", [](int n, int, const WorldVec3& p) { return npc_set_objective(n, 1, &p, -1); }, true,
       NPC_MASK_OBJECTIVE, 1, -1},
      {"run without a point", [](int n, int, const WorldVec3&) { return npc_set_objective(n, 2, nullptr, -1); },
       true, NPC_MASK_OBJECTIVE, 2, -1},
      {"attack a player", [](int n, int, const WorldVec3&) { return npc_set_objective(n, 3, nullptr, 2); }, true,
       NPC_MASK_OBJECTIVE, 3, 2},
      {"follow nobody", [](int n, int, const WorldVec3&) { return npc_set_objective(n, 4, nullptr, -1); }, false, 0,
       3, 2},
      {"follow a free slot", [](int n, int, const WorldVec3&) { return npc_set_objective(n, 4, nullptr, 77); }, false,
       0, 3, 2},
      {"kind 5", [](int n, int, const WorldVec3&) { return npc_set_objective(n, 5, nullptr, -1); }, false, 0, 3, 2},
      {"kind -1", [](int n, int, const WorldVec3&) { return npc_set_objective(n, -1, nullptr, -1); }, false, 0, 3, 2},
      {"kind 2^32", [](int n, int, const WorldVec3&) { return npc_set_objective(n, 1ll << 32, nullptr, -1); }, false,
       0, 3, 2},
      {"leave without a vehicle", [](int n, int, const WorldVec3&) { return npc_leave_vehicle(n); }, false, 0, 3, 2},
      {"set drive-to on foot", [](int n, int, const WorldVec3& p) { return npc_set_drive_to(n, p, 50); }, false, 0, 3,
       2},
      {"drive a missing car", [](int n, int, const WorldVec3& p) { return npc_drive_to(n, 4000, p); }, false, 0, 3,
       2},
      {"enter a car", [](int n, int car, const WorldVec3&) { return npc_enter_vehicle(n, car); }, true,
       NPC_MASK_OBJECTIVE, 6, 0},
      {"drive a car", [](int n, int car, const WorldVec3& p) { return npc_drive_to(n, car, p); }, true,
       NPC_MASK_DRIVE_TO, 5, 0},
      {"set drive-to while driving", [](int n, int, const WorldVec3& p) { return npc_set_drive_to(n, p, 300); }, true,
       NPC_MASK_DRIVE_TO, 5, 0},
      {"leave the car", [](int n, int, const WorldVec3&) { return npc_leave_vehicle(n); }, true, NPC_MASK_OBJECTIVE,
       7, 0},
      {"a player slot", [](int, int, const WorldVec3&) { return npc_set_objective(2, 1, nullptr, -1); }, false, 0, 7,
       0},
  };
  for (const Case& c : cases) {
    // A new capture for each row, so an accepted call must send exactly one state message and a
    // refused one none.
    SendCapture cap;
    EXPECT_EQ(c.act(n, car, point), c.accepted) << c.what;
    auto sent = cap.with_id(ID_NPC_137);
    if (c.accepted) {
      ASSERT_EQ(sent.size(), 1u) << c.what;
      EXPECT_EQ(u16_at(sent[0].payload, 2), c.mask) << c.what;
      EXPECT_EQ(sent[0].payload[37], c.objective) << c.what;
    } else {
      EXPECT_TRUE(sent.empty()) << c.what;
    }
    // Checked for refused rows too: a call that returns false must leave the old objective in
    // place.
    EXPECT_EQ(g_state.players[n].npc_objective, c.objective) << c.what;
    // From objective 5 on the NPC deals with a vehicle and the target column is just a filler 0,
    // so it is not compared.
    if (c.objective < 5) {
      EXPECT_EQ(g_state.players[n].npc_target, c.target) << c.what;
    }
  }
  // Walking kept the point; driving stores the car, seat 0 and the speed.
  const PlayerRecord& p = g_state.players[n];
  EXPECT_FLOAT_EQ(p.npc_target_pos.x, 7.0f);
  // The car is still stored although the last accepted row told the NPC to leave it;
  // SeatsInReports shows that a client's report clears it.
  EXPECT_EQ(p.vehicle, car);
  EXPECT_EQ(p.reg_seat, 0);
  // The 300 given while driving was cut to the maximum speed.
  EXPECT_FLOAT_EQ(p.npc_speed, NPC_SPEED_MAX);
}

TEST_F(NpcTest, CruiseSpeedAndStyleAreSentOnlyWhileDriving) {
  int n = npc_create(0, 0, 0, 0, 0, now);
  test_player_add(2, "Ann");
  int car = world_vehicle_create(100, 5, 5, 5, 0, 1, 1);
  SendCapture cap;
  // Both setters clamp and store even on foot: -4 becomes 0 and 99 becomes NPC_STYLE_MAX. They
  // send nothing until the NPC drives.
  npc_set_cruise_speed(n, -4);
  npc_set_driving_style(n, 99);
  EXPECT_TRUE(cap.with_id(ID_NPC_137).empty());
  EXPECT_FLOAT_EQ(g_state.players[n].npc_speed, 0.0f);
  EXPECT_EQ(g_npcs.npcs[0].driving_style, NPC_STYLE_MAX);
  ASSERT_TRUE(npc_drive_to(n, car, WorldVec3{1, 1, 1}));
  // Drops the message of npc_drive_to, so that the two setters below account for everything
  // counted.
  cap.clear();
  npc_set_cruise_speed(n, 40);
  npc_set_driving_style(n, -2);
  auto sent = cap.with_id(ID_NPC_137);
  // One message for each setter, in call order. The second therefore carries both changes: speed
  // 40 from the first call and style 0, raised from -2.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(i32_at(sent[1].payload, 25), 40);  // drive speed
  EXPECT_EQ(sent[1].payload[22], 0);           // driving style
}

// Reports are heard only from a joined client of the NPC's world near the
// NPC, with a finite position near that client.
TEST_F(NpcTest, ReportsFromTheRightAndTheWrongClient) {
  reporter(1, 10);
  reporter(2, 10, 5);                 // other world
  reporter(3, 900);                   // far away
  PlayerRecord* unjoined = test_player_add(4, "Unjoined");
  unjoined->position_known = 1;
  test_player_add(6, "Bot")->is_bot = 1;
  g_state.players[6].position_known = 1;
  // The NPC stands at the origin as number 0, 10 units from players 1 and 2, so player 2 can fail
  // on its world alone.
  npc_create(0, 0, 0, 0, 0, now);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Stored means that the NPC's x changed. A NaN that slipped through would count as a change too,
  // since NaN compares unequal to everything.
  struct Case {
    const char* what;
    int sender;
    std::vector<uint8_t> payload;
    bool stored;
  } cases[] = {
      {"other world", 2, npc_report(0, 11, 0, 0, 0, 0, 100, 0), false},
      {"far from the NPC", 3, npc_report(0, 890, 0, 0, 0, 0, 100, 0), false},
      {"not joined", 4, npc_report(0, 12, 0, 0, 0, 0, 100, 0), false},
      {"a bot's slot", 6, npc_report(0, 13, 0, 0, 0, 0, 100, 0), false},
      {"a position far from the reporter", 1, npc_report(0, 5000, 0, 0, 0, 0, 100, 0), false},
      {"nan position", 1, npc_report(0, nan, 0, 0, 0, 0, 100, 0), false},
      {"nan heading", 1, npc_report(0, 14, 0, 0, nan, 0, 100, 0), false},
      {"unknown number", 1, npc_report(1, 15, 0, 0, 0, 0, 100, 0), false},
      {"number 64", 1, npc_report(64, 15, 0, 0, 0, 0, 100, 0), false},
      {"number 65535", 1, npc_report(65535, 15, 0, 0, 0, 0, 100, 0), false},
      {"too short", 1, std::vector<uint8_t>(20, 0), false},
      {"the right client", 1, npc_report(0, 16, 0, 0, 0, 0, 100, 0), true},
      {"again within 250 ms", 1, npc_report(0, 17, 0, 0, 0, 0, 100, 0), false},
  };
  // Rows are 100 ms apart. The good report arrives at 2100 and the last one at 2200, which is too
  // soon after it for the 250 ms spacing.
  for (const Case& c : cases) {
    float before = g_state.players[NPC_FIRST_SLOT].pos.x;
    npc_report_at(c.sender, c.payload.data(), c.payload.size(), now);
    float after = g_state.players[NPC_FIRST_SLOT].pos.x;
    EXPECT_EQ(after != before, c.stored) << c.what;
    now += 100;
  }
}

// The times matter here: hurt at 1000, dead at 1260, dead again at 1520, revived at 1780, health
// ignored at 2040, dead for the second time at 3340. The steps of 260 ms keep each report clear of
// the 250 ms spacing.
TEST_F(NpcTest, DiesOnceRevivesAndIgnoresHealthAfterARevival) {
  reporter(1, 0);
  test_player_add(2, "Ann");
  int n = npc_create(0, 0, 0, 0, 0, now);
  SendCapture cap;
  EXPECT_TRUE(reported(1, 1, 60));
  EXPECT_FLOAT_EQ(g_state.players[n].health, 60.0f);
  EXPECT_EQ(cap.with_id(ID_NPC_137).size(), 2u);  // to both players, mask 12
  EXPECT_EQ(u16_at(cap.with_id(ID_NPC_137)[0].payload, 2), NPC_MASK_REPORT);
  now += 260;
  EXPECT_TRUE(reported(1, 2, 0));
  EXPECT_TRUE(g_npcs.npcs[0].dead);
  size_t after_death = cap.with_id(ID_NPC_137).size();
  // Only 260 ms have passed since the first change was sent, less than the 300 ms between ordinary
  // changes. A death does not wait for that.
  EXPECT_EQ(after_death, 4u);  // the death goes out at once
  now += 260;
  EXPECT_TRUE(reported(1, 3, 0));  // dies once: nothing more
  EXPECT_EQ(cap.with_id(ID_NPC_137).size(), after_death);
  now += 260;
  // For a dead NPC a health above 0 counts as a revival, whereas a living NPC's health cannot be
  // raised by a report.
  EXPECT_TRUE(reported(1, 4, 80));  // revived
  EXPECT_FALSE(g_npcs.npcs[0].dead);
  EXPECT_FLOAT_EQ(g_state.players[n].health, 80.0f);
  now += 260;
  EXPECT_TRUE(reported(1, 5, 0));  // within 1.5 s: health ignored
  EXPECT_FALSE(g_npcs.npcs[0].dead);
  // Brings the time to 1560 ms after the revival, just past the 1.5 s in which reported health is
  // ignored.
  now += 1300;
  EXPECT_TRUE(reported(1, 6, 0));
  EXPECT_TRUE(g_npcs.npcs[0].dead);
}

TEST_F(NpcTest, RaisedHealthIsIgnoredAndChangesAreSentEvery300Ms) {
  reporter(1, 0);
  int n = npc_create(0, 0, 0, 0, 0, now);
  // Set directly, without a message, so that the reported 60 is a raise.
  g_state.players[n].armour = 50;
  SendCapture cap;
  EXPECT_TRUE(reported(1, 1, 100, 60));  // armour raised: ignored
  EXPECT_FLOAT_EQ(g_state.players[n].armour, 50.0f);
  now += 250;
  EXPECT_TRUE(reported(1, 2, 90, 50));
  EXPECT_FLOAT_EQ(g_state.players[n].health, 90.0f);
  now += 250;
  EXPECT_TRUE(reported(1, 3, 80, 50));  // stored, but sent only after 300 ms
  EXPECT_FLOAT_EQ(g_state.players[n].health, 80.0f);
  // Health 90 was sent at 1250 and health 80 came at 1500, 250 ms later, so it was stored without
  // being sent. At 1750 the gap is 500 ms and 70 goes out. The reporter is the only player, so
  // each change is one message.
  EXPECT_EQ(cap.with_id(ID_NPC_137).size(), 1u);
  now += 250;
  EXPECT_TRUE(reported(1, 4, 70, 50));
  EXPECT_EQ(cap.with_id(ID_NPC_137).size(), 2u);
}

// An immune NPC is never hurt by a report; its reporter hears the true
// state at most twice a second.
TEST_F(NpcTest, ImmuneNpcIsCorrectedAtMostTwiceASecond) {
  reporter(1, 0);
  int n = npc_create(0, 0, 0, 0, 0, now);
  g_state.players[n].immune = 1;
  SendCapture cap;
  // Reports come at 1000, 1125 and so on to 1875. The 250 ms spacing lets through those at 1000,
  // 1250, 1500 and 1750; of these, 1000 and 1500 are answered with a correction.
  for (int i = 0; i < 8; ++i) {
    reported(1, static_cast<float>(i + 1), 10);
    now += 125;  // reports every 125 ms: half of them are heard
  }
  EXPECT_FLOAT_EQ(g_state.players[n].health, 100.0f);
  auto sent = cap.with_id(ID_NPC_137);
  ASSERT_EQ(sent.size(), 2u);  // 1000 ms of reports
  for (const CapturedMessage& m : sent) {
    EXPECT_EQ(m.player, 1);
    // The whole state goes back, not just health, so the reporter's copy is put right in one
    // message.
    EXPECT_EQ(u16_at(m.payload, 2), NPC_MASK_FULL);
    EXPECT_EQ(m.payload[20], 100);
  }
}

TEST_F(NpcTest, SeatsInReports) {
  reporter(1, 0);
  int n = npc_create(0, 0, 0, 0, 0, now);
  int car = world_vehicle_create(100, 5, 5, 5, 0, 1, 1);
  ASSERT_TRUE(npc_enter_vehicle(n, car));
  // The report ends the enter objective: the NPC is now seated and goes idle. The seat byte is one
  // higher than the stored seat, so 1 becomes seat 0.
  EXPECT_TRUE(reported(1, 1, 100, 0, 1));  // seat byte 1: the driver's seat
  EXPECT_EQ(g_state.players[n].vehicle, car);
  EXPECT_EQ(g_state.players[n].reg_seat, 0);
  EXPECT_EQ(g_state.players[n].npc_objective, NPC_OBJ_IDLE);
  // Sets the objective only. The vehicle is let go when the report below says that the NPC is on
  // foot.
  ASSERT_TRUE(npc_leave_vehicle(n));
  now += 300;
  EXPECT_TRUE(reported(1, 2, 100, 0, 10));  // above 9: on foot
  EXPECT_EQ(g_state.players[n].vehicle, -1);
  EXPECT_EQ(g_state.players[n].npc_objective, NPC_OBJ_IDLE);
}

TEST_F(NpcTest, RespawnRestoresTheHome) {
  test_player_add(2, "Ann");
  reporter(1, 0);
  int n = npc_create(12, 1, 2, 3, 45, now);
  // Moves the NPC to x 9 and kills it, so that the respawn has a position, a health and a dead
  // flag to restore.
  reported(1, 9, 0);
  g_state.players[n].skin = 40;
  SendCapture cap;
  npc_respawn(n, now);
  const PlayerRecord& p = g_state.players[n];
  EXPECT_FLOAT_EQ(p.pos.x, 1.0f);
  EXPECT_FLOAT_EQ(p.angle, 45.0f);
  EXPECT_EQ(p.skin, 12);
  EXPECT_FLOAT_EQ(p.health, 100.0f);
  EXPECT_FALSE(g_npcs.npcs[0].dead);
  std::vector<uint8_t> ids;
  for (const CapturedMessage& m : cap.messages)
    if (m.player == 2) ids.push_back(m.id);
  // The order matters to a client: the old NPC is removed, the new one appears, then its state
  // follows. Only Ann's messages are taken, because the reporter is sent its own.
  EXPECT_EQ(ids, (std::vector<uint8_t>{ID_NPC_138, ID_NPC_136, ID_NPC_137}));
  EXPECT_EQ(u16_at(cap.with_id(ID_NPC_137)[0].payload, 2), NPC_MASK_RESPAWN);
}

TEST_F(NpcTest, ShotsNameTheSenderAsLastKiller) {
  reporter(1, 0);
  npc_create(0, 0, 0, 0, 0, now);
  // Builds a 14 byte shot: the NPC number at 0, the shooter's slot at 2, the rest zero.
  auto shot = [](uint16_t number, int32_t shooter) {
    std::vector<uint8_t> b(14, 0);
    memcpy(&b[0], &number, 2);
    memcpy(&b[2], &shooter, 4);
    return b;
  };
  auto other = shot(0, 7);  // names somebody else: no killer
  npc_handle_shot(1, other.data(), other.size());
  EXPECT_EQ(g_npcs.npcs[0].last_killer, -1);
  // There is no NPC number 9, so this shot must be passed over without touching anything.
  auto unknown = shot(9, 1);
  npc_handle_shot(1, unknown.data(), unknown.size());
  auto own = shot(0, 1);
  npc_handle_shot(1, own.data(), own.size());
  EXPECT_EQ(g_npcs.npcs[0].last_killer, 1);
}

// Hit animations name their sender whatever the client wrote, go to the
// others of its world only, and animations outside 13..28 become 0.
TEST_F(NpcTest, HitAnimationsAreRelayedAsTheSenders) {
  test_player_add(1, "Sender");
  test_player_add(2, "Same world");
  test_player_add(3, "Other world", 4);
  // The first field varies to show that it has no influence: the relayed message says 1 in each
  // row. Animations 12 and 29 lie just outside the range at either end.
  struct Case {
    int32_t player_field, anim, sent_anim;
  } cases[] = {{1, 13, 13}, {2, 28, 28}, {200, 12, 0}, {-5, 29, 0}, {1, -1, 0}};
  for (const Case& c : cases) {
    std::vector<uint8_t> b(8);
    memcpy(&b[0], &c.player_field, 4);
    memcpy(&b[4], &c.anim, 4);
    SendCapture cap;
    npc_hit_anim_at(1, b.data(), b.size(), now);
    // Of three players one is told: the sender is left out, and so is player 3 in world 4.
    ASSERT_EQ(cap.messages.size(), 1u) << c.anim;
    EXPECT_EQ(cap.messages[0].player, 2);
    EXPECT_EQ(i32_at(cap.messages[0].payload, 0), 1);
    EXPECT_EQ(i32_at(cap.messages[0].payload, 4), c.sent_anim);
    npc_hit_anim_at(1, b.data(), b.size(), now + 50);  // within 100 ms: dropped
    EXPECT_EQ(cap.messages.size(), 1u);
    // Exactly 100 ms after the accepted message the next one passes again; the dropped one at 50
    // ms does not restart the wait.
    now += 100;
  }
}

TEST_F(NpcTest, JoinersGetEveryNpcAndTheLastLeaverClearsThem) {
  test_player_add(2, "Ann");
  npc_create(0, 0, 0, 0, 0, now);
  npc_create(1, 0, 0, 0, 0, now);
  SendCapture cap;
  npcs_send_all_to(2);
  // Each NPC must appear before its state is sent, so the messages come in pairs, NPC by NPC.
  EXPECT_EQ(cap.ids_to(2), (std::vector<uint8_t>{ID_NPC_136, ID_NPC_137, ID_NPC_136, ID_NPC_137}));
  g_sessions[2].connected = 1;
  npcs_player_left(2);
  EXPECT_EQ(g_npcs.count, 2);  // npc_clear_when_empty is off
  g_config.npc_clear_when_empty = 1;
  g_sessions[3].connected = 1;
  npcs_player_left(2);
  EXPECT_EQ(g_npcs.count, 2);  // somebody is still there
  g_sessions[3].connected = 0;
  // Session 2 is still marked connected here. The leaver's own session must not count as somebody
  // present, or the last one out would never clear the NPCs.
  npcs_player_left(2);
  EXPECT_EQ(g_npcs.count, 0);
}

}  // namespace
