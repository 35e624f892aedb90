// Traffic ownership, driven one job at a time with the time passed in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "session/net_messages.h"
#include "test_world_msgs_capture.h"
#include "traffic/traffic.h"

namespace {

// SetUp is also called by tests inside their loops, to give each row an empty world. The radius of
// 100 is the base of the distances used below, so changing it shifts the expected results of the
// host and streaming tests. The clock is the member now and starts at 1000 ms.
class TrafficTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_world_reset();
    g_config.traffic_sync = 1;
    g_config.traffic_radius = 100.0f;
    g_config.server_side_traffic = 0;
    g_config.traffic_debug = 0;
  }
  // The position is marked as known because these tests judge players by their distance.
  PlayerRecord* player(int id, float x, float y = 0.0f, int32_t world = 0) {
    PlayerRecord* p = test_player_add(id, "p", world);
    p->pos = {x, y, 0.0f};
    p->position_known = 1;
    return p;
  }
  // A pedestrian or car created by host at (x, 0, 0); returns its id.
  int create(int host, uint8_t kind, float x, uint16_t model = 100, uint8_t veh_state = 0, uint16_t veh = 0) {
    std::vector<uint8_t> b = {kind, 7, 0};
    size_t n = kind == TRAFFIC_KIND_PED ? TRAFFIC_PED_IMAGE : TRAFFIC_CAR_IMAGE;
    std::vector<uint8_t> image(n, 0);
    image[0] = static_cast<uint8_t>(model);
    image[1] = static_cast<uint8_t>(model >> 8);
    // The position starts at byte 5 of a pedestrian image and at byte 8 of a car image. Only x is
    // written; y and z stay 0.
    size_t pos = kind == TRAFFIC_KIND_PED ? 5 : 8;
    memcpy(&image[pos], &x, 4);
    if (kind == TRAFFIC_KIND_PED) {
      // Puts the pedestrian into a vehicle. Only the low byte of the vehicle id is written, so veh
      // must stay below 256.
      image[35] = veh_state;
      image[36] = static_cast<uint8_t>(veh);
    } else {
      image[44] = 0xE8;  // health 1000
      image[45] = 0x03;
      image[28] = 0xFF;  // facing +x
      image[29] = 0x7F;
    }
    b.insert(b.end(), image.begin(), image.end());
    SendCapture cap;
    traffic_create_at(host, b.data(), b.size(), now);
    auto replies = cap.with_id(ID_TRAFFIC_144);
    // Three outcomes: -2 when no single reply came, which means the message was ignored; -1 when
    // the server answered with a refusal; otherwise the new id.
    if (replies.size() != 1) return -2;
    uint16_t id = static_cast<uint16_t>(replies[0].payload[3] | (replies[0].payload[4] << 8));
    return id == TRAFFIC_REFUSED ? -1 : id;
  }
  uint32_t now = 1000;
};

TEST_F(TrafficTest, HostSpacingFollowsTheRadius) {
  // With radius 100 a newcomer at 50 is too close to the first host and one at 130 is far enough.
  // A player who already hosts is held to a shorter distance: it stays at 90 and loses the role at
  // 79. The gap keeps hosts from flipping as they move.
  struct Case {
    float apart;
    bool second_was_host;
    bool second_host;
  } cases[] = {{50, false, false}, {130, false, true}, {90, true, true}, {79, true, false}};
  for (const Case& c : cases) {
    // Clears the host states of the row before, which would otherwise decide this one.
    SetUp();
    player(0, 0);
    player(1, c.apart);
    if (c.second_was_host) g_traffic.players[1].host_state = TRAFFIC_HOST_YES;
    traffic_host_election();
    EXPECT_EQ(g_traffic.players[0].host_state, TRAFFIC_HOST_YES) << c.apart;
    EXPECT_EQ(g_traffic.players[1].host_state, c.second_host ? TRAFFIC_HOST_YES : TRAFFIC_HOST_NO) << c.apart;
  }
}

