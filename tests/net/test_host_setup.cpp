// The game port's ENet host as created and tuned, whole movement records
// framed into their compact form, and datagrams the query hook must leave to
// ENet. Expected bytes are written out by hand from the record layouts.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "in_process_host.h"
#include "net/net_host.h"
#include "session/net_messages.h"
#include "net/net_send.h"
#include "testclient/test_client.h"
#include "world/world_state.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put_i32(Bytes& r, size_t off, int32_t v) { memcpy(&r[off], &v, 4); }
void put_f32(Bytes& r, size_t off, float v) { memcpy(&r[off], &v, 4); }

Bytes packet_bytes(uint8_t id, const Bytes& payload) {
  ENetPacket* packet = net_message_make(id, payload.data(), static_cast<int32_t>(payload.size()));
  if (!packet) return {};
  Bytes out(packet->data, packet->data + packet->dataLength);
  enet_packet_destroy(packet);
  return out;
}

Bytes zeros(size_t n) { return Bytes(n, 0); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// On-foot record: player 3 at x = 1.0 with health 100, everything else 0.
Bytes plain_onfoot_record() {
  Bytes r(376, 0);
  put_i32(r, 0, 3);
  put_f32(r, 264, 1.0f);
  put_f32(r, 344, 100.0f);
  return r;
}

// In-car record with the angular velocity: player 4 in vehicle 7, driver's
// seat, no syncing player, at x = 10.0.
Bytes plain_incar_record(size_t size) {
  Bytes r(size, 0);
  put_i32(r, 0, 4);
  put_f32(r, 216, 10.0f);
  put_i32(r, 244, 7);
  put_i32(r, 304, -1);
  return r;
}

class UdpSocket {
 public:
  explicit UdpSocket(const char* local_ip) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, local_ip, &local.sin_addr);
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~UdpSocket() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  void send(uint16_t port, const Bytes& datagram) {
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // Runs the in-process host while waiting for one datagram.
  Bytes receive_serving(int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 2) {
      net_host_service_events();
      net_host_flush();
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 2) > 0) {
        Bytes buf(65536);
        ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
        if (n > 0) {
          buf.resize(static_cast<size_t>(n));
          return buf;
        }
      }
    }
    return {};
  }

 private:
  int fd_ = -1;
};

using HostSetupTest = InProcessHostTest<TestClient>;

}  // namespace

TEST_F(HostSetupTest, HostIsCreatedWithTheGamePortSettings) {
  const ENetHost* host = net_host_get();
  EXPECT_EQ(host->peerCount, 271u);
  EXPECT_EQ(host->channelLimit, 2u);
  EXPECT_EQ(host->incomingBandwidth, 0u);
  EXPECT_EQ(host->outgoingBandwidth, 0u);
  EXPECT_EQ(host->mtu, 1328u);
  EXPECT_EQ(host->duplicatePeers, 6u);
  EXPECT_EQ(host->maximumPacketSize, 65536u);
  EXPECT_LE(host->maximumWaitingData, 16u * 1024u * 1024u);
  EXPECT_NE(host->intercept, nullptr);
  int fd_flags = fcntl(host->socket, F_GETFD);
  ASSERT_NE(fd_flags, -1);
  EXPECT_TRUE(fd_flags & FD_CLOEXEC);
}

TEST(HostSetup, PortInUseFailsTheCreation) {
  world_state_init();
  int blocker = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(blocker, 0);
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  socklen_t len = sizeof local;
  ASSERT_EQ(getsockname(blocker, reinterpret_cast<sockaddr*>(&local), &len), 0);
  EXPECT_FALSE(net_host_create(ntohs(local.sin_port)));
  EXPECT_FALSE(net_host_exists());
  close(blocker);
}

TEST_F(HostSetupTest, ConnectionIsTunedWhenItGetsASlot) {
  TestClient& c = connected_client("127.0.0.2");
  ASSERT_EQ(c.slot(), 0);
  const ENetPeer* peer = net_peer_of(0);
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(peer->timeoutLimit, 64u);
  EXPECT_EQ(peer->timeoutMinimum, 20000u);
  EXPECT_EQ(peer->timeoutMaximum, 90000u);
  EXPECT_EQ(peer->packetThrottleInterval, 5000u);
  EXPECT_EQ(peer->packetThrottleAcceleration, 0u);
  EXPECT_EQ(peer->packetThrottleDeceleration, 0u);
  EXPECT_LE(peer->mtu, 1328u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(peer->data), 1u);
}

