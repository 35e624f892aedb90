// The ENet host run in-process: slot binding, framing, delivery classes and
// the senders, observed through real test clients on the loopback.
#include <gtest/gtest.h>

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

// A payload shorter than four bytes gives -1, which no valid slot uses, so a truncated message
// cannot pass for slot 0. The copy goes through memcpy because the payload bytes need not be
// aligned for an int32_t.
int32_t slot_of(const TestMessage& m) {
  int32_t slot = -1;
  if (m.payload.size() >= 4) memcpy(&slot, m.payload.data(), sizeof slot);
  return slot;
}

class HostTest : public InProcessHostTest<TestClient> {
 protected:
  // Shares the time among the clients, which are pumped one after another: 300 ms over six clients
  // is 300 / 6 + 1 = 51 ms each. The added millisecond keeps every share above zero when there are
  // more clients than milliseconds. The client count is the divisor, so at least one client must
  // exist before the call.
  void settle(int ms) {
    for (auto& c : clients_) c->pump_for(ms / static_cast<int>(clients_.size()) + 1);
  }
};

}  // namespace

TEST(NetCatalogue, DeliveryClassFollowsTheId) {
  const int sequenced[] = {15, 16, 18, 20, 30, 146, 147, 222};
  const int unsequenced[] = {102, 114, 129, 186};
  for (int id : sequenced) EXPECT_EQ(net_message_delivery(id), NET_DELIVERY_SEQUENCED) << id;
  for (int id : unsequenced) EXPECT_EQ(net_message_delivery(id), NET_DELIVERY_UNSEQUENCED) << id;
  // Counts the remaining class over the whole id range. The two lists above hold 8 + 4 = 12 ids,
  // so a total of 256 - 12 = 244 proves that no unlisted id has slipped into another class.
  int reliable = 0;
  for (int id = 0; id < NET_MESSAGE_ID_COUNT; ++id)
    if (net_message_delivery(id) == NET_DELIVERY_RELIABLE) ++reliable;
  EXPECT_EQ(reliable, 256 - 12);
}

// One id can mean different things in each direction, as 11 does, so each entry has a name per
// direction. A null name means the message does not exist that way. The minimum and maximum bound
// what a client sends; the server size is either an exact length or NET_PAYLOAD_VARIABLE.
TEST(NetCatalogue, EntriesByDirection) {
  struct Case {
    int id;
    const char* client_name;
    const char* server_name;
    uint16_t min;
    uint16_t max;
    int32_t server_size;
  } cases[] = {
      {11, "ID_JOIN_REQUEST", "ID_CONNECT_ACCEPTED", 29, NET_PAYLOAD_UNBOUNDED, 4},
      {17, "ID_CHAT", "ID_CHAT", 1, 200, NET_PAYLOAD_VARIABLE},
      {186, "ID_VOICE", "ID_VOICE", 3, 402, NET_PAYLOAD_VARIABLE},
      {200, "ID_SERVER_INFO_REQUEST", "ID_SERVER_INFO", 0, NET_PAYLOAD_UNBOUNDED, 913},
      {115, "ID_ITEM_SYNC_DONE", nullptr, 5, NET_PAYLOAD_UNBOUNDED, NET_PAYLOAD_VARIABLE},
      {116, nullptr, "ID_ITEM_SYNC_DONE_REPLY", 0, 0, 4},
      {64, nullptr, "ID_PLAYER_DESCRIPTION", 0, 0, 361},
      {143, "ID_TRAFFIC_143", nullptr, 43, NET_PAYLOAD_UNBOUNDED, NET_PAYLOAD_VARIABLE},
  };
  for (const Case& c : cases) {
    const NetMessageInfo& info = net_message_info(c.id);
    EXPECT_STREQ(info.client_name, c.client_name) << c.id;
    EXPECT_STREQ(info.server_name, c.server_name) << c.id;
    // The permission must agree with the client name: 116 has none, so a client may not send it,
    // while 115 has one and is allowed.
    EXPECT_EQ(net_message_client_may_send(c.id), c.client_name != nullptr) << c.id;
    EXPECT_EQ(info.client_min, c.min) << c.id;
    EXPECT_EQ(info.client_max, c.max) << c.id;
    EXPECT_EQ(info.server_size, c.server_size) << c.id;
  }
}