TEST_F(TrafficTest, StatusIsSentOnlyWhenItChanges) {
  player(0, 0);
  SendCapture cap;
  traffic_host_election();
  // The first election changes player 0 from no host to host, so it is told once; the second
  // changes nothing and stays silent.
  ASSERT_EQ(cap.with_id(ID_TRAFFIC_142).size(), 1u);
  EXPECT_EQ(cap.with_id(ID_TRAFFIC_142)[0].payload[0], 1);
  EXPECT_EQ(cap.with_id(ID_TRAFFIC_142)[0].payload[1], 1);
  cap.clear();
  traffic_host_election();
  EXPECT_TRUE(cap.with_id(ID_TRAFFIC_142).empty());
  // The client can no longer host: it is told at the next election.
  uint8_t off[10] = {0};
  traffic_handle_status(0, off, sizeof off);
  traffic_host_election();
  ASSERT_EQ(cap.with_id(ID_TRAFFIC_142).size(), 1u);
  EXPECT_EQ(cap.with_id(ID_TRAFFIC_142)[0].payload[1], 0);
}

TEST_F(TrafficTest, CreationChecksTheSenderKindAndPool) {
  player(0, 0);
  player(1, 0, 0, 5);  // a world without traffic
  // Pedestrians and cars have separate pools, so both first ids are 0.
  EXPECT_EQ(create(0, TRAFFIC_KIND_PED, 1), 0);
  EXPECT_EQ(create(0, TRAFFIC_KIND_CAR, 1), 0);
  EXPECT_EQ(create(1, TRAFFIC_KIND_CAR, 1), -2);  // not host-eligible: no reply
  // Kind 2 is neither pedestrian nor car, and the car message below is too short. Both are dropped
  // without a reply, unlike a full pool, which is answered with a refusal.
  uint8_t bad_kind[60] = {2};
  SendCapture cap;
  traffic_create_at(0, bad_kind, sizeof bad_kind, now);
  uint8_t short_car[51] = {1};
  traffic_create_at(0, short_car, sizeof short_car, now);
  EXPECT_TRUE(cap.messages.empty());
  // Car 0 exists already, so the loop fills ids 1 up to the last one.
  for (int i = 1; i < TRAFFIC_MAX_CARS; ++i) ASSERT_EQ(create(0, TRAFFIC_KIND_CAR, 1), i);
  EXPECT_EQ(create(0, TRAFFIC_KIND_CAR, 1), -1);  // full pool: refused with 0xFFFF
  g_traffic.peds_on = 0;
  EXPECT_EQ(create(0, TRAFFIC_KIND_PED, 1), -1);
  // The vehicle state 3 and car 0 make this a passenger, which is let in although pedestrians are
  // off. It gets id 1, as pedestrian 0 is still there.
  EXPECT_EQ(create(0, TRAFFIC_KIND_PED, 1, 100, 3, 0), 1);  // a passenger may come while cars run
}

