// Two joined loopback clients acting as traffic hosts against the server's
// own host in this process: creation, relay and hand-over on a quit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "in_process_host.h"
#include "server/config.h"
#include "testclient/join_client.h"
#include "traffic/traffic.h"
#include "world/world_state.h"

namespace {

constexpr int WAIT_MS = 20000;

class TrafficHosts : public InProcessHostTest<JoinClient> {
 protected:
  void SetUp() override {
    InProcessHostTest<JoinClient>::SetUp();
    g_config.traffic_sync = 1;
    g_config.traffic_radius = 100.0f;
    g_config.server_side_traffic = 0;
    g_config.traffic_debug = 0;
  }
  JoinClient& host_at(const char* ip, const std::string& name, float x) {
    JoinClient& c = add_client(ip);
    JoinFields f;
    f.name = name;
    f.identity = "machine-of-" + name;
    EXPECT_TRUE(c.join(port_, f)) << name;
    PlayerRecord& p = g_state.players[c.slot()];
    p.spawned = 1;
    p.position_known = 1;
    p.pos = {x, 0.0f, 0.0f};
    return c;
  }
  static std::vector<uint8_t> ped_creation(uint16_t ref, float x) {
    std::vector<uint8_t> b = {TRAFFIC_KIND_PED, static_cast<uint8_t>(ref), static_cast<uint8_t>(ref >> 8)};
    std::vector<uint8_t> image(TRAFFIC_PED_IMAGE, 0);
    image[0] = 30;
    memcpy(&image[5], &x, 4);
    b.insert(b.end(), image.begin(), image.end());
    return b;
  }
};

}  // namespace

TEST_F(TrafficHosts, CreatedPedIsRelayedAndPassesOnWhenItsHostQuits) {
  JoinClient& a = host_at("127.0.0.2", "HostA", 0.0f);
  JoinClient& b = host_at("127.0.0.3", "HostB", 150.0f);  // far enough apart to host too

  TestMessage status;
  ASSERT_TRUE(a.wait_for(ID_TRAFFIC_142, WAIT_MS, 0, &status));
  ASSERT_EQ(status.payload.size(), 10u);
  EXPECT_EQ(status.payload[0], 1);
  EXPECT_EQ(status.payload[1], 1);
  ASSERT_TRUE(b.wait_for(ID_TRAFFIC_142, WAIT_MS));

  size_t from = a.mark();
  ASSERT_TRUE(a.send(ID_TRAFFIC_143, ped_creation(77, 20.0f)));
  TestMessage created;
  ASSERT_TRUE(a.wait_for(ID_TRAFFIC_144, WAIT_MS, from, &created));
  ASSERT_EQ(created.payload.size(), 5u);
  EXPECT_EQ(created.payload[1] | (created.payload[2] << 8), 77);
  const int id = created.payload[3] | (created.payload[4] << 8);
  ASSERT_LT(id, TRAFFIC_MAX_PEDS);

  // B is 130 units from the pedestrian: it is streamed in (A, 20 units
  // away, keeps it), then gets A's reports.
  TestMessage appeared;
  ASSERT_TRUE(b.wait_for(ID_TRAFFIC_145, WAIT_MS, 0, &appeared));
  EXPECT_EQ(appeared.payload.size(), 5u + TRAFFIC_PED_IMAGE);
  std::vector<uint8_t> report = {1};
  std::vector<uint8_t> rec(TRAFFIC_PED_REPORT, 0);
  rec[0] = static_cast<uint8_t>(id);
  rec[1] = static_cast<uint8_t>(id >> 8);
  float x = 21.0f;
  memcpy(&rec[2], &x, 4);
  report.insert(report.end(), rec.begin(), rec.end());
  size_t b_from = b.mark();
  ASSERT_TRUE(a.send(ID_TRAFFIC_146, report));
  TestMessage relayed;
  ASSERT_TRUE(b.wait_for(ID_TRAFFIC_146, WAIT_MS, b_from, &relayed));
  EXPECT_EQ(relayed.payload, report);

  // A leaves: B, within 250 units, becomes the owner.
  b_from = b.mark();
  ASSERT_TRUE(a.send_quit());
  TestMessage owner;
  ASSERT_TRUE(b.wait_for(ID_TRAFFIC_150, WAIT_MS, b_from, &owner));
  ASSERT_EQ(owner.payload.size(), 5u);
  EXPECT_EQ(owner.payload[3] | (owner.payload[4] << 8), b.slot());
  EXPECT_EQ(g_traffic.peds[id].head.owner, b.slot());
}

TEST_F(TrafficHosts, ACloseSecondPlayerIsNoHostAndMalformedCreationGetsNoReply) {
  JoinClient& a = host_at("127.0.0.2", "HostA", 0.0f);
  JoinClient& b = host_at("127.0.0.3", "Near", 50.0f);
  ASSERT_TRUE(a.wait_for(ID_TRAFFIC_142, WAIT_MS));
  TestMessage status;
  ASSERT_TRUE(b.wait_for(ID_TRAFFIC_142, WAIT_MS, 0, &status));
  EXPECT_EQ(status.payload[1], 0);  // within 120 units of a host

  // B is no host: its creation is ignored; a wrong kind from A too. The
  // good creation afterwards is the only one answered.
  ASSERT_TRUE(b.send(ID_TRAFFIC_143, ped_creation(1, 50.0f)));
  std::vector<uint8_t> bad = ped_creation(2, 0.0f);
  bad[0] = 9;
  size_t from = a.mark();
  ASSERT_TRUE(a.send(ID_TRAFFIC_143, bad));
  ASSERT_TRUE(a.send(ID_TRAFFIC_143, ped_creation(3, 0.0f)));
  TestMessage created;
  ASSERT_TRUE(a.wait_for(ID_TRAFFIC_144, WAIT_MS, from, &created));
  EXPECT_EQ(created.payload[1], 3);
  EXPECT_EQ(a.count_logged(ID_TRAFFIC_144, from), 1);
  EXPECT_EQ(b.count_logged(ID_TRAFFIC_144), 0);
}