// Both bounds are inclusive, so chat passes at 200 bytes and fails at 0 and 201, and a join
// request fails at 28 and passes at 29.
TEST(NetCatalogue, ClientLengthsAndUnknownIds) {
  EXPECT_FALSE(net_message_client_length_ok(ID_CHAT, 0));
  EXPECT_TRUE(net_message_client_length_ok(ID_CHAT, 200));
  EXPECT_FALSE(net_message_client_length_ok(ID_CHAT, 201));
  EXPECT_FALSE(net_message_client_length_ok(ID_JOIN_REQUEST, 28));
  EXPECT_TRUE(net_message_client_length_ok(ID_JOIN_REQUEST, 29));
  EXPECT_FALSE(net_message_client_length_ok(ID_HIDE_CITY, 1));  // only the server sends it
  // Mixes ids outside the table (-1, 256, 1000) with ids at its edges that clients may not send
  // (0, 255). Both lookups must accept any of these without a prior range check, and the delivery
  // class falls back to reliable.
  for (int id : {-1, 256, 1000, 0, 255}) {
    EXPECT_FALSE(net_message_client_may_send(id)) << id;
    EXPECT_EQ(net_message_delivery(id), NET_DELIVERY_RELIABLE) << id;
  }
}

// Two exact values have a meaning of their own: 0 and 0xC4A5C0DE. The neighbour 0xC4A5C0DF and the
// all-ones word both come out as closed, which rules out a match by range or by some of the bits.
TEST(NetLeave, DataWordsMapToLostCrashedClosed) {
  struct Case {
    uint32_t data;
    const char* word;
    int32_t reason;
  } cases[] = {
      {0, "Lost", PARTREASON_TIMEOUT},
      {0xC4A5C0DEu, "Crashed", PARTREASON_CRASHED},
      {1, "Closed", PARTREASON_DISCONNECTED},
      {0xC4A5C0DFu, "Closed", PARTREASON_DISCONNECTED},
      {0xFFFFFFFFu, "Closed", PARTREASON_DISCONNECTED},
  };
  for (const Case& c : cases) {
    NetLeave leave = net_leave_from_data(c.data);
    EXPECT_STREQ(net_leave_word(leave), c.word) << c.data;
    EXPECT_EQ(net_leave_part_reason(leave), c.reason) << c.data;
  }
}

TEST(NetFraming, SizeLimitAndFlags) {
  // As long as the longest case, so that no length in the table reaches past the buffer.
  std::vector<uint8_t> payload(70000, 0x5A);
  struct Case {
    // The limit applies to the id byte and the payload together: 65534 payload bytes make a packet
    // of 65535, which is built, while 65535 would make 65536, which is refused with a null packet.
    uint8_t id;
    int32_t length;
    bool made;
    enet_uint32 flags;
  } cases[] = {
      {ID_CHAT, -5, true, ENET_PACKET_FLAG_RELIABLE},
      {ID_CHAT, 0, true, ENET_PACKET_FLAG_RELIABLE},
      {ID_CHAT, 65534, true, ENET_PACKET_FLAG_RELIABLE},
      {ID_CHAT, 65535, false, 0},
      {ID_CHAT, 70000, false, 0},
      {ID_PING, 8, true, 0},
      {ID_CONTENT_CHUNK, 100, true, ENET_PACKET_FLAG_UNSEQUENCED},
      // Not a whole movement record: sent as given.
      {ID_ONFOOT_SYNC, 10, true, 0},
  };
  for (const Case& c : cases) {
    ENetPacket* packet = net_message_make(c.id, payload.data(), c.length);
    ASSERT_EQ(packet != nullptr, c.made) << int(c.id) << " " << c.length;
    if (!packet) continue;
    // A negative length counts as an empty payload, so -5 still yields a packet of one byte, the
    // id.
    size_t expected = static_cast<size_t>(c.length < 0 ? 0 : c.length) + 1;
    EXPECT_EQ(packet->dataLength, expected);
    EXPECT_EQ(packet->data[0], c.id);
    // Masks out unrelated flags. In ENet a packet with neither of these two flags is unreliable
    // but still sequenced, which is why a sequenced id expects 0 here.
    EXPECT_EQ(packet->flags & (ENET_PACKET_FLAG_RELIABLE | ENET_PACKET_FLAG_UNSEQUENCED), c.flags);
    // The packet was not handed to a peer, so ENet will not free it and the test has to.
    enet_packet_destroy(packet);
  }
}