TEST_F(TrafficTest, ReportsFromOwnersOnlyAreRelayedToWhoKnows) {
  player(0, 0);
  player(1, 10);
  player(2, 10);
  int ped = create(0, TRAFFIC_KIND_PED, 1);
  // known_by has one bit for each player; 2 is the bit of player 1. Player 2 stands just as near
  // but has no bit, so it must hear nothing.
  g_traffic.peds[ped].head.known_by[0] |= 2;  // player 1 knows it
  // The message opens with the number of records, here 2: one for the real pedestrian and one for
  // id 200, which does not exist.
  std::vector<uint8_t> msg = {2};
  std::vector<uint8_t> rec(TRAFFIC_PED_REPORT, 0x11);
  rec[0] = static_cast<uint8_t>(ped);
  rec[1] = 0;
  msg.insert(msg.end(), rec.begin(), rec.end());
  rec[0] = 200;  // unknown id
  msg.insert(msg.end(), rec.begin(), rec.end());
  SendCapture cap;
  traffic_reports_at(1, TRAFFIC_KIND_PED, msg.data(), msg.size(), now + 10);  // not the owner
  EXPECT_TRUE(cap.messages.empty());
  // One byte short of the two records promised. The whole message is refused, although its first
  // record is complete.
  traffic_reports_at(0, TRAFFIC_KIND_PED, msg.data(), msg.size() - 1, now + 10);  // too short
  EXPECT_TRUE(cap.messages.empty());
  traffic_reports_at(0, TRAFFIC_KIND_PED, msg.data(), msg.size(), now + 10);
  ASSERT_EQ(cap.messages.size(), 1u);
  EXPECT_EQ(cap.messages[0].player, 1);
  // Two records went in and one comes out: the unknown id is dropped and the rest is still
  // relayed.
  EXPECT_EQ(cap.messages[0].payload.size(), 1u + TRAFFIC_PED_REPORT);
  EXPECT_EQ(g_traffic.peds[ped].head.last_report, now + 10);
}

TEST_F(TrafficTest, OwnershipFollowsDistancesAndTimes) {
  // The car stands at 0, so owner_x and other_x are the distances to it. It is created at 1000 and
  // the pass runs silent ms later, with no report in between. At 60 against 1 the rival wins; at
  // 40 against 30 the lead is too small. A silent owner is replaced after 6001 ms by someone at
  // 240, but at 260 nobody qualifies and the car goes at 18001 ms.
  struct Case {
    const char* name;
    float owner_x, other_x;
    uint32_t silent;
    bool present;
    int owner;
  } cases[] = {
      {"owner near keeps it", 0, 20, 0, true, 0},
      {"rival much closer takes it", 60, 1, 0, true, 1},
      {"rival only a little closer", 40, 30, 0, true, 0},
      {"silent owner replaced within 250", 0, 240, 6001, true, 1},
      {"silent owner kept before 18 s", 0, 260, 17000, true, 0},
      {"silent owner, nobody near, removed", 0, 260, 18001, false, -1},
  };
  for (const Case& c : cases) {
    SetUp();
    player(0, c.owner_x);
    player(1, c.other_x);
    int car = create(0, TRAFFIC_KIND_CAR, 0);
    ASSERT_EQ(car, 0);
    traffic_ownership_pass(now + c.silent);
    EXPECT_EQ(g_traffic.cars[0].head.present != 0, c.present) << c.name;
    if (c.present) {
      EXPECT_EQ(g_traffic.cars[0].head.owner, c.owner) << c.name;
    }
  }
}

TEST_F(TrafficTest, PingAwareOwnershipCountsThePenalty) {
  // Turns on the ping penalty. Player 0 counts as 40 + 60 = 100 away against 50 for player 1 and
  // loses the car, though it is really the nearer one.
  g_config.server_side_traffic = 1;
  player(0, 40)->ping = 200;  // counts 60 farther
  player(1, 50);
  create(0, TRAFFIC_KIND_CAR, 0);
  traffic_ownership_pass(now);
  EXPECT_EQ(g_traffic.cars[0].head.owner, 1);
}

TEST_F(TrafficTest, PassengerFollowsItsCarAndLeavingOrphans) {
  player(0, 0);
  player(1, 0);
  int car = create(0, TRAFFIC_KIND_CAR, 0);
  int ped = create(0, TRAFFIC_KIND_PED, 0, 10, 3, static_cast<uint16_t>(car));
  // Hands over the car alone. Both players are equally near, so distance gives the pedestrian no
  // reason to move; it changes owner because it rides in this car.
  g_traffic.cars[car].head.owner = 1;
  traffic_ownership_pass(now);
  EXPECT_EQ(g_traffic.peds[ped].head.owner, 1);
  // Player 1 leaves traffic first and its slot is freed after that. The next pass then finds both
  // entities without an owner and gives them to player 0.
  traffic_player_left(1);
  world_player_release(1);
  traffic_ownership_pass(now);
  EXPECT_EQ(g_traffic.cars[car].head.owner, 0);
  EXPECT_EQ(g_traffic.peds[ped].head.owner, 0);
  // Removing the car takes its passenger along.
  traffic_entity_remove(TRAFFIC_KIND_CAR, car, "test");
  EXPECT_FALSE(g_traffic.peds[ped].head.present);
}

