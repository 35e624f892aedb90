// Seat ownership and the vehicle state block, in-process: who may take a
// seat that somebody holds, whose records set the stored state block, and
// what the records carry while the hold after a repair lasts. No network
// host exists, so whatever the handlers send goes nowhere.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "net/net_encode.h"
#include "server/clock.h"
#include "server/config.h"
#include "session/net_handlers.h"
#include "session/net_join.h"
#include "session/net_sync.h"
#include "world/world_msgs.h"
#include "world/world_state.h"

namespace {

const int32_t DRIVER = 2;
const int32_t NEWCOMER = 5;

// An in-car record for vehicle and seat at x, whose state block holds value
// in each of its seven floats.
std::vector<uint8_t> incar_message(int32_t vehicle, int32_t seat, float x, float block_value) {
  std::vector<uint8_t> r(NET_INCAR_RECORD_SIZE, 0);
  net_move_set_f32(r.data(), NET_INCAR_POSITION, x);
  net_move_set_i32(r.data(), NET_INCAR_VEHICLE_ID, vehicle);
  net_move_set_i32(r.data(), NET_INCAR_SEAT, seat);
  net_move_set_f32(r.data(), NET_INCAR_PLAYER_HEALTH, 100.0f);
  net_move_set_f32(r.data(), NET_INCAR_VEHICLE_HEALTH, 1000.0f);
  for (size_t i = 0; i < VEHICLE_STATE_BLOCK; ++i)
    net_move_set_f32(r.data(), NET_INCAR_VEHICLE_STATE + 4 * i, block_value);
  std::vector<uint8_t> m(r.size() + 1, NET_MOVE_FORM_RAW);
  memcpy(m.data() + 1, r.data(), r.size());
  return m;
}

class SeatRules : public ::testing::Test {
 protected:
  void SetUp() override {
    config_set_defaults(&g_config);
    world_state_init();
    memset(g_sessions, 0, sizeof g_sessions);
    for (int32_t slot : {DRIVER, NEWCOMER}) {
      NetSession& s = g_sessions[slot];
      s.connected = 1;
      s.accepted = 1;
      s.generation = ++generation_;
      world_player_take(slot);
      g_state.players[slot].spawned = 1;
    }
    vehicle_ = world_vehicle_create(90, 0.0f, 0.0f, 10.0f, 0.0f, 1, 1);
    ASSERT_GE(vehicle_, 0);
  }
  void TearDown() override {
    net_sync_relay_flush();
    memset(g_sessions, 0, sizeof g_sessions);
  }
  // Sends the record and returns the record as the server relays it.
  const uint8_t* incar(int32_t slot, int32_t seat, float x, float block_value) {
    std::vector<uint8_t> m = incar_message(vehicle_, seat, x, block_value);
    testing::internal::CaptureStdout();
    net_handle_incar_sync(slot, m.data(), m.size());
    printed_ += testing::internal::GetCapturedStdout();
    return net_sync_player(slot)->incar;
  }
  float stored_block(int i) const { return g_state.world.vehicles[vehicle_].state_block[i]; }

  static inline uint32_t generation_ = 0;
  int vehicle_ = -1;
  std::string printed_;
};

TEST_F(SeatRules, ANewcomerNeverTakesAHeldDriverSeat) {
  incar(DRIVER, 0, 0.0f, 1.0f);
  ASSERT_EQ(net_sync_vehicle_driver(vehicle_), DRIVER);
  // Records for the held seat, several inside the denial message's interval.
  for (int i = 0; i < 4; ++i) {
    incar(NEWCOMER, 0, 1.0f, 2.0f);
    EXPECT_EQ(g_state.players[NEWCOMER].reg_vehicle, -1) << "record " << i;
    EXPECT_EQ(g_state.players[NEWCOMER].reg_seat, -1);
  }
  EXPECT_EQ(net_sync_seat_occupant(vehicle_, 0, DRIVER), -1);
  // The rightful holder goes on driving and syncing the vehicle.
  const uint8_t* relayed = incar(DRIVER, 0, 5.0f, 1.0f);
  EXPECT_EQ(g_state.players[DRIVER].reg_vehicle, vehicle_);
  EXPECT_EQ(net_sync_vehicle_driver(vehicle_), DRIVER);
  EXPECT_EQ(net_move_get_i32(relayed, NET_INCAR_SYNCING_PLAYER), DRIVER);
  EXPECT_FLOAT_EQ(g_state.world.vehicles[vehicle_].pos.x, 5.0f);
  EXPECT_EQ(printed_.find("denied seat 0 of vehicle 0 (held by 5)"), std::string::npos) << printed_;
  EXPECT_NE(printed_.find("SEAT: player 5 denied seat 0 of vehicle 0 (held by 2)"), std::string::npos);
}

TEST_F(SeatRules, OnlyTheSyncingPlayerSetsTheStoredStateBlock) {
  incar(DRIVER, 0, 0.0f, 1.0f);
  ASSERT_FLOAT_EQ(stored_block(3), 1.0f);
  // A far-away client claiming to sync the vehicle it does not sit in, and
  // a newcomer refused the held seat.
  incar(NEWCOMER, -1, 900.0f, 7.0f);
  incar(NEWCOMER, 0, 1.0f, 8.0f);
  for (int i = 0; i < VEHICLE_STATE_BLOCK; ++i) EXPECT_FLOAT_EQ(stored_block(i), 1.0f) << "float " << i;
  incar(DRIVER, 0, 0.0f, 3.0f);
  EXPECT_FLOAT_EQ(stored_block(6), 3.0f);
}

TEST_F(SeatRules, TheRepairHoldCarriesTheClearedBlock) {
  incar(DRIVER, 0, 0.0f, 4.0f);
  // The hold is set to end far beyond this test, so that no slow moment of
  // the machine can end it between the repair and the records.
  net_vehicle_repair(vehicle_, clock_ms() + 600000u);
  // The first record after the repair was sent before it: its damage must
  // not come back, neither stored nor relayed.
  for (int record = 0; record < 3; ++record) {
    const uint8_t* relayed = incar(DRIVER, 0, 0.0f, 4.0f);
    for (size_t i = 1; i < VEHICLE_STATE_BLOCK; ++i)
      EXPECT_FLOAT_EQ(net_move_get_f32(relayed, NET_INCAR_VEHICLE_STATE + 4 * i), 0.0f)
          << "record " << record << " float " << i;
    for (int i = 0; i < VEHICLE_STATE_BLOCK; ++i) EXPECT_FLOAT_EQ(stored_block(i), 0.0f);
  }
  // Once the hold is over the driver's block counts again.
  g_state.world.vehicles[vehicle_].state_block_hold_until = clock_ms() - 1u;
  const uint8_t* relayed = incar(DRIVER, 0, 0.0f, 6.0f);
  EXPECT_FLOAT_EQ(net_move_get_f32(relayed, NET_INCAR_VEHICLE_STATE + 4), 6.0f);
  EXPECT_FLOAT_EQ(stored_block(1), 6.0f);
}

}  // namespace