TEST_F(HostTest, ConnectionsTakeTheLowestFreeSlot) {
  TestClient& a = connected_client("127.0.0.2");
  TestClient& b = connected_client("127.0.0.3");
  EXPECT_EQ(a.slot(), 0);
  EXPECT_EQ(b.slot(), 1);
  ASSERT_NE(net_peer_of(0), nullptr);
  EXPECT_EQ(net_peer_slot(net_peer_of(0)), 0);
  // The peer's data pointer holds the slot plus one, so slot 1 is stored as 2 and slot 0 stays
  // distinct from a null pointer.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(net_peer_of(1)->data), 2u);

  // Frees slot 0 while slot 1 stays taken. The next client must then get 0 rather than 2, which
  // shows that slots are reused from the bottom.
  a.disconnect(0);
  b.pump_for(100);
  EXPECT_EQ(net_peer_of(0), nullptr);
  TestClient& c = connected_client("127.0.0.4");
  EXPECT_EQ(c.slot(), 0);
}

TEST_F(HostTest, ServerFullRefusesTheConnection) {
  g_state.settings.player_limit = 2;
  connected_client("127.0.0.2");
  connected_client("127.0.0.3");
  TestClient& third = add_client("127.0.0.4");
  // The result is left unchecked because the refusal is judged by the disconnect that follows. A
  // slot still at -1 afterwards shows that no accept message came before it.
  third.connect(port_, 2000);
  long long waited = 0;
  while (!third.disconnected() && waited < 2000) {
    third.pump_for(20);
    waited += 20;
  }
  EXPECT_TRUE(third.disconnected());
  EXPECT_EQ(third.slot(), -1);
}

TEST_F(HostTest, ConnectAcceptedIsReliableOnChannelOne) {
  TestClient& c = add_client("127.0.0.2");
  ASSERT_TRUE(c.connect(port_, 3000));
  TestMessage m;
  ASSERT_TRUE(c.receive(ID_CONNECT_ACCEPTED, &m, 2000));
  EXPECT_EQ(slot_of(m), 0);
  EXPECT_EQ(m.payload.size(), 4u);
  EXPECT_EQ(m.channel, NET_CHANNEL_RELIABLE);
  EXPECT_TRUE(m.flags & ENET_PACKET_FLAG_RELIABLE);
}

// Sends one message of each class. Unreliable and unsequenced traffic share a channel and differ
// in their flags, while reliable traffic has its own channel.
TEST_F(HostTest, DeliveryClassesOnTheWire) {
  TestClient& c = connected_client("127.0.0.2");
  uint8_t payload[16] = {1, 2, 3, 4, 5, 6, 7, 8};
  net_send_to_player(0, ID_PING, payload, 8);
  net_send_to_player(0, ID_CONTENT_CHUNK, payload, 16);
  net_send_to_player(0, ID_GAME_SPEED, payload, 4);
  net_host_flush();

  TestMessage ping, chunk, speed;
  ASSERT_TRUE(c.receive(ID_PING, &ping, 2000));
  ASSERT_TRUE(c.receive(ID_CONTENT_CHUNK, &chunk, 2000));
  ASSERT_TRUE(c.receive(ID_GAME_SPEED, &speed, 2000));
  EXPECT_EQ(ping.channel, NET_CHANNEL_UNRELIABLE);
  EXPECT_EQ(ping.flags & (ENET_PACKET_FLAG_RELIABLE | ENET_PACKET_FLAG_UNSEQUENCED), 0u);
  EXPECT_EQ(chunk.channel, NET_CHANNEL_UNRELIABLE);
  EXPECT_TRUE(chunk.flags & ENET_PACKET_FLAG_UNSEQUENCED);
  EXPECT_EQ(speed.channel, NET_CHANNEL_RELIABLE);
  EXPECT_TRUE(speed.flags & ENET_PACKET_FLAG_RELIABLE);
  // Eight distinct bytes come back unchanged, so the id byte has been stripped and the payload has
  // not shifted.
  EXPECT_EQ(ping.payload, std::vector<uint8_t>(payload, payload + 8));
}

