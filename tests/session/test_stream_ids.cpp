// The vehicle stream of protocol 10: its records carry no vehicle id, so a
// client numbers them in order; vehicles it may not see (another world's,
// removed ones) must not shift the ids it gives the later ones.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "in_process_host.h"
#include "session/net_join.h"
#include "testclient/join_client.h"
#include "world/world_state.h"

namespace {

enum : uint8_t { MSG_VEHICLE_STREAM = 25, MSG_VEHICLE_CREATED = 40, MSG_VEHICLE_ENGINE = 118 };

using StreamIds = InProcessHostTest<JoinClient>;

}  // namespace

TEST_F(StreamIds, TheIdsAClientAssignsMatchTheServers) {
  // Vehicles 0, 2, 4 and 6 in world 0; 1 in world 1; 3 and 5 removed.
  for (int v = 0; v < 7; ++v) ASSERT_EQ(world_vehicle_create(90 + v, 30.0f * v, 0, 10, 0, 1, 1, v == 1 ? 1 : 0), v);
  ASSERT_TRUE(world_vehicle_remove(3));
  ASSERT_TRUE(world_vehicle_remove(5));
  JoinClient& c = add_client("127.0.0.2");
  JoinFields f;
  f.protocol = 10;
  f.name = "Counter";
  ASSERT_TRUE(c.join(port_, f));

  // The client's view: stream records numbered in order, creations by id;
  // each vehicle's details name the id the server means.
  std::map<int32_t, int32_t> model_of;
  std::map<int32_t, int> details_of;
  int32_t streamed = 0;
  for (const TestMessage& m : c.log()) {
    if (m.id == MSG_VEHICLE_STREAM) model_of[streamed++] = payload_i32(m.payload, 0);
    if (m.id == MSG_VEHICLE_CREATED) model_of[payload_i32(m.payload, 0)] = payload_i32(m.payload, 4);
    if (m.id == MSG_VEHICLE_ENGINE) ++details_of[payload_i32(m.payload, 0)];
  }
  EXPECT_EQ(model_of, (std::map<int32_t, int32_t>{{0, 90}, {2, 92}, {4, 94}, {6, 96}}));
  EXPECT_EQ(details_of, (std::map<int32_t, int>{{0, 1}, {2, 1}, {4, 1}, {6, 1}}));
}

TEST_F(StreamIds, AWorldWithoutGapsIsStreamedAsRecords) {
  for (int v = 0; v < 4; ++v) ASSERT_EQ(world_vehicle_create(90 + v, 30.0f * v, 0, 10, 0, 1, 1, 0), v);
  JoinClient& c = add_client("127.0.0.2");
  JoinFields f;
  f.protocol = 10;
  f.name = "Plain";
  ASSERT_TRUE(c.join(port_, f));
  EXPECT_EQ(c.count_logged(MSG_VEHICLE_STREAM), 4);
  EXPECT_EQ(c.count_logged(MSG_VEHICLE_CREATED), 0);
}