TEST_F(TrafficTest, StreamingInAndOut) {
  // Player 1 gets the car at 190, keeps it at 220 and loses it at 231. Streaming out starts
  // farther away than streaming in, so a player moving along the edge does not make the car come
  // and go.
  player(0, 0);
  player(1, 190);
  create(0, TRAFFIC_KIND_CAR, 0);
  traffic_host_election();
  SendCapture cap;
  traffic_streaming_pass();
  ASSERT_EQ(cap.with_id(ID_TRAFFIC_145).size(), 1u);
  // Player 0 is sent nothing, because it created the car and has it already.
  EXPECT_EQ(cap.with_id(ID_TRAFFIC_145)[0].player, 1);
  EXPECT_EQ(cap.with_id(ID_TRAFFIC_145)[0].payload.size(), 5u + TRAFFIC_CAR_IMAGE);
  cap.clear();
  g_state.players[1].pos.x = 220;  // between in and out: kept
  traffic_streaming_pass();
  EXPECT_TRUE(cap.messages.empty());
  g_state.players[1].pos.x = 231;
  traffic_streaming_pass();
  ASSERT_EQ(cap.with_id(ID_TRAFFIC_149).size(), 1u);
}

TEST_F(TrafficTest, StreamingSendsAtMost24NewPerPass) {
  player(0, 0);
  player(1, 5);
  // Six more than a single pass may send, so the limit and not the supply decides the count.
  for (int i = 0; i < 30; ++i) create(0, TRAFFIC_KIND_PED, 0);
  traffic_host_election();
  SendCapture cap;
  traffic_streaming_pass();
  EXPECT_EQ(cap.with_id(ID_TRAFFIC_145).size(), 24u);
}

TEST_F(TrafficTest, ClaimTakesDistanceModelAndPool) {
  // Each row fails on one thing at most: 14 units is within reach and 16 is not, and model 7 is
  // refused even from 1 unit away.
  struct Case {
    const char* name;
    float player_x;
    uint16_t model;
    bool converted;
  } cases[] = {{"14 units", 14, 100, true}, {"16 units", 16, 100, false}, {"not a vehicle model", 1, 7, false}};
  for (const Case& c : cases) {
    SetUp();
    player(0, 0);
    player(1, c.player_x);
    int car = create(0, TRAFFIC_KIND_CAR, 0, c.model);
    uint8_t claim[2] = {static_cast<uint8_t>(car), 0};
    SendCapture cap;
    traffic_handle_claim(1, claim, sizeof claim);
    // A granted claim moves the car from traffic into the world's vehicles: the entity is gone,
    // both players are told and one vehicle exists. A refused claim leaves all three as they were.
    EXPECT_EQ(g_traffic.cars[car].head.present == 0, c.converted) << c.name;
    EXPECT_EQ(cap.with_id(ID_TRAFFIC_153).size(), c.converted ? 2u : 0u) << c.name;
    EXPECT_EQ(g_state.world.vehicle_present, c.converted ? 1 : 0) << c.name;
    if (c.converted) {
      // The health comes from the car's image, where create() wrote 0x03E8, which is 1000.
      EXPECT_FLOAT_EQ(g_state.world.vehicles[0].health, 1000.0f);
    }
  }
  // 0xFFFF lies outside the pool, so the id must be checked before it is used as an index.
  uint8_t bad[2] = {0xFF, 0xFF};
  traffic_handle_claim(1, bad, sizeof bad);  // no such car
  // A car whose reported position is no number cannot be claimed.
  SetUp();
  player(0, 0);
  player(1, 0);
  // A distance computed from NaN is NaN, and every ordered comparison with it is false. A check
  // that merely asks whether the player is too far would let this claim through.
  int car = create(0, TRAFFIC_KIND_CAR, std::nanf(""));
  uint8_t claim[2] = {static_cast<uint8_t>(car), 0};
  traffic_handle_claim(1, claim, sizeof claim);
  EXPECT_TRUE(g_traffic.cars[car].head.present);
  EXPECT_EQ(g_state.world.vehicle_present, 0);
}