TEST_F(HostTest, MessagesOf65536BytesAreNotSent) {
  TestClient& c = connected_client("127.0.0.2");
  std::vector<uint8_t> big(65535, 0xAB);
  // The counters are global, so the test compares against a starting value instead of expecting an
  // absolute one.
  uint64_t refused = g_net_stats.packets_refused;
  net_send_to_player(0, ID_CHAT, big.data(), 65535);  // 65536 with the id
  EXPECT_EQ(g_net_stats.packets_refused, refused + 1);
  net_send_to_player(0, ID_CHAT, big.data(), 65534);  // the largest message
  net_host_flush();
  TestMessage m;
  ASSERT_TRUE(c.receive(ID_CHAT, &m, 5000));
  EXPECT_EQ(m.payload.size(), 65534u);
  c.pump_for(100);
  // Receiving a message removes it from the client's queue. A count of 0 after one receive
  // therefore means that exactly one chat message arrived and the oversized one did not.
  EXPECT_EQ(c.count(ID_CHAT), 0);
}

TEST_F(HostTest, SendToPlayerIgnoresBadSlots) {
  TestClient& c = connected_client("127.0.0.2");
  uint64_t made = g_net_stats.packets_made;
  uint8_t byte = 1;
  // Slot 1 is in range but has no peer; the others lie at or beyond the edges of the range. The
  // unchanged counter below shows that the slot is rejected before a packet is built.
  for (int32_t slot : {-1, 1, 254, 255, 1000, INT32_MIN, INT32_MAX}) net_send_to_player(slot, ID_HIDE_CITY, &byte, 1);
  EXPECT_EQ(g_net_stats.packets_made, made);
  c.pump_for(50);
  EXPECT_EQ(c.count(ID_HIDE_CITY), 0);
}

TEST_F(HostTest, WorldBroadcastWithNobodyInTheWorldMakesNoPacket) {
  TestClient& a = connected_client("127.0.0.2");
  TestClient& b = connected_client("127.0.0.3");
  uint8_t byte = 1;
  uint64_t made = g_net_stats.packets_made;
  // The return value is the number of receivers. World 7 is empty, so the result is 0, and -1 as
  // the excluded slot leaves nobody out.
  EXPECT_EQ(net_broadcast(ID_HIDE_CITY, &byte, 1, -1, true, 7), 0);
  EXPECT_EQ(g_net_stats.packets_made, made);

  // Everybody is in world 0: one shared packet reaches both.
  EXPECT_EQ(net_broadcast(ID_RAGDOLL_ON, &byte, 1, -1, true, 0), 2);
  EXPECT_EQ(g_net_stats.packets_made, made + 1);
  // The excluded player is skipped.
  EXPECT_EQ(net_broadcast(ID_DENTS_ON, &byte, 1, a.slot(), false, 0), 1);
  net_host_flush();
  TestMessage m;
  EXPECT_TRUE(a.receive(ID_RAGDOLL_ON, &m, 2000));
  EXPECT_TRUE(b.receive(ID_RAGDOLL_ON, &m, 2000));
  EXPECT_TRUE(b.receive(ID_DENTS_ON, &m, 2000));
  settle(100);
  EXPECT_EQ(a.count(ID_HIDE_CITY) + b.count(ID_HIDE_CITY), 0);
  EXPECT_EQ(a.count(ID_DENTS_ON), 0);
}

