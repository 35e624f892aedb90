// The sync handlers in-process, for what a client cannot observe from
// outside: which health values the server keeps (holds, NaN, clamping) and
// the wreck of a vehicle whose syncing player reports it destroyed. No
// network host exists, so whatever the handlers send goes nowhere.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "net/net_encode.h"
#include "session/net_handlers.h"
#include "session/net_join.h"
#include "session/net_sync.h"
#include "server/clock.h"
#include "server/config.h"
#include "world/world_state.h"

namespace {

const int32_t SLOT = 3;

// Form 255: the record bytes unchanged.
std::vector<uint8_t> raw_message(const std::vector<uint8_t>& record) {
  std::vector<uint8_t> m(record.size() + 1, 255);
  if (!record.empty()) memcpy(m.data() + 1, record.data(), record.size());
  return m;
}

// Record fields are written at plain offsets (little-endian, by hand), so a
// wrong offset constant in the server cannot agree with the test.
void put_i32(std::vector<uint8_t>& r, size_t offset, int32_t v) {
  for (int i = 0; i < 4; ++i) r[offset + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}
void put_f32(std::vector<uint8_t>& r, size_t offset, float f) {
  int32_t v;
  memcpy(&v, &f, 4);
  put_i32(r, offset, v);
}

// On foot, 376 bytes: health at 344, armour at 348.
std::vector<uint8_t> onfoot_with_health(float health, float armour) {
  std::vector<uint8_t> r(376, 0);
  put_f32(r, 344, health);
  put_f32(r, 348, armour);
  return raw_message(r);
}

// In a vehicle, 340 bytes: vehicle id 244, seat 248, player health 256,
// vehicle health 264.
std::vector<uint8_t> incar_with_vehicle_health(int32_t vehicle, float health) {
  std::vector<uint8_t> r(340, 0);
  put_i32(r, 244, vehicle);
  put_i32(r, 248, 0);
  put_f32(r, 256, 100.0f);
  put_f32(r, 264, health);
  return raw_message(r);
}

class SyncUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_set_defaults(&g_config);
    world_state_init();
    memset(g_sessions, 0, sizeof g_sessions);
    NetSession& s = g_sessions[SLOT];
    s.connected = 1;
    s.accepted = 1;
    s.generation = ++generation_;
    world_player_take(SLOT);
    g_state.players[SLOT].spawned = 1;
    vehicle_ = world_vehicle_create(90, 0.0f, 0.0f, 10.0f, 0.0f, 1, 1);
    net_sync_vehicle_health_hold_set(vehicle_, false);
  }
  void TearDown() override {
    net_sync_relay_flush();
    net_sync_vehicle_health_hold_set(vehicle_, false);
    memset(g_sessions, 0, sizeof g_sessions);
  }
  void onfoot(float health, float armour = 50.0f) {
    std::vector<uint8_t> m = onfoot_with_health(health, armour);
    net_handle_onfoot_sync(SLOT, m.data(), m.size());
  }
  void incar(float vehicle_health) {
    std::vector<uint8_t> m = incar_with_vehicle_health(vehicle_, vehicle_health);
    net_handle_incar_sync(SLOT, m.data(), m.size());
  }
  static inline uint32_t generation_ = 0;
  int vehicle_ = -1;
};

TEST_F(SyncUnitTest, PlayerHealthIsFiniteClampedAndHeld) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    bool hold;
    float received;
    float stored_before;
    float expected;
  };
  const Case cases[] = {
      {false, 30.0f, 100.0f, 30.0f},  {false, 150.0f, 100.0f, 100.0f}, {false, -20.0f, 100.0f, 0.0f},
      {false, nan, 70.0f, 70.0f},     {false, inf, 70.0f, 70.0f},      {false, -inf, 70.0f, 70.0f},
      {true, 30.0f, 100.0f, 100.0f},  {true, 90.0f, 80.0f, 90.0f},     {true, nan, 60.0f, 60.0f},
  };
  for (const Case& c : cases) {
    g_state.players[SLOT].health = c.stored_before;
    net_sync_player_health_hold_set(SLOT, c.hold);
    onfoot(c.received);
    float stored = g_state.players[SLOT].health;
    EXPECT_TRUE(std::isfinite(stored));
    EXPECT_FLOAT_EQ(stored, c.expected) << "hold " << c.hold << " received " << c.received;
  }
}

TEST_F(SyncUnitTest, VehicleHealthFollowsItsSyncingPlayerUnlessHeld) {
  ASSERT_GE(vehicle_, 0);
  VehicleRecord* v = world_vehicle_get(vehicle_);
  ASSERT_NE(v, nullptr);
  incar(700.0f);
  EXPECT_FLOAT_EQ(v->health, 700.0f);
  EXPECT_EQ(net_sync_vehicle_driver(vehicle_), SLOT);

  net_sync_vehicle_health_hold_set(vehicle_, true);
  incar(200.0f);
  EXPECT_FLOAT_EQ(v->health, 700.0f);
  incar(900.0f);  // a rise is taken even while held
  EXPECT_FLOAT_EQ(v->health, 900.0f);
  net_sync_vehicle_health_hold_set(vehicle_, false);

  incar(std::numeric_limits<float>::quiet_NaN());
  EXPECT_FLOAT_EQ(v->health, 900.0f);
  EXPECT_FALSE(v->wrecked);
  incar(-50.0f);
  EXPECT_FLOAT_EQ(v->health, 0.0f);
  EXPECT_TRUE(v->wrecked);
  EXPECT_GT(v->respawn_due, 0);
}