// A whole on-foot record handed to a sender goes out compact, every block
// present.
TEST(HostFraming, WholeOnFootRecordTravelsCompact) {
  Bytes aim = {0x01,                                // compact aim
               0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // unit values 0
               0x9C, 0xFF, 0x00, 0x00, 0x00, 0x00,  // point 0 is x - 1.0: -100
               0x9C, 0xFF, 0x00, 0x00, 0x00, 0x00,  // second point likewise
               0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  Bytes expected = cat({{0x0F, 0x01, 0x03, 0x1F},                        // id, form, player, flags
                        {0x00, 0x00},                                    // state bits
                        {0x00, 0x00, 0x80, 0x3F}, zeros(12),             // x 1.0, y, z, heading
                        zeros(6),                                        // velocity
                        zeros(8),                                        // compact control, no buttons
                        {0x00},                                          // value A
                        {0x00, 0x00, 0xC8, 0x42, 0x00, 0x00, 0x00, 0x00},  // health 100, armour 0
                        {0x00, 0x00},                                    // action
                        zeros(10),                                       // weapon, B, ammunition, C
                        zeros(52),                                       // ammunition slots
                        aim});
  ASSERT_EQ(expected.size(), 134u);
  EXPECT_EQ(packet_bytes(ID_ONFOOT_SYNC, plain_onfoot_record()), expected);

  // A record no compact form holds is sent exactly as it was given.
  Bytes wide = plain_onfoot_record();
  put_i32(wide, 280, 300);
  Bytes as_given = cat({{0x0F}, wide});
  EXPECT_EQ(packet_bytes(ID_ONFOOT_SYNC, wide), as_given);
  // So is a record of any other length, and the same bytes under another id.
  Bytes short_record(375, 0x11);
  EXPECT_EQ(packet_bytes(ID_ONFOOT_SYNC, short_record), cat({{0x0F}, short_record}));
  EXPECT_EQ(packet_bytes(ID_CHAT, plain_onfoot_record()), cat({{ID_CHAT}, plain_onfoot_record()}));
}

TEST(HostFraming, WholeInCarRecordTravelsCompact) {
  Bytes expected = cat({{0x1E, 0x02, 0x04, 0x33},             // id, form, player, flags with spin
                        {0x00, 0x00},                         // state bits
                        {0x00, 0x00, 0x20, 0x41}, zeros(12),  // x 10.0, y, z, heading
                        zeros(6),                             // velocity
                        {0x07, 0x00, 0x00, 0xFF, 0x00, 0x00},  // vehicle 7, seat 0, nobody syncing, D
                        zeros(18),                            // rotation
                        zeros(8),                             // compact control
                        zeros(6),                             // angular velocity
                        zeros(12),                            // health block
                        zeros(2),                             // action
                        zeros(28)});                          // vehicle state block
  ASSERT_EQ(expected.size(), 108u);
  EXPECT_EQ(packet_bytes(ID_INCAR_SYNC, plain_incar_record(352)), expected);

  // Without the angular velocity: flags 0x13 and six bytes fewer.
  Bytes short_form = packet_bytes(ID_INCAR_SYNC, plain_incar_record(340));
  ASSERT_EQ(short_form.size(), 102u);
  EXPECT_EQ(Bytes(short_form.begin(), short_form.begin() + 4), (Bytes{0x1E, 0x02, 0x04, 0x13}));

  Bytes seat_200 = plain_incar_record(340);
  put_i32(seat_200, 248, 200);
  EXPECT_EQ(packet_bytes(ID_INCAR_SYNC, seat_200), cat({{0x1E}, seat_200}));
}

TEST_F(HostSetupTest, RadiusBroadcastFromAFreeSlotReachesNobody) {
  TestClient& a = connected_client("127.0.0.2");
  TestClient& b = connected_client("127.0.0.3");
  uint8_t payload[32] = {};
  uint64_t made = g_net_stats.packets_made;
  for (int32_t sender : {2, 100, 254})
    EXPECT_EQ(net_broadcast_radius(ID_LOCAL_EFFECT, payload, 32, sender, 0.0f, 0.0f, 400.0f), 0) << sender;
  EXPECT_EQ(g_net_stats.packets_made, made);
  net_host_flush();
  a.pump_for(50);
  b.pump_for(50);
  EXPECT_EQ(a.count(ID_LOCAL_EFFECT) + b.count(ID_LOCAL_EFFECT), 0);
}

// Datagrams that only look like a query are left to ENet: the hook neither
// answers nor counts them, and ENet keeps serving connections.
TEST_F(HostSetupTest, NearMissDatagramsAreLeftToEnet) {
  UdpSocket browser("127.0.0.2");
  ASSERT_TRUE(browser.ok());
  const Bytes near_misses[] = {
      {0xFF, 0xFF, 'U', 'G', 'P'},
      {0xFF, 0xFF, 'U', 'G', 'P', 0x01, 0x00, 0x00, 0x0B},
      {0xFF, 0xFF, 'u', 'G', 'P', 0x00},
      {0xFE, 0xFF, 'U', 'G', 'P', 0x00},
  };
  for (const Bytes& d : near_misses) {
    uint64_t answered = g_net_stats.queries_answered;
    uint64_t limited = g_net_stats.queries_limited;
    browser.send(port_, d);
    EXPECT_TRUE(browser.receive_serving(100).empty()) << d.size();
    EXPECT_EQ(g_net_stats.queries_answered, answered);
    EXPECT_EQ(g_net_stats.queries_limited, limited);
  }
  // The six-byte magic alone is a query and is answered.
  uint64_t answered = g_net_stats.queries_answered;
  browser.send(port_, Bytes{0xFF, 0xFF, 'U', 'G', 'P', 0x00});
  Bytes reply = browser.receive_serving(2000);
  ASSERT_GE(reply.size(), 10u);
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 10),
            (Bytes{0xFF, 0xFF, 'U', 'G', 'P', 0x00, 0x01, 0x81, 0x01, 0x0B}));
  EXPECT_EQ(g_net_stats.queries_answered, answered + 1);
  connected_client("127.0.0.3");
}
