// A receiver forgets the blocks it holds of a sender when the sender's
// vehicle or seat changes, so the first in-car record it gets afterwards
// must carry every block. Far receivers get only every eighth record, which
// often skips the sender's own full record in the new vehicle. In-process:
// the sender's records go through the dispatcher, the receiver is a real
// loopback client that decodes what it gets as a game client would.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "in_process_host.h"
#include "net/net_encode.h"
#include "session/net_dispatch.h"
#include "session/net_join.h"
#include "session/net_sync.h"
#include "testclient/join_client.h"
#include "world/world_state.h"

namespace {

class RelayReference : public InProcessHostTest<JoinClient> {
 protected:
  JoinClient& joined_client(const char* ip, const std::string& name) {
    JoinClient& c = add_client(ip);
    JoinFields f;
    f.name = name;
    f.identity = "machine-of-" + name;
    EXPECT_TRUE(c.join(port_, f)) << name;
    return c;
  }
  // An in-car record of the sender as its client sends it, with the blocks
  // in flags.
  static void incar_send(int32_t sender, int32_t vehicle, int32_t step, uint8_t flags) {
    uint8_t record[NET_INCAR_RECORD_SIZE] = {};
    net_move_set_i32(record, NET_MOVE_PLAYER_ID, sender);
    net_move_set_f32(record, NET_INCAR_POSITION, 0.5f * static_cast<float>(step));
    net_move_set_i32(record, NET_INCAR_VEHICLE_ID, vehicle);
    net_move_set_i32(record, NET_INCAR_SEAT, 0);
    net_move_set_i32(record, NET_INCAR_SYNCING_PLAYER, -1);
    net_move_set_f32(record, NET_INCAR_PLAYER_HEALTH, 100.0f);
    net_move_set_f32(record, NET_INCAR_VEHICLE_HEALTH, 1000.0f);
    uint8_t message[1 + NET_MOVE_BUFFER_SIZE];
    message[0] = ID_INCAR_SYNC;
    int length = net_move_encode(record, sizeof record, NET_MOVE_INCAR, flags, message + 1);
    ASSERT_GT(length, 0);
    net_dispatch(nullptr, sender, message, static_cast<size_t>(length) + 1);
  }
};

}  // namespace

TEST_F(RelayReference, AFarReceiverGetsAFullRecordAfterAVehicleChange) {
  ASSERT_EQ(world_vehicle_create(90, 0, 0, 10, 0, 1, 1, 0), 0);
  ASSERT_EQ(world_vehicle_create(91, 20, 0, 10, 0, 1, 1, 0), 1);
  JoinClient& sender = joined_client("127.0.0.2", "Driver");
  JoinClient& receiver = joined_client("127.0.0.3", "Watcher");
  const int32_t s = sender.slot();
  const int32_t r = receiver.slot();
  g_state.players[s].spawned = 1;
  g_state.players[r].spawned = 1;
  g_state.players[r].pos = {1200.0f, 0.0f, 10.0f};  // beyond 1000 units: every eighth record

  // 16 records in vehicle 0, then 32 in vehicle 1; each vehicle's first
  // record carries every block (the sender's own reference starts again),
  // the others only what changed.
  int step = 0;
  for (int i = 0; i < 16; ++i, ++step) incar_send(s, 0, step, i == 0 ? NET_INCAR_BLOCKS_ALL : 0);
  for (int i = 0; i < 32; ++i, ++step) incar_send(s, 1, step, i == 0 ? NET_INCAR_BLOCKS_ALL : 0);
  net_sync_relay_flush();
  net_host_flush();

  // The first three records, then those whose relay count is a multiple of
  // eight (8, 16, ..., 48).
  const int expected = 3 + 6;
  std::vector<TestMessage> incar;
  for (int round = 0; round < 2000 && static_cast<int>(incar.size()) < expected; ++round) {
    receiver.service(10);
    incar.clear();
    for (const TestMessage& m : receiver.log())
      if (m.id == ID_INCAR_SYNC) incar.push_back(m);
  }
  ASSERT_EQ(static_cast<int>(incar.size()), expected);

  MoveDecoderState view;
  net_move_state_reset(&view);
  int in_second_vehicle = 0;
  for (size_t i = 0; i < incar.size(); ++i) {
    uint8_t out[NET_MOVE_BUFFER_SIZE];
    uint8_t flags = 0;
    int length = net_move_decode(incar[i].payload.data(), incar[i].payload.size(), &view, out, &flags);
    ASSERT_GT(length, 0) << "record " << i << " left the receiver without a complete record";
    if (net_move_get_i32(out, NET_INCAR_VEHICLE_ID) == 1) ++in_second_vehicle;
  }
  EXPECT_EQ(in_second_vehicle, 4);  // relay counts 24, 32, 40, 48
}

// A flush that stops part-way (a burst bounded per pass) keeps the rest for
// the next one: every receiver still gets every record, once and in order,
// even when its copy of a shared packet goes out in a later flush than
// another receiver's, and records queued between two flushes of a cycle
// follow.
TEST_F(RelayReference, AFlushInSlicesDeliversEveryRecordInOrder) {
  ASSERT_EQ(world_vehicle_create(90, 0, 0, 10, 0, 1, 1, 0), 0);
  JoinClient& sender = joined_client("127.0.0.2", "Driver");
  JoinClient& near_a = joined_client("127.0.0.3", "NearA");
  JoinClient& near_b = joined_client("127.0.0.4", "NearB");
  const int32_t s = sender.slot();
  for (JoinClient* c : {&sender, &near_a, &near_b}) {
    g_state.players[c->slot()].spawned = 1;
    g_state.players[c->slot()].pos = {10.0f, 0.0f, 10.0f};
  }
  const int records = 20;
  for (int step = 0; step < records; ++step) incar_send(s, 0, step, step == 0 ? NET_INCAR_BLOCKS_ALL : 0);
  ASSERT_TRUE(net_sync_relay_pending());
  // Three sends per flush: each flush takes one receiver with all of its
  // records, so the packets both share leave in different flushes.
  ASSERT_TRUE(net_sync_relay_flush_some(3));
  enet_host_flush(net_host_get());
  // More records arrive in the middle of the cycle.
  for (int step = records; step < 2 * records; ++step) incar_send(s, 0, step, 0);
  int flushes = 1;
  for (bool left = true; left; ++flushes) {
    left = net_sync_relay_flush_some(3);
    enet_host_flush(net_host_get());
  }
  EXPECT_FALSE(net_sync_relay_pending());
  EXPECT_GE(flushes, 3);

  for (JoinClient* receiver : {&near_a, &near_b}) {
    std::vector<TestMessage> incar;
    for (int round = 0; round < 2000 && static_cast<int>(incar.size()) < 2 * records; ++round) {
      receiver->service(10);
      incar.clear();
      for (const TestMessage& m : receiver->log())
        if (m.id == ID_INCAR_SYNC) incar.push_back(m);
    }
    ASSERT_EQ(static_cast<int>(incar.size()), 2 * records);
    MoveDecoderState view;
    net_move_state_reset(&view);
    for (int i = 0; i < 2 * records; ++i) {
      uint8_t out[NET_MOVE_BUFFER_SIZE];
      uint8_t flags = 0;
      ASSERT_GT(net_move_decode(incar[i].payload.data(), incar[i].payload.size(), &view, out, &flags), 0);
      EXPECT_FLOAT_EQ(net_move_get_f32(out, NET_INCAR_POSITION), 0.5f * static_cast<float>(i)) << "record " << i;
    }
  }
}
