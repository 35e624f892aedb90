// Script control of traffic in-process: commands and what they store, the
// per-world switches, spawn rules and the lift bridge, with the time passed in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "session/net_messages.h"
#include "test_world_msgs_capture.h"
#include "traffic/traffic_control.h"

namespace {

// Drives the traffic control functions directly on the process-wide g_traffic and g_config, then
// compares both the stored state and the messages that were sent. The fixture resets the test
// world before each test, and its helpers place players and build creation messages that go
// through traffic_create_at. Each SendCapture collects outgoing messages, so the tests can check
// recipients, payload bytes and the absence of a send. Clock values are passed in as arguments,
// which lets the bridge test cover minutes, and a wrapping tick count, without waiting. Steps
// inside a test build on each other, so reordering them changes the expected ids, phases and
// counts.
class TrafficControl : public ::testing::Test {
 protected:
  void SetUp() override {
    test_world_reset();
    // Tests change g_config themselves, so both traffic settings are put to known values here
    // instead of relying on what an earlier test left.
    g_config.traffic_sync = 1;
    g_config.traffic_debug = 0;
  }
  PlayerRecord* player(int id, float x, int32_t world = 0) {
    PlayerRecord* p = test_player_add(id, "p", world);
    p->pos = {x, 0.0f, 0.0f};
    p->position_known = 1;
    return p;
  }
  // An entity created by the host at (x, 0, 0); its id, or -1.
  int create(int host, uint8_t kind, float x, uint8_t veh_state = 0, uint16_t veh = 0) {
    // The image length depends on the kind, and so do the position offset and the pool searched
    // below. Everything not set explicitly stays zero.
    size_t n = kind == TRAFFIC_KIND_PED ? TRAFFIC_PED_IMAGE : TRAFFIC_CAR_IMAGE;
    std::vector<uint8_t> b = {kind, 1, 0};
    std::vector<uint8_t> image(n, 0);
    image[0] = 100;
    memcpy(&image[kind == TRAFFIC_KIND_PED ? TRAFFIC_PED_AT_POS : TRAFFIC_CAR_AT_POS], &x, 4);
    if (kind == TRAFFIC_KIND_PED) {
      image[TRAFFIC_PED_AT_VEH_STATE] = veh_state;
      // Only the low byte of the vehicle id is written, so this helper can express ids up to 255.
      image[TRAFFIC_PED_AT_VEHICLE] = static_cast<uint8_t>(veh);
    }
    b.insert(b.end(), image.begin(), image.end());
    // traffic_create_at's result is not used here; an unchanged count is how a refused creation is
    // recognised.
    int before = kind == TRAFFIC_KIND_PED ? traffic_ped_count() : traffic_car_count();
    traffic_create_at(host, b.data(), b.size(), 1000);
    int after = kind == TRAFFIC_KIND_PED ? traffic_ped_count() : traffic_car_count();
    if (after == before) return -1;
    // The search runs from the top slot down and takes the first present entity with this host and
    // report time 1000. When one host creates several, the answer is the newest only if later
    // entities get higher slots.
    for (int i = (kind == TRAFFIC_KIND_PED ? TRAFFIC_MAX_PEDS : TRAFFIC_MAX_CARS) - 1; i >= 0; --i) {
      const TrafficHead& h = kind == TRAFFIC_KIND_PED ? g_traffic.peds[i].head : g_traffic.cars[i].head;
      if (h.present && h.last_report == 1000 && h.owner == host) return i;
    }
    return -1;
  }
  // Copies the bytes in the machine's own order, whereas u16_at assembles them low byte first. The
  // two agree on a little-endian machine.
  static int16_t i16_at(const uint8_t* p) {
    int16_t v;
    memcpy(&v, p, 2);
    return v;
  }
  static uint16_t u16_at(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
  static float f32_at(const uint8_t* p) {
    float v;
    memcpy(&v, p, 4);
    return v;
  }
};

TEST_F(TrafficControl, CommandsStoreWhatFitsTheirFields) {
  player(0, 0);
  int ped = create(0, TRAFFIC_KIND_PED, 1);
  int car = create(0, TRAFFIC_KIND_CAR, 1);
  ASSERT_GE(ped, 0);
  ASSERT_GE(car, 0);
  // These pointers go straight into the pool slots, so every accepted case is read from live
  // state. Later cases overwrite fields set by earlier ones, which is why each is checked before
  // the next command runs.
  const uint8_t* pi = g_traffic.peds[ped].image;
  const uint8_t* ci = g_traffic.cars[car].image;
  // The arguments a, b, c, p and q are passed to traffic_command unchanged. Refused cases leave
  // the last three fields at zero because those are not read. Heading 7380 is 20 full turns plus
  // 180 degrees, so it stores pi x 10000, rounded to 31416, which still fits below 32767.
  struct Case {
    const char* name;
    uint8_t kind, command;
    float a, b, c;
    int32_t p, q;
    bool accepted;
    int at;         // image offset checked
    int width;      // 1 u8, 2 i16, -2 u16
    int64_t value;  // stored value
  } cases[] = {
      {"ped health 300 is 255", TRAFFIC_KIND_PED, TRAFFIC_CMD_HEALTH, 300, 0, 0, 0, 0, true, TRAFFIC_PED_AT_HEALTH, 1, 255},
      {"ped health -4 is 0", TRAFFIC_KIND_PED, TRAFFIC_CMD_HEALTH, -4, 0, 0, 0, 0, true, TRAFFIC_PED_AT_HEALTH, 1, 0},
      {"ped health 57.9", TRAFFIC_KIND_PED, TRAFFIC_CMD_HEALTH, 57.9f, 0, 0, 0, 0, true, TRAFFIC_PED_AT_HEALTH, 1, 57},
      {"ped armour 1e9", TRAFFIC_KIND_PED, TRAFFIC_CMD_ARMOUR, 1e9f, 0, 0, 0, 0, true, TRAFFIC_PED_AT_ARMOUR, 1, 255},
      {"ped kill", TRAFFIC_KIND_PED, TRAFFIC_CMD_KILL, 0, 0, 0, 0, 0, true, TRAFFIC_PED_AT_HEALTH, 1, 0},
      // Headings fold into -180..180 before radians x 10000 meet 16 bits.
      {"ped heading 90", TRAFFIC_KIND_PED, TRAFFIC_CMD_HEADING, 90, 0, 0, 0, 0, true, TRAFFIC_PED_AT_HEADING, 2, 15708},
      {"ped heading 270", TRAFFIC_KIND_PED, TRAFFIC_CMD_HEADING, 270, 0, 0, 0, 0, true, TRAFFIC_PED_AT_HEADING, 2, -15708},
      {"ped heading 7200+180", TRAFFIC_KIND_PED, TRAFFIC_CMD_HEADING, 7380, 0, 0, 0, 0, true, TRAFFIC_PED_AT_HEADING, 2,
       31416},
      {"ped heading NaN refused", TRAFFIC_KIND_PED, TRAFFIC_CMD_HEADING, NAN, 0, 0, 0, 0, false, 0, 0, 0},
      {"ped weapon", TRAFFIC_KIND_PED, TRAFFIC_CMD_WEAPON, 0, 0, 0, 24, 9999, true, TRAFFIC_PED_AT_WEAPON, 1, 24},
      {"ped weapon 300 refused", TRAFFIC_KIND_PED, TRAFFIC_CMD_WEAPON, 0, 0, 0, 300, 1, false, 0, 0, 0},
      {"ped model", TRAFFIC_KIND_PED, TRAFFIC_CMD_MODEL, 0, 0, 0, 299, 0, true, TRAFFIC_PED_AT_MODEL, -2, 299},
      {"ped target slot 255 refused", TRAFFIC_KIND_PED, TRAFFIC_CMD_TARGET, 0, 0, 0, 255, 0, false, 0, 0, 0},
      {"ped has no colours", TRAFFIC_KIND_PED, TRAFFIC_CMD_COLOURS, 0, 0, 0, 1, 2, false, 0, 0, 0},
      {"car health 70000", TRAFFIC_KIND_CAR, TRAFFIC_CMD_HEALTH, 70000, 0, 0, 0, 0, true, TRAFFIC_CAR_AT_HEALTH, -2, 65535},
      {"car explode", TRAFFIC_KIND_CAR, TRAFFIC_CMD_EXPLODE, 0, 0, 0, 0, 0, true, TRAFFIC_CAR_AT_HEALTH, -2, 0},
      {"car fix", TRAFFIC_KIND_CAR, TRAFFIC_CMD_FIX, 0, 0, 0, 0, 0, true, TRAFFIC_CAR_AT_HEALTH, -2, 1000},
      // A velocity of 40 would read back as -25536 if narrowed unclamped.
      {"car velocity 40", TRAFFIC_KIND_CAR, TRAFFIC_CMD_VELOCITY, 40, -40, 0.5f, 0, 0, true, TRAFFIC_CAR_AT_VELOCITY, 2,
       32767},
      {"car velocity -40 y", TRAFFIC_KIND_CAR, TRAFFIC_CMD_VELOCITY, 40, -40, 0.5f, 0, 0, true,
       TRAFFIC_CAR_AT_VELOCITY + 2, 2, -32768},
      {"car velocity 0.5 z", TRAFFIC_KIND_CAR, TRAFFIC_CMD_VELOCITY, 40, -40, 0.5f, 0, 0, true,
       TRAFFIC_CAR_AT_VELOCITY + 4, 2, 500},
      {"car velocity inf refused", TRAFFIC_KIND_CAR, TRAFFIC_CMD_VELOCITY, INFINITY, 0, 0, 0, 0, false, 0, 0, 0},
      {"car colours", TRAFFIC_KIND_CAR, TRAFFIC_CMD_COLOURS, 0, 0, 0, 7, 9, true, TRAFFIC_CAR_AT_COLOUR2, 1, 9},
      {"car colour 256 refused", TRAFFIC_KIND_CAR, TRAFFIC_CMD_COLOURS, 0, 0, 0, 256, 9, false, 0, 0, 0},
      {"car has no kill", TRAFFIC_KIND_CAR, TRAFFIC_CMD_KILL, 0, 0, 0, 0, 0, false, 0, 0, 0},
      {"car unknown 13", TRAFFIC_KIND_CAR, 13, 0, 0, 0, 0, 0, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // A fresh capture for each case makes messages[0] below the message of this command and not
    // one left from an earlier case.
    SendCapture cap;
    int id = c.kind == TRAFFIC_KIND_PED ? ped : car;
    EXPECT_EQ(traffic_command(c.kind, id, c.command, c.a, c.b, c.c, c.p, c.q), c.accepted) << c.name;
    // A refusal must be silent as well as return false: no client may hear of a command that the
    // server did not store.
    EXPECT_EQ(cap.with_id(ID_TRAFFIC_COMMAND).size(), c.accepted ? 1u : 0u) << c.name;
    // A refused command has no message, so reading messages[0] below would go past the end of an
    // empty list.
    if (!c.accepted) continue;
    const uint8_t* im = (c.kind == TRAFFIC_KIND_PED ? pi : ci) + c.at;
    int64_t got = c.width == 1 ? im[0] : c.width == 2 ? i16_at(im) : u16_at(im);
    EXPECT_EQ(got, c.value) << c.name;
    const std::vector<uint8_t>& m = cap.messages[0].payload;
    ASSERT_EQ(m.size(), 24u);
    // Player 0 created both entities and is the only player, so the one message goes to the owner.
    EXPECT_EQ(cap.messages[0].player, 0) << c.name;
    EXPECT_EQ(m[0], c.kind);
    EXPECT_EQ(u16_at(&m[1]), id);
    EXPECT_EQ(m[3], c.command);
  }
  // Ids outside the pools and entities that are gone.
  EXPECT_FALSE(traffic_command(TRAFFIC_KIND_PED, -1, TRAFFIC_CMD_KILL, 0, 0, 0, 0, 0));
  EXPECT_FALSE(traffic_command(TRAFFIC_KIND_PED, TRAFFIC_MAX_PEDS, TRAFFIC_CMD_KILL, 0, 0, 0, 0, 0));
  // The low 32 bits of this id equal the live car's id. Narrowing it before the range check would
  // let the command through to that car.
  EXPECT_FALSE(traffic_command(TRAFFIC_KIND_CAR, (int64_t{1} << 32) + car, TRAFFIC_CMD_FIX, 0, 0, 0, 0, 0));
  EXPECT_FALSE(traffic_command(2, 0, TRAFFIC_CMD_KILL, 0, 0, 0, 0, 0));
  traffic_entity_remove(TRAFFIC_KIND_CAR, car, "test");
  // The id is still within the pool, so this refusal depends on the presence check and not on the
  // range check.
  EXPECT_FALSE(traffic_command(TRAFFIC_KIND_CAR, car, TRAFFIC_CMD_FIX, 0, 0, 0, 0, 0));
}

TEST_F(TrafficControl, ModelColourAndFixReachEveryoneWhoKnows) {
  player(0, 0);
  player(1, 5);
  player(2, 5);
  int car = create(0, TRAFFIC_KIND_CAR, 1);
  // Bit n of known_by[0] stands for player n, so the value 2 marks player 1. Setting it by hand
  // avoids running the streaming that would normally decide it.
  g_traffic.cars[car].head.known_by[0] |= 2;  // player 1 knows it, player 2 does not
  // Set beforehand so that the check at the end can tell a cleared flag from one that was never
  // set.
  g_traffic.cars[car].extra_present = 1;
  struct Case {
    uint8_t command;
    size_t recipients;
  } cases[] = {{TRAFFIC_CMD_COLOURS, 2}, {TRAFFIC_CMD_FIX, 2}, {TRAFFIC_CMD_HEALTH, 1}, {TRAFFIC_CMD_POSITION, 1}};
  for (const Case& c : cases) {
    SendCapture cap;
    // One argument list serves all four commands, since each reads only the arguments it needs:
    // the colours come from 4 and 5, as the last two arguments.
    ASSERT_TRUE(traffic_command(TRAFFIC_KIND_CAR, car, c.command, 1, 2, 3, 4, 5));
    EXPECT_EQ(cap.with_id(ID_TRAFFIC_COMMAND).size(), c.recipients) << int(c.command);
    // Player 2 stands as near as player 1, so being close is not enough to receive a command; the
    // known_by bit decides.
    EXPECT_TRUE(cap.to(2).empty());
  }
  EXPECT_EQ(g_traffic.cars[car].extra_present, 0);  // fix cleared the damage data
}

TEST_F(TrafficControl, WorldSwitches) {
  player(0, 0);
  // The third argument puts this player in world 5, so the entities it creates below belong to the
  // world being switched.
  player(1, 0, 5);
  struct Case {
    const char* name;
    int32_t world;
    bool peds, cars, on;
    int entries;
    bool peds_on_5, cars_on_5;
  } cases[] = {
      {"off without an entry changes nothing", 5, true, false, false, 0, false, false},
      {"peds on makes the entry with cars off", 5, true, false, true, 1, true, false},
  };
  for (const Case& c : cases) {
    // The two middle flags choose which kinds are touched and the last one gives their new state.
    // A kind whose flag is false keeps its setting.
    traffic_world_switch(c.world, c.peds, c.cars, c.on);
    EXPECT_EQ(g_traffic.world_switch_count, c.entries) << c.name;
    EXPECT_EQ(traffic_kind_on(5, TRAFFIC_KIND_PED), c.peds_on_5) << c.name;
    EXPECT_EQ(traffic_kind_on(5, TRAFFIC_KIND_CAR), c.cars_on_5) << c.name;
  }
  // Switching cars on in world 5, then pedestrians off there: the
  // passengers stay with their cars, the walkers go.
  traffic_world_switch(5, false, true, true);
  int car = create(1, TRAFFIC_KIND_CAR, 1);
  int walker = create(1, TRAFFIC_KIND_PED, 1);
  // The vehicle state and car id tie this pedestrian to the car. That link is all that separates
  // it from the walker when pedestrians are switched off.
  int passenger = create(1, TRAFFIC_KIND_PED, 1, TRAFFIC_VEH_IN_TRAFFIC_CAR, static_cast<uint16_t>(car));
  ASSERT_GE(passenger, 0);
  traffic_world_switch(5, true, false, false);
  EXPECT_FALSE(traffic_ped_present(walker));
  EXPECT_TRUE(traffic_ped_present(passenger));
  EXPECT_TRUE(traffic_car_present(car));
  traffic_world_switch(5, false, true, false);
  EXPECT_FALSE(traffic_car_present(car));
  EXPECT_FALSE(traffic_ped_present(passenger));  // went with its car
  // The table holds 64 worlds; a 65th is not added.
  for (int w = 100; w < 100 + TRAFFIC_MAX_WORLD_SWITCHES; ++w) traffic_world_switch(w, true, true, true);
  // World 5 still holds an entry although both its kinds are off. The loop therefore adds worlds
  // 100 to 162, and world 163 finds the table full.
  EXPECT_EQ(g_traffic.world_switch_count, TRAFFIC_MAX_WORLD_SWITCHES);
  EXPECT_FALSE(traffic_kind_on(100 + TRAFFIC_MAX_WORLD_SWITCHES - 1, TRAFFIC_KIND_PED));
}

TEST_F(TrafficControl, MasterSwitchAndWorldZero) {
  player(0, 0);
  int ped = create(0, TRAFFIC_KIND_PED, 1);
  // Put out of step with the master switch on purpose, to show that switching off leaves it alone
  // while switching on overwrites it.
  g_traffic.cars_on = 0;
  traffic_enabled_set(false);
  EXPECT_FALSE(traffic_ped_present(ped));
  EXPECT_EQ(g_traffic.cars_on, 0);  // kind switches are left as they are
  EXPECT_FALSE(traffic_kind_on(0, TRAFFIC_KIND_PED));
  traffic_enabled_set(true);
  EXPECT_TRUE(traffic_kind_on(0, TRAFFIC_KIND_CAR));  // on turns both kinds on
  traffic_enabled_set(false);
  traffic_world_switch(0, true, false, true);  // a kind on turns the master on
  EXPECT_TRUE(traffic_enabled());
  // Every change makes every known player decided and told again.
  g_traffic.players[0].host_state = TRAFFIC_HOST_YES;
  // The planted values differ from the ones expected after the change, so the checks cannot pass
  // on leftover state.
  g_traffic.players[0].last_status = 15;
  // One value lies above the range and one below: 9 is held to 3 and -1 to 0.
  traffic_density_set(9, -1);
  EXPECT_EQ(g_traffic.players[0].host_state, TRAFFIC_HOST_REDECIDE);
  EXPECT_EQ(g_traffic.players[0].last_status, 255);
  EXPECT_EQ(g_config.traffic_ped_density, 3.0f);
  EXPECT_EQ(g_config.traffic_car_density, 0.0f);
  traffic_radius_set(1000);
  EXPECT_EQ(g_config.traffic_radius, 500.0f);
  // NaN compares false with everything, so a plain pair of comparisons could let it through. It
  // has to end at the lower bound of 20.
  traffic_radius_set(NAN);
  EXPECT_EQ(g_config.traffic_radius, 20.0f);
}

TEST_F(TrafficControl, SpawnRulesAreNumberedBoundedAndSent) {
  player(0, 0);
  player(1, 5);
  SendCapture cap;
  // The corners are given in reverse, (10, 5) before (-10, -5), and the percentage is over 100.
  // The rule must be stored with its minimum and maximum sorted and the percentage cut to 100.
  int32_t first = traffic_rule_add(TRAFFIC_RULE_PED_SPAWN, 3, 150, 20, true, 10, 5, -10, -5);
  EXPECT_EQ(first, 1);
  const TrafficSpawnRule& r = g_traffic.rules[0];
  EXPECT_EQ(r.percent, 100);
  EXPECT_EQ(r.min_x, -10.0f);
  EXPECT_EQ(r.min_y, -5.0f);
  EXPECT_EQ(r.max_x, 10.0f);
  EXPECT_EQ(r.max_y, 5.0f);
  auto sent = cap.with_id(ID_TRAFFIC_237);
  ASSERT_EQ(sent.size(), 2u);  // both joined players
  // The payload is a count byte followed by fixed-size records, so a single rule occupies
  // everything after the first byte.
  ASSERT_EQ(sent[0].payload.size(), 1u + TRAFFIC_RULE_BYTES);
  const uint8_t* rec = &sent[0].payload[1];
  EXPECT_EQ(rec[0], TRAFFIC_RULE_PED_SPAWN);
  EXPECT_EQ(rec[1], 3);
  EXPECT_EQ(rec[2], 100);
  EXPECT_EQ(rec[3], 1);
  EXPECT_EQ(f32_at(rec + 8), -10.0f);
  EXPECT_EQ(f32_at(rec + 20), 5.0f);
  // Sending the rules also records the version each player now has; a later election compares it
  // to decide whether to send them again.
  EXPECT_EQ(g_traffic.players[1].rule_version, g_traffic.rule_version);
  // Fills the table with ids 2 to 48, so the next add meets the limit.
  for (int i = 1; i < TRAFFIC_MAX_RULES; ++i) ASSERT_EQ(traffic_rule_add(TRAFFIC_RULE_VEHICLE_LIMIT, 0, 5, 90, false, 0, 0, 0, 0), i + 1);
  cap.clear();
  testing::internal::CaptureStdout();
  EXPECT_EQ(traffic_rule_add(TRAFFIC_RULE_VEHICLE_LIMIT, 0, 5, 90, false, 0, 0, 0, 0), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "TRAFFIC: spawn rule refused - the limit is 48 rules\n");
  EXPECT_TRUE(cap.messages.empty());
  // Removing closes the gap; ids keep growing.
  EXPECT_TRUE(traffic_rule_remove(first));
  EXPECT_FALSE(traffic_rule_remove(first));
  EXPECT_EQ(g_traffic.rules[0].id, 2);
  // The removal made room for one rule. The id is 49 and not 50 because the refused add used up no
  // number.
  EXPECT_EQ(traffic_rule_add(TRAFFIC_RULE_VEHICLE_SPAWN, 0, 5, 90, false, 0, 0, 0, 0), 49);
  traffic_rules_clear();
  // Read after the first clear, which did remove rules, so that only the second, empty clear is
  // measured.
  int32_t version = g_traffic.rule_version;
  traffic_rules_clear();  // nothing left: no change
  EXPECT_EQ(g_traffic.rule_version, version);
}

TEST_F(TrafficControl, OutOfDateRulesGoBeforeTheStatus) {
  player(0, 0);
  traffic_rule_add(TRAFFIC_RULE_VEHICLE_SPAWN, 0, 50, 90, false, 0, 0, 0, 0);
  // Makes the player look as if it never received the current rules, although the add above has
  // just sent them.
  g_traffic.players[0].rule_version = -1;
  SendCapture cap;
  traffic_host_election();
  // The ids are listed in sending order, which is what the two checks below rely on.
  std::vector<uint8_t> ids = cap.ids_to(0);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], ID_TRAFFIC_237);
  EXPECT_EQ(ids[1], ID_TRAFFIC_142);
  // A world reset empties the rules and starts ids and version again.
  world_state_reset_world();
  EXPECT_EQ(g_traffic.rule_count, 0);
  EXPECT_EQ(traffic_rule_add(TRAFFIC_RULE_VEHICLE_SPAWN, 0, 50, 90, false, 0, 0, 0, 0), 1);
}

TEST_F(TrafficControl, BridgeHeightsAndPhases) {
  struct Height {
    int64_t phase;
    float height;
  } heights[] = {{-5, 25}, {0, 25}, {5000, 12.5f}, {10000, 0}, {30000, 0}, {50000, 0}, {55000, 12.5f}, {60000, 25},
                 {90000, 25}};
  // With a 60000 ms cycle the bridge sinks from 25 to 0 during the first sixth, stays down until
  // 50000 and rises during the last sixth. At 5000 it is halfway, 12.5. Phases outside the cycle
  // count as its nearest end.
  for (const Height& h : heights) EXPECT_NEAR(traffic_bridge_height(h.phase, 60000), h.height, 1e-3) << h.phase;

  // This is 4096 below the 32-bit limit, so t0 + 70000 is a small number. Elapsed time stays right
  // only when it is taken as an unsigned 32-bit difference.
  const uint32_t t0 = 0xFFFFF000u;  // the tick count wraps during the test
  traffic_bridge_reset(t0);
  EXPECT_EQ(traffic_bridge_phase(t0 + 70000), 10000);  // cycling: modulo the cycle
  traffic_bridge_lock(true, t0 + 70000);
  EXPECT_EQ(g_traffic.bridge.mode, TRAFFIC_BRIDGE_LOCKED);
  EXPECT_EQ(traffic_bridge_phase(t0 + 900000), 10000);
  traffic_bridge_lock(false, t0 + 900000);
  EXPECT_EQ(g_traffic.bridge.mode, TRAFFIC_BRIDGE_CYCLING);
  // The cycle goes on from the phase held by the lock. Counting from the original start instead
  // would give 900000 modulo 60000, which is 0.
  EXPECT_EQ(traffic_bridge_phase(t0 + 900000), 10000);
  // Opening from the bottom starts at five sixths and stops at the cycle.
  traffic_bridge_open(t0 + 900000);
  // Phase 10000 and phase 50000 both have height 0, so the jump skips the time spent down without
  // moving the bridge.
  EXPECT_EQ(traffic_bridge_phase(t0 + 900000), 50000);
  EXPECT_EQ(traffic_bridge_phase(t0 + 905000), 55000);
  // 90 seconds of opening would reach 140000; the phase stops at 60000, the raised end.
  EXPECT_EQ(traffic_bridge_phase(t0 + 990000), 60000);
  // Closing from the top: from 0, then held at two fifths.
  traffic_bridge_close(t0 + 990000);
  // Phases 60000 and 0 are both at height 25, so closing can restart from 0 without a visible
  // jump.
  EXPECT_EQ(g_traffic.bridge.phase_ms, 0);
  EXPECT_EQ(traffic_bridge_phase(t0 + 995000), 5000);
  // After 110 seconds the phase is held at 24000, two fifths of 60000, well inside the stretch
  // where the height is 0.
  EXPECT_EQ(traffic_bridge_phase(t0 + 1100000), 24000);
  // Unlocking while opening restarts the cycle at 0.
  traffic_bridge_open(t0 + 1100000);
  traffic_bridge_lock(false, t0 + 1100000);
  EXPECT_EQ(g_traffic.bridge.phase_ms, 0);
  // Cycle lengths are clamped; the phase scales in 64 bits (an hour's phase
  // times an hour's cycle overflows 32 bits).
  traffic_bridge_reset(t0);
  traffic_bridge_cycle_set(1000, t0);
  EXPECT_EQ(g_traffic.bridge.cycle_ms, 6000);
  // The low 32 bits of this value are all zero. Narrowing before the clamp would give the minimum
  // of 6000 instead of the maximum.
  traffic_bridge_cycle_set(int64_t{1} << 40, t0);
  EXPECT_EQ(g_traffic.bridge.cycle_ms, 3600000);
  traffic_bridge_lock(true, t0 + 3000000);
  traffic_bridge_cycle_set(3600000 / 2, t0 + 3000000);
  // The phase keeps its share of the cycle: 3000000 x 1800000 / 3600000 = 1500000, five sixths
  // both before and after, so the bridge keeps its height.
  EXPECT_EQ(g_traffic.bridge.phase_ms, 1500000);
  EXPECT_EQ(g_traffic.bridge.mode, TRAFFIC_BRIDGE_LOCKED);
}

TEST_F(TrafficControl, BridgeChangesGoToJoinedPlayers) {
  player(0, 0);
  SendCapture cap;
  traffic_bridge_reset(1000);
  traffic_bridge_open(1000);
  auto sent = cap.with_id(ID_WORLD_159);
  // The capture was already running during the reset, so a count of one also shows that the reset
  // itself sends nothing.
  ASSERT_EQ(sent.size(), 1u);
  // One byte of mode, then the cycle length and the phase as 32-bit integers.
  ASSERT_EQ(sent[0].payload.size(), 9u);
  EXPECT_EQ(sent[0].payload[0], TRAFFIC_BRIDGE_OPENING);
  int32_t cycle, phase;
  memcpy(&cycle, &sent[0].payload[1], 4);
  memcpy(&phase, &sent[0].payload[5], 4);
  EXPECT_EQ(cycle, 60000);
  EXPECT_EQ(phase, 60000);  // a cycle starts raised: opening finds it at the top
  cap.clear();
  traffic_bridge_lock(false, 1000);
  traffic_bridge_lock(false, 1000);  // already cycling: nothing sent
  // The single message comes from the first unlock, which ends the opening mode.
  EXPECT_EQ(cap.with_id(ID_WORLD_159).size(), 1u);
}

TEST_F(TrafficControl, ReloadGivesBackTheSettingsOfTheStart) {
  g_config.traffic_ped_density = 1.5f;
  traffic_bridge_reset(0);
  // Must come after the density and bridge are set up and before the script-style changes below,
  // because the restore brings back exactly what holds at this moment.
  traffic_settings_snapshot();
  traffic_enabled_set(false);
  traffic_density_set(0.5, 0.5);
  traffic_radius_set(300);
  traffic_bridge_cycle_set(10000, 0);
  traffic_settings_restore();
  EXPECT_TRUE(traffic_enabled());
  EXPECT_EQ(g_config.traffic_ped_density, 1.5f);
  // This test never sets 100 itself; it is the radius in force when the snapshot was taken.
  EXPECT_EQ(g_config.traffic_radius, 100.0f);
  EXPECT_EQ(g_traffic.bridge.cycle_ms, 60000);
}

}  // namespace