TEST_F(TrafficTest, DebugLogNamesTheRemoval) {
  g_config.traffic_debug = 1;
  player(0, 0);
  create(0, TRAFFIC_KIND_PED, 0);
  // Beyond 400 units from everybody the pedestrian is removed at once, with no wait for its owner
  // to fall silent.
  g_state.players[0].pos.x = 500;
  traffic_ownership_pass(now);
  EXPECT_FALSE(g_traffic.peds[0].head.present);
  FILE* f = fopen("traffic_debug.log", "r");
  ASSERT_NE(f, nullptr);
  char line[1100] = {0};
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  fclose(f);
  EXPECT_NE(strstr(line, "DESTROY ped 0 vw=0 owner=0 reason=nobody within 400 m"), nullptr) << line;
  EXPECT_EQ(line[0], '[');

  // A refused claim names the distance; an accepted one is logged once a
  // vehicle slot was found, then the conversion.
  player(1, 16);
  // Player 0 returns to the origin so that the new car has an owner nearby. Player 1 claims it
  // from 16 units and then from 14, one on each side of the limit.
  g_state.players[0].pos.x = 0;
  create(0, TRAFFIC_KIND_CAR, 0);
  uint8_t claim[2] = {0, 0};
  traffic_handle_claim(1, claim, sizeof claim);
  g_state.players[1].pos.x = 14;
  traffic_handle_claim(1, claim, sizeof claim);
  std::string all;
  // Opened again to read the log from the start, as the claims added lines after the first
  // reading.
  f = fopen("traffic_debug.log", "r");
  ASSERT_NE(f, nullptr);
  while (fgets(line, sizeof line, f)) all += line;
  fclose(f);
  EXPECT_NE(all.find("CLAIM car 0 by 1 REJECTED: player at (16 0 0) is 16.0m from the car at (0 0 0), owner=0"),
            std::string::npos) << all;
  EXPECT_NE(all.find("CLAIM car 0 by 1 ACCEPTED (owner was 0)"), std::string::npos) << all;
  EXPECT_NE(all.find("CONVERT traffic car 0 -> vehicle 0 (model 100) at (0 0 0)"), std::string::npos) << all;
  // Removes the log because the test looks at its first line; one left from this run could be
  // taken for the next run's.
  remove("traffic_debug.log");
}