TEST_F(SyncUnitTest, IslandsMeetAtX616AndXMinus283) {
  struct Case {
    float x;
    int32_t island;
  };
  const Case cases[] = {{2000.0f, 1}, {616.01f, 1}, {616.0f, 2}, {0.0f, 2},
                        {-283.0f, 2}, {-283.01f, 3}, {-2000.0f, 3}};
  for (const Case& c : cases) EXPECT_EQ(net_sync_island_of(c.x), c.island) << "x " << c.x;
}

TEST_F(SyncUnitTest, ASeatOccupantNeedsAFreshRegistration) {
  ASSERT_GE(vehicle_, 0);
  incar(1000.0f);
  EXPECT_EQ(net_sync_seat_occupant(vehicle_, 0, -1), SLOT);
  EXPECT_EQ(net_sync_seat_occupant(vehicle_, 15, -1), SLOT);
  EXPECT_EQ(net_sync_seat_occupant(vehicle_, 0, SLOT), -1);
  EXPECT_EQ(net_sync_seat_occupant(vehicle_, 1, -1), -1);
  g_state.players[SLOT].reg_time -= 7;
  EXPECT_EQ(net_sync_seat_occupant(vehicle_, 0, -1), -1);
}

// A second connected player in slot OTHER, for the seat and driver rules.
class SeatRuleTest : public SyncUnitTest {
 protected:
  static constexpr int32_t OTHER = 4;
  void SetUp() override {
    SyncUnitTest::SetUp();
    NetSession& o = g_sessions[OTHER];
    o.connected = 1;
    o.accepted = 1;
    o.generation = ++generation_;
    world_player_take(OTHER);
    g_state.players[OTHER].spawned = 1;
  }
  // The other player holds the driver seat of the vehicle (a fresh
  // registration) and drives it.
  void other_holds_the_driver_seat() {
    PlayerRecord& p = g_state.players[OTHER];
    p.reg_vehicle = vehicle_;
    p.reg_seat = 0;
    p.reg_time = clock_seconds();
    NetSyncPlayer* o = net_sync_player(OTHER);
    o->driving = vehicle_;
    o->driver_tick = clock_ms();
  }
};

// The denial window is moved back by hand: the handler itself reads the
// tick clock, and a second between two lines of a test is out of reach.
TEST_F(SeatRuleTest, ARecordForAHeldSeatIsDeniedOncePer1500Ms) {
  other_holds_the_driver_seat();
  NetSyncPlayer* s = net_sync_player(SLOT);
  ASSERT_NE(s, nullptr);
  testing::internal::CaptureStdout();
  incar(1000.0f);
  std::string first = testing::internal::GetCapturedStdout();
  EXPECT_NE(first.find("SEAT: player 3 denied seat 0 of vehicle " + std::to_string(vehicle_) + " (held by 4)"),
            std::string::npos)
      << first;
  EXPECT_EQ(s->seat_denied, 1);
  uint32_t denied_at = s->seat_deny_tick;
  EXPECT_EQ(g_state.players[SLOT].reg_vehicle, -1) << "a denial forgets the registration";

  testing::internal::CaptureStdout();
  incar(1000.0f);
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("denied"), std::string::npos) << "within 1500 ms";
  EXPECT_EQ(s->seat_deny_tick, denied_at);

  s->seat_deny_tick = clock_ms() - 1600;
  testing::internal::CaptureStdout();
  incar(1000.0f);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("denied"), std::string::npos) << "after 1500 ms";
  EXPECT_EQ(net_sync_vehicle_driver(vehicle_), OTHER);
}

TEST_F(SeatRuleTest, AFreshDriverClaimKeepsTheDriverRoleFor1500Ms) {
  // The other player drives but has left the seat: the seat is free, its
  // claim on the driver role is what counts.
  other_holds_the_driver_seat();
  g_state.players[OTHER].reg_vehicle = -1;
  g_state.players[OTHER].reg_seat = -1;
  incar(1000.0f);
  EXPECT_EQ(net_sync_vehicle_driver(vehicle_), OTHER) << "a claim younger than 1500 ms";
  EXPECT_EQ(g_state.players[SLOT].reg_vehicle, vehicle_) << "the seat itself is free";

  net_sync_player(OTHER)->driver_tick = clock_ms() - 1600;
  incar(1000.0f);
  EXPECT_EQ(net_sync_vehicle_driver(vehicle_), SLOT);
  EXPECT_EQ(net_sync_player(OTHER)->driving, -1);
}

}  // namespace
