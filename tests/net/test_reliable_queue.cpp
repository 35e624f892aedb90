// Reliable messages beyond a peer's reliable window wait in the server and
// still arrive whole and in order; large unreliable messages stay
// unreliable on the wire.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "in_process_host.h"
#include "net/net_host.h"
#include "session/net_messages.h"
#include "net/net_reliable_queue.h"
#include "net/net_send.h"
#include "testclient/test_client.h"

namespace {

using ReliableQueueTest = InProcessHostTest<TestClient>;

// Each chat test must send payloads of this size, because expect_numbered_in_order compares every
// received length with it.
const size_t CHAT_SIZE = 1000;

// The low byte of the number fills the payload, then the whole number overwrites the first four
// bytes, so size must be at least 4. For 299 (0x12B) the filler is 0x2B.
std::vector<uint8_t> numbered(uint32_t number, size_t size) {
  std::vector<uint8_t> payload(size, static_cast<uint8_t>(number));
  memcpy(payload.data(), &number, sizeof number);
  return payload;
}

uint32_t number_of(const TestMessage& m) {
  // A payload too short to hold a number yields UINT32_MAX, which matches no index the tests
  // expect.
  uint32_t number = UINT32_MAX;
  if (m.payload.size() >= 4) memcpy(&number, m.payload.data(), sizeof number);
  return number;
}

// Receives count messages of the id and checks they carry 0, 1, 2, ...
void expect_numbered_in_order(TestClient& c, uint8_t id, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    TestMessage m;
    // A failed assertion here leaves only this helper; the calling test carries on with its next
    // line.
    ASSERT_TRUE(c.receive(id, &m, 3000)) << "message " << i;
    EXPECT_EQ(number_of(m), i);
    EXPECT_EQ(m.payload.size(), CHAT_SIZE);
  }
}

TEST_F(ReliableQueueTest, MessagesBeyondTheWindowArriveWholeAndInOrder) {
  TestClient& c = connected_client("127.0.0.1");
  ENetPeer* peer = net_peer_of(c.slot());
  ASSERT_NE(peer, nullptr);
  // 300 KB: several times the 64 KiB window of a connection.
  const uint32_t count = 300;
  for (uint32_t i = 0; i < count; ++i) {
    std::vector<uint8_t> payload = numbered(i, CHAT_SIZE);
    net_send_to_player(c.slot(), ID_CHAT, payload.data(), static_cast<int32_t>(payload.size()));
  }
  // Shows that the burst really overran the window; without this the test could pass with nothing
  // ever queued.
  EXPECT_GT(net_reliable_waiting(peer), 0u);
  expect_numbered_in_order(c, ID_CHAT, count);
  EXPECT_EQ(net_reliable_waiting(peer), 0u);
}

TEST_F(ReliableQueueTest, SharedPacketReachesAPeerThatWaitsAndOneThatDoesNot) {
  TestClient& a = connected_client("127.0.0.1");
  TestClient& b = connected_client("127.0.0.2");
  // 120 messages of 1000 bytes are 120,000 bytes, past the 65,536-byte window, and all of them go
  // to a, so b has no backlog.
  const uint32_t backlog = 120;
  for (uint32_t i = 0; i < backlog; ++i) {
    std::vector<uint8_t> payload = numbered(i, CHAT_SIZE);
    net_send_to_player(a.slot(), ID_CHAT, payload.data(), static_cast<int32_t>(payload.size()));
  }
  ASSERT_GT(net_reliable_waiting(net_peer_of(a.slot())), 0u);
  // Numbered 120 to continue a's sequence: a must see 0 to 120, that is backlog + 1 messages,
  // while b sees just this one.
  std::vector<uint8_t> shared = numbered(backlog, CHAT_SIZE);
  EXPECT_EQ(net_broadcast(ID_CHAT, shared.data(), static_cast<int32_t>(shared.size()), -1, false, 0), 2);
  TestMessage m;
  ASSERT_TRUE(b.receive(ID_CHAT, &m, 3000));
  EXPECT_EQ(number_of(m), backlog);
  expect_numbered_in_order(a, ID_CHAT, backlog + 1);
}

TEST_F(ReliableQueueTest, DisconnectLaterDeliversWhatWaitsFirst) {
  TestClient& c = connected_client("127.0.0.1");
  ENetPeer* peer = net_peer_of(c.slot());
  const uint32_t count = 150;
  for (uint32_t i = 0; i < count; ++i) {
    std::vector<uint8_t> payload = numbered(i, CHAT_SIZE);
    net_send_to_player(c.slot(), ID_CHAT, payload.data(), static_cast<int32_t>(payload.size()));
  }
  ASSERT_GT(net_reliable_waiting(peer), 0u);
  net_peer_disconnect_later(peer);
  // The count is zero at once, yet all 150 messages must still arrive below: the waiting ones were
  // handed on, not dropped.
  EXPECT_EQ(net_reliable_waiting(peer), 0u);
  expect_numbered_in_order(c, ID_CHAT, count);
  for (int waited = 0; waited < 20000 && !c.disconnected(); waited += 10) c.pump_for(10);
  EXPECT_TRUE(c.disconnected());
}

TEST_F(ReliableQueueTest, DisconnectDropsWhatWaits) {
  TestClient& c = connected_client("127.0.0.1");
  ENetPeer* peer = net_peer_of(c.slot());
  for (uint32_t i = 0; i < 150; ++i) {
    std::vector<uint8_t> payload = numbered(i, CHAT_SIZE);
    net_send_to_player(c.slot(), ID_CHAT, payload.data(), static_cast<int32_t>(payload.size()));
  }
  ASSERT_GT(net_reliable_waiting(peer), 0u);
  net_peer_disconnect(peer);
  // Here zero means discarded. Only the queue and the disconnect are checked, not which messages
  // sent earlier still arrive.
  EXPECT_EQ(net_reliable_waiting(peer), 0u);
  for (int waited = 0; waited < 20000 && !c.disconnected(); waited += 10) c.pump_for(10);
  EXPECT_TRUE(c.disconnected());
}

TEST_F(ReliableQueueTest, LargeUnreliableMessageStaysUnreliableOnTheWire) {
  TestClient& c = connected_client("127.0.0.1");
  // The player list of a full server: 255 entries of 36 bytes.
  std::vector<uint8_t> list(255 * 36, 0x41);
  // 255 * 36 is 9180 bytes, far above the MTU, so the message has to be split. ENet sends the
  // fragments of an unreliable packet reliably unless the packet asks for unreliable fragments,
  // which is what the flag check below guards against.
  net_send_to_player(c.slot(), ID_PLAYER_LIST, list.data(), static_cast<int32_t>(list.size()));
  TestMessage m;
  ASSERT_TRUE(c.receive(ID_PLAYER_LIST, &m, 3000));
  EXPECT_EQ(m.payload, list);
  EXPECT_EQ(m.channel, NET_CHANNEL_UNRELIABLE);
  EXPECT_EQ(m.flags & ENET_PACKET_FLAG_RELIABLE, 0u);
}

}  // namespace