TEST_F(HostTest, RadiusBroadcastReachesPlayersWithoutAKnownPosition) {
  TestClient& a = connected_client("127.0.0.2");
  TestClient& b = connected_client("127.0.0.3");
  uint8_t payload[32] = {};
  // The centre is far from the world origin, yet b still counts: without a known position there is
  // no distance to test, so the player is included. The sender is left out, which makes the result
  // 1.
  EXPECT_EQ(net_broadcast_radius(ID_LOCAL_EFFECT, payload, 32, a.slot(), 5000.0f, 5000.0f, 400.0f), 1);
  // Here -1 does not mean "exclude nobody" as it does in net_broadcast. The sender must be a real
  // player, and with -1 or 255 nothing is sent.
  EXPECT_EQ(net_broadcast_radius(ID_LOCAL_EFFECT, payload, 32, -1, 0.0f, 0.0f, 400.0f), 0);
  EXPECT_EQ(net_broadcast_radius(ID_LOCAL_EFFECT, payload, 32, 255, 0.0f, 0.0f, 400.0f), 0);
  net_host_flush();
  TestMessage m;
  EXPECT_TRUE(b.receive(ID_LOCAL_EFFECT, &m, 2000));
  settle(50);
  EXPECT_EQ(a.count(ID_LOCAL_EFFECT), 0);
}

TEST_F(HostTest, WorldFilterFollowsThePlayersWorld) {
  TestClient& a = connected_client("127.0.0.2");
  TestClient& b = connected_client("127.0.0.3");
  // Written straight into the shared state, which the broadcast consults on each call, so the
  // change applies to the very next send.
  g_state.players[b.slot()].world = 7;
  uint8_t byte = 1;
  EXPECT_EQ(net_broadcast(ID_RAGDOLL_ON, &byte, 1, -1, true, 7), 1);
  // The exclusion and the world filter combine: b is the one player in world 7 and is excluded, a
  // is in world 0, so nobody is left.
  EXPECT_EQ(net_broadcast(ID_DENTS_ON, &byte, 1, b.slot(), true, 7), 0);
  net_host_flush();
  TestMessage m;
  EXPECT_TRUE(b.receive(ID_RAGDOLL_ON, &m, 2000));
  settle(100);
  EXPECT_EQ(a.count(ID_RAGDOLL_ON), 0);
  EXPECT_EQ(b.count(ID_DENTS_ON), 0);
}

// The radius is inclusive and measured on x and y. At (300, 300) the distance is about 424, beyond
// 400, whereas the player 5000 units up is just 100 away horizontally. With the player of unknown
// position, three of the five hear the message. The last one stands on the centre but is in world
// 3, while the sender is in world 0.
TEST_F(HostTest, RadiusUsesTheHorizontalDistanceOfKnownPositions) {
  TestClient& sender = connected_client("127.0.0.2");
  struct Case {
    const char* ip;
    bool known;
    float x, y, z;
    int32_t world;
    bool hears;
  } cases[] = {
      {"127.0.0.3", true, 100.0f, 0.0f, 5000.0f, 0, true},   // height does not count
      {"127.0.0.4", true, 400.0f, 0.0f, 0.0f, 0, true},      // exactly on the radius
      {"127.0.0.5", true, 300.0f, 300.0f, 0.0f, 0, false},   // 424 units away
      {"127.0.0.6", false, 9000.0f, 9000.0f, 0.0f, 0, true}, // no position yet
      {"127.0.0.7", true, 0.0f, 0.0f, 0.0f, 3, false},       // another world
  };
  std::vector<TestClient*> receivers;
  for (const Case& c : cases) {
    TestClient& r = connected_client(c.ip);
    PlayerRecord& p = g_state.players[r.slot()];
    p.position_known = c.known ? 1 : 0;
    p.pos = {c.x, c.y, c.z};
    p.world = c.world;
    receivers.push_back(&r);
  }
  uint8_t payload[32] = {};
  EXPECT_EQ(net_broadcast_radius(ID_LOCAL_EFFECT, payload, 32, sender.slot(), 0.0f, 0.0f, 400.0f), 3);
  net_host_flush();
  settle(300);
  for (size_t i = 0; i < receivers.size(); ++i)
    EXPECT_EQ(receivers[i]->count(ID_LOCAL_EFFECT), cases[i].hears ? 1 : 0) << cases[i].ip;
  EXPECT_EQ(sender.count(ID_LOCAL_EFFECT), 0);
}