TEST_F(TrafficTest, HitsAreCheckedThenForwardedToTheOwner) {
  player(0, 0);
  player(1, 5);
  player(2, 5, 0, 3);  // another world
  create(0, TRAFFIC_KIND_PED, 0);
  create(0, TRAFFIC_KIND_CAR, 0);
  // Bytes 2 and 3 are where the shooter belongs and hold 9 and 9, a false name that the server
  // must replace. The part is at 5 and the damage, a float, at 6 to 9.
  auto hit = [](uint16_t id, uint8_t part, float damage) {
    std::vector<uint8_t> b = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), 9, 9, 22, part, 0, 0, 0, 0};
    memcpy(&b[6], &damage, 4);
    return b;
  };
  // Pedestrian 0 and car 0 share the id, so the part tells them apart: 255 means the car. A hit is
  // forwarded only when the shooter is not the owner.
  struct Case {
    const char* name;
    int shooter;
    std::vector<uint8_t> msg;
    bool forwarded;
  } cases[] = {
      {"ped hit by another player", 1, hit(0, 3, 10.0f), true},
      {"car hit by another player", 1, hit(0, 255, 10.0f), true},
      {"hit by the owner", 0, hit(0, 3, 10.0f), false},
      {"shooter in another world", 2, hit(0, 3, 10.0f), false},
      {"damage too large", 1, hit(0, 3, 1001.0f), false},
      {"damage not a number", 1, hit(0, 3, std::nanf("")), false},
      {"unknown car", 1, hit(5, 255, 1.0f), false},
      {"id outside the pool", 1, hit(300, 3, 1.0f), false},
  };
  for (const Case& c : cases) {
    SendCapture cap;
    traffic_hit_at(c.shooter, c.msg.data(), c.msg.size(), now);
    auto out = cap.with_id(ID_TRAFFIC_151);
    ASSERT_EQ(out.size(), c.forwarded ? 1u : 0u) << c.name;
    if (c.forwarded) {
      EXPECT_EQ(out[0].player, 0) << c.name;
      // The sender's slot has replaced the 9 and 9 of the message, so a client cannot hit in
      // another player's name.
      EXPECT_EQ(out[0].payload[2], c.shooter) << c.name;
      EXPECT_EQ(out[0].payload[3], 0) << c.name;
    }
  }
  // The owner's own hit is the last one recorded; refused hits record nothing.
  EXPECT_EQ(g_traffic.peds[0].last_shooter, 0);
}

TEST_F(TrafficTest, ExtraDataFromTheOwnerIsKeptAndRelayed) {
  player(0, 0);
  player(1, 5);
  create(0, TRAFFIC_KIND_CAR, 0);
  g_traffic.cars[0].head.known_by[0] |= 2;
  // Thirty bytes of filler; the first two are then set to the id of car 0.
  std::vector<uint8_t> msg(30, 0x5A);
  msg[0] = 0;
  msg[1] = 0;
  SendCapture cap;
  traffic_handle_extra(1, msg.data(), msg.size());  // not the owner
  EXPECT_TRUE(cap.messages.empty());
  traffic_handle_extra(0, msg.data(), msg.size());
  ASSERT_EQ(cap.with_id(ID_TRAFFIC_154).size(), 1u);
  // The data goes to player 1, who knows the car, and not back to the owner.
  EXPECT_EQ(cap.with_id(ID_TRAFFIC_154)[0].player, 1);
  EXPECT_TRUE(g_traffic.cars[0].extra_present);
}

TEST_F(TrafficTest, ConvertedCarLeftAloneGoesAfter45Seconds) {
  player(0, 0);
  player(1, 1);
  create(0, TRAFFIC_KIND_CAR, 0);
  uint8_t claim[2] = {0, 0};
  traffic_handle_claim(1, claim, sizeof claim);
  ASSERT_EQ(g_state.world.vehicle_present, 1);
  // The players are still near, so this pass starts no wait.
  traffic_converted_cleanup(now);
  g_state.players[0].pos.x = 500;
  g_state.players[1].pos.x = 500;
  traffic_converted_cleanup(now + 5000);  // nobody near from here on
  // This is 49999 ms after the claim, yet the car stays. The 45 seconds run from the pass that
  // first found nobody near, at now + 5000, and are over 1 ms later.
  traffic_converted_cleanup(now + 5000 + 44999);
  EXPECT_EQ(g_state.world.vehicle_present, 1);
  traffic_converted_cleanup(now + 5000 + 45000);
  EXPECT_EQ(g_state.world.vehicle_present, 0);
}