TEST_F(HostTest, StallMarkerAfterALongGap) {
  EXPECT_EQ(net_stall_marker(), 0u);
  // The first call sets the reference time and each later call replaces it. The gaps are therefore
  // 2500 - 1000 = 1500, which is still allowed, and 4001 - 2500 = 1501, which is a stall.
  net_stall_check(1000);
  net_stall_check(2500);  // exactly 1500 ms: not a stall
  EXPECT_EQ(net_stall_marker(), 0u);
  net_stall_check(4001);
  EXPECT_NE(net_stall_marker(), 0u);
  // With the low bit set, a marker cannot be confused with the 0 that stands for no stall.
  EXPECT_EQ(net_stall_marker() & 1u, 1u);
}

TEST(TestClientSend, ClientMessagesUseTheClassOfTheirId) {
  // A bare ENet host stands in for the server, so only the client is tested.
  ASSERT_EQ(enet_initialize(), 0);
  ENetAddress address;
  enet_address_set_host_ip(&address, "127.0.0.1");
  // Port 0 lets the system pick a free port, so the real one has to be read back from the socket
  // before the client can connect.
  address.port = 0;
  ENetHost* server = enet_host_create(&address, 4, NET_HOST_CHANNEL_COUNT, 0, 0);
  ASSERT_NE(server, nullptr);
  ENetAddress bound;
  ASSERT_EQ(enet_socket_get_address(server->socket, &bound), 0);

  std::vector<ENetEvent> received;
  // Drains the pending events without waiting. Received packets belong to the test from here on
  // and stay alive in the vector until they are destroyed at the end.
  auto serve = [&] {
    ENetEvent event;
    while (enet_host_service(server, &event, 0) > 0) {
      if (event.type == ENET_EVENT_TYPE_RECEIVE) received.push_back(event);
    }
  };
  TestClient client("127.0.0.2");
  // Must come before connect. Client and server share one thread, so the handshake can complete
  // only if the server is serviced while the client waits.
  client.set_idle(serve);
  ASSERT_TRUE(client.connect(bound.port, 3000));
  uint8_t payload[8] = {};
  ASSERT_TRUE(client.send(ID_ONFOOT_SYNC, payload, 8));
  ASSERT_TRUE(client.send(ID_VOICE, payload, 3));
  ASSERT_TRUE(client.send(ID_CHAT, payload, 1));
  // Stops as soon as all three messages are in, or after 200 rounds if one is lost, so a failure
  // ends in the size check below instead of a hang.
  for (int i = 0; i < 200 && received.size() < 3; ++i) client.service(2);
  ASSERT_EQ(received.size(), 3u);
  struct Expect {
    uint8_t id;
    uint8_t channel;
    enet_uint32 flags;
  } expected[] = {
      {ID_ONFOOT_SYNC, NET_CHANNEL_UNRELIABLE, 0},
      {ID_VOICE, NET_CHANNEL_UNRELIABLE, ENET_PACKET_FLAG_UNSEQUENCED},
      {ID_CHAT, NET_CHANNEL_RELIABLE, ENET_PACKET_FLAG_RELIABLE},
  };
  // Looks each message up by its id byte, because ENet keeps no order between channels and the
  // three may arrive in any sequence.
  for (const Expect& e : expected) {
    bool found = false;
    for (const ENetEvent& event : received) {
      if (event.packet->data[0] != e.id) continue;
      found = true;
      EXPECT_EQ(event.channelID, e.channel) << int(e.id);
      EXPECT_EQ(event.packet->flags & (ENET_PACKET_FLAG_RELIABLE | ENET_PACKET_FLAG_UNSEQUENCED), e.flags)
          << int(e.id);
    }
    EXPECT_TRUE(found) << int(e.id);
  }
  for (ENetEvent& event : received) enet_packet_destroy(event.packet);
  // Runs while the server host still exists, because the client's idle callback services that
  // host.
  client.disconnect(0, 200);
  enet_host_destroy(server);
}