TEST_F(TrafficTest, WorldSwitchesDecideWhereTrafficRuns) {
  // The fields are the world, pedestrians on and cars off. World 8 has no entry and gets no
  // traffic, while world 0 follows the general settings.
  g_traffic.world_switches[0] = {7, 1, 0};
  g_traffic.world_switch_count = 1;
  struct Case {
    int32_t world;
    uint8_t kind;
    bool on;
  } cases[] = {{0, TRAFFIC_KIND_PED, true}, {7, TRAFFIC_KIND_PED, true}, {7, TRAFFIC_KIND_CAR, false},
               {8, TRAFFIC_KIND_PED, false}};
  for (const Case& c : cases) EXPECT_EQ(traffic_kind_on(c.world, c.kind), c.on) << c.world;
  g_config.traffic_sync = 0;
  EXPECT_FALSE(traffic_kind_on(0, TRAFFIC_KIND_PED));
  // traffic_sync governs world 0 only; a world with its own switch keeps its traffic.
  EXPECT_TRUE(traffic_kind_on(7, TRAFFIC_KIND_PED));
}

TEST_F(TrafficTest, WorldResetRemovesEveryEntityAndTellsWhoKnew) {
  player(0, 0);
  create(0, TRAFFIC_KIND_PED, 0);
  create(0, TRAFFIC_KIND_CAR, 0);
  // Switched off by hand to show that the reset turns cars back on.
  g_traffic.cars_on = 0;
  SendCapture cap;
  world_state_reset_world();
  EXPECT_EQ(cap.with_id(ID_TRAFFIC_149).size(), 2u);
  EXPECT_FALSE(g_traffic.peds[0].head.present);
  EXPECT_FALSE(g_traffic.cars[0].head.present);
  EXPECT_TRUE(g_traffic.cars_on);
}

TEST_F(TrafficTest, PoliceChaseTheNearestWantedPlayer) {
  // The officer stands at 0 and is owned by player 0. Another player becomes the target when
  // nearest among the wanted ones and clearly nearer than a wanted owner: 10 against 15 is not
  // enough, 10 against 60 is. With a single wanted player and an owner who is not wanted, nobody
  // is assigned.
  struct Case {
    const char* name;
    int owner_wanted;
    float owner_x;
    int wanted_players;  // players 1 and 2 at 10 and 30 units
    int32_t target;
  } cases[] = {
      {"two wanted, owner not", 0, 5, 2, 1},
      {"one wanted only", 0, 5, 1, -1},
      {"owner wanted and as near", 1, 15, 1, -1},
      {"owner wanted but far", 1, 60, 1, 1},
  };
  for (const Case& c : cases) {
    SetUp();
    player(0, c.owner_x)->wanted_level = c.owner_wanted;
    player(1, 10)->wanted_level = 1;
    player(2, 30)->wanted_level = c.wanted_players > 1 ? 1 : 0;
    int ped = create(0, TRAFFIC_KIND_PED, 0);
    g_traffic.peds[ped].image[2] = 6;
    SendCapture cap;
    traffic_police_targeting();
    EXPECT_EQ(g_traffic.police_target[ped], c.target) << c.name;
    auto cmds = cap.with_id(ID_TRAFFIC_COMMAND);
    ASSERT_EQ(cmds.size(), c.target >= 0 ? 1u : 0u) << c.name;
    if (c.target >= 0) {
      // The command goes to the pedestrian's owner, whose client moves it, and not to the player
      // being chased.
      EXPECT_EQ(cmds[0].player, 0);
      EXPECT_EQ(cmds[0].payload[3], 12);
      EXPECT_EQ(cmds[0].payload[16], c.target);
    }
  }
  // The officer dies: its owner is told to stop the chase once.
  g_traffic.peds[0].image[30] = TRAFFIC_DEAD;
  SendCapture cap;
  traffic_police_targeting();
  // The first pass set the target to -1, so the second finds nothing to stop and sends nothing.
  traffic_police_targeting();
  ASSERT_EQ(cap.with_id(ID_TRAFFIC_COMMAND).size(), 1u);
  EXPECT_EQ(g_traffic.police_target[0], -1);
}

}  // namespace
