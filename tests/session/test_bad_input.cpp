// Bad input from clients. In-process: every client message one byte shorter
// than its layout allows (and the two with an upper bound one byte longer)
// goes through the dispatcher and is dropped before any handler runs, with
// nothing sent and the world untouched. End to end: a joined, spawned client
// throws random bytes of random length at every message id, and the server
// stays up, keeps the client and still admits and serves others.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "session/net_dispatch.h"
#include "session/net_join.h"
#include "session/net_messages.h"
#include "test_server.h"
#include "test_world_msgs_capture.h"
#include "testclient/join_client.h"

namespace {

// The client messages and the shortest payload each layout allows, written
// out from the message layouts (traffic messages, which other layouts fix,
// are taken from the catalogue below).
struct ClientMinimum {
  uint8_t id;
  uint16_t min;
};
const ClientMinimum LAYOUT_MINIMUMS[] = {
    {11, 29},  {17, 1},   {18, 8},   {26, 12},  {27, 12},  {28, 28},  {34, 8},   {35, 4},   {38, 32},
    {39, 44},  {50, 4},   {51, 12},  {56, 16},  {57, 1},   {73, 8},   {76, 4},   {101, 6},  {103, 65},
    {106, 11}, {109, 4},  {113, 9},  {115, 5},  {128, 7},  {132, 6},  {135, 1},  {156, 4},  {158, 4},
    {164, 10}, {166, 26}, {168, 13}, {176, 41}, {179, 4},  {181, 1},  {186, 3},  {188, 5},  {196, 13},
    {199, 38}, {203, 8},  {208, 5},  {211, 9},  {222, 28}, {227, 5},  {235, 12},
};
// Client messages that may be empty.
const uint8_t EMPTY_ALLOWED[] = {14, 15, 30, 31, 99, 111, 126, 167, 200, 204};
// Ids whose handlers exist now: a short payload must be refused for its
// length, not merely for want of a handler.
const uint8_t HANDLED[] = {11, 17, 18, 26, 27, 28, 34, 35, 38, 39, 50, 51, 56, 57, 73, 76, 103,
                           113, 115, 135, 156, 158, 166, 168, 176, 179, 181, 188, 196, 203, 208, 211, 227, 235};

bool handled(uint8_t id) {
  for (uint8_t h : HANDLED)
    if (h == id) return true;
  return false;
}

uint64_t dropped_total() {
  const NetDispatchStats& s = g_dispatch_stats;
  return s.dropped_no_slot + s.dropped_unknown + s.dropped_state + s.dropped_length + s.dropped_flood;
}

const int32_t SLOT = 0;

class BadInputDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    test_world_reset();
    memset(g_sessions, 0, sizeof g_sessions);
    test_player_add(SLOT, "Alice", 0);
    test_player_add(1, "Bob", 0);
    for (int32_t slot : {SLOT, 1}) {
      NetSession& s = g_sessions[slot];
      s.connected = 1;
      s.accepted = 1;
      s.joined = 1;
      s.catchup_done = 1;
      s.protocol = NET_PROTOCOL_ITEM_SYNC;
    }
    // Something for every id to point at.
    ASSERT_EQ(world_vehicle_create(130, 0, 0, 0, 0, 1, 1), 0);
    ASSERT_EQ(world_object_create(1337, 0, 0, 0, 0), 0);
    ASSERT_EQ(world_pickup_create(366, 0, 0, 0), 0);
    world_player_get(SLOT)->reg_vehicle = 0;
    world_player_get(SLOT)->reg_seat = 0;
    world_player_get(SLOT)->vehicle = 0;
    capture.clear();
  }
  void TearDown() override { memset(g_sessions, 0, sizeof g_sessions); }

  // Sends id with size bytes from the sender's slot; the payload is 0x01
  // throughout, so any field a handler read would name slot, vehicle or
  // object 0x01010101 or a small count.
  void dispatch(uint8_t id, size_t size) {
    std::vector<uint8_t> packet(1 + size, 0x01);
    packet[0] = id;
    net_dispatch(nullptr, SLOT, packet.data(), packet.size());
  }

  SendCapture capture;
};

TEST_F(BadInputDispatch, CatalogueMinimumsAreTheLayouts) {
  for (const ClientMinimum& m : LAYOUT_MINIMUMS) {
    const NetMessageInfo& info = net_message_info(m.id);
    EXPECT_TRUE(info.directions & NET_DIRECTION_FROM_CLIENT) << int(m.id);
    EXPECT_EQ(info.client_min, m.min) << int(m.id);
  }
  for (uint8_t id : EMPTY_ALLOWED) {
    EXPECT_TRUE(net_message_info(id).directions & NET_DIRECTION_FROM_CLIENT) << int(id);
    EXPECT_EQ(net_message_info(id).client_min, 0) << int(id);
  }
  EXPECT_EQ(net_message_info(17).client_max, 200);
  EXPECT_EQ(net_message_info(186).client_max, 402);
}

// A remote call without arguments is the 64-byte name and a count of 0.
TEST_F(BadInputDispatch, ARemoteCallWithoutArgumentsIsLongEnough) {
  EXPECT_TRUE(net_message_client_length_ok(ID_REMOTE_CALL, 65));
  EXPECT_FALSE(net_message_client_length_ok(ID_REMOTE_CALL, 64));
}

TEST_F(BadInputDispatch, EveryMessageOneByteShortIsIgnored) {
  std::vector<uint8_t> before(sizeof g_state);
  memcpy(before.data(), &g_state, sizeof g_state);

  // The layouts above, then whatever else the catalogue lists with a
  // minimum (the traffic messages).
  std::vector<ClientMinimum> cases(std::begin(LAYOUT_MINIMUMS), std::end(LAYOUT_MINIMUMS));
  for (int id = 0; id < NET_MESSAGE_ID_COUNT; ++id) {
    const NetMessageInfo& info = net_message_info(static_cast<uint8_t>(id));
    if (!(info.directions & NET_DIRECTION_FROM_CLIENT) || info.client_min == 0) continue;
    bool listed = false;
    for (const ClientMinimum& m : LAYOUT_MINIMUMS) listed = listed || m.id == id;
    if (!listed) cases.push_back({static_cast<uint8_t>(id), info.client_min});
  }
  ASSERT_GT(cases.size(), std::size(LAYOUT_MINIMUMS));

  for (const ClientMinimum& c : cases) {
    uint64_t total = dropped_total();
    uint64_t by_length = g_dispatch_stats.dropped_length;
    dispatch(c.id, c.min - 1u);
    EXPECT_EQ(dropped_total(), total + 1) << "id " << int(c.id);
    if (handled(c.id)) {
      EXPECT_EQ(g_dispatch_stats.dropped_length, by_length + 1) << "id " << int(c.id);
    }
    EXPECT_TRUE(capture.messages.empty()) << "id " << int(c.id) << " sent " << int(capture.messages[0].id);
    capture.clear();
  }
  // Nothing anywhere in the world changed.
  EXPECT_EQ(memcmp(before.data(), &g_state, sizeof g_state), 0);
  EXPECT_TRUE(g_sessions[SLOT].connected);
}

TEST_F(BadInputDispatch, ChatAndVoiceOneByteTooLongAreIgnored) {
  g_config.voice_chat = 1;
  world_player_get(1)->pos = {1.0f, 0, 0};
  world_player_get(SLOT)->voice_distance = 100.0f;
  const struct {
    uint8_t id;
    size_t size;
  } cases[] = {{17, 201}, {186, 403}};
  for (const auto& c : cases) {
    uint64_t total = dropped_total();
    dispatch(c.id, c.size);
    EXPECT_EQ(dropped_total(), total + 1) << int(c.id);
    EXPECT_TRUE(capture.messages.empty()) << int(c.id);
  }
  // At the bound both still pass (proof that the drop was the length).
  dispatch(17, 200);
  EXPECT_EQ(capture.with_id(ID_CHAT).size(), 2u);
  g_config.voice_chat = 0;
}

// ---------------------------------------------------------------------------
// End to end: random bytes at every id.

const char* const WORLD =
    "<content>\n"
    "<spawnscreen id=\"0\" camx=\"1\" camy=\"2\" camz=\"3\" plrx=\"4\" plry=\"5\" plrz=\"6\" camlookx=\"7\" "
    "camlooky=\"8\" camlookz=\"9\" />\n"
    "<class team=\"0\" skin=\"7\" colour=\"0\" x=\"10\" y=\"20\" z=\"30\" angle=\"90\" sscreen=\"0\" />\n"
    "<vehicle model=\"90\" x=\"100\" y=\"200\" z=\"10\" angle=\"45\" col1=\"1\" col2=\"2\" />\n"
    "<vehicle model=\"101\" x=\"110\" y=\"210\" z=\"11\" angle=\"0\" col1=\"3\" col2=\"4\" />\n"
    "<object model=\"1000\" x=\"5\" y=\"6\" z=\"7\" anglez=\"45\" />\n"
    "<pickup model=\"370\" x=\"1\" y=\"1\" z=\"1\" />\n"
    "</content>\n";

const uint8_t MSG_QUIT = 14;
const uint8_t MSG_CHAT = 17;
const uint8_t MSG_SERVER_INFO = 200;

// Reads the server's output for ms, so its console never blocks on a full pipe.
void pump_server(TestServer& server, int ms) { server.wait_for("\x01 never printed", ms); }

JoinFields fields_for(const std::string& name) {
  JoinFields f;
  f.name = name;
  f.identity = "machine-of-" + name;
  return f;
}

TEST(BadInputE2E, RandomBytesAtEveryIdNeverStopTheServer) {
  TestServer server;
  server.write_conf("voice_chat on\n");
  server.write_file("QM/content.xml", WORLD);
  ASSERT_TRUE(server.start() && server.wait_ready()) << server.output();
  const uint16_t port = static_cast<uint16_t>(server.port());

  JoinClient noisy("127.0.0.61");
  ASSERT_TRUE(noisy.join(port, fields_for("Noisy"))) << server.output();
  ASSERT_TRUE(noisy.send_spawn_request(0));
  noisy.idle(100);

  uint32_t seed = 0x5EED1234u;
  auto next = [&seed]() {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
  };
  const int ROUNDS = 5;
  int sent = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    for (int id = 0; id < 256; ++id) {
      if (id == MSG_QUIT) continue;  // leaving is what it is for
      // Mostly short payloads (where the minimums are), now and then long.
      size_t size = next() % 8 == 0 ? next() % 1200 : next() % 64;
      std::vector<uint8_t> payload(size);
      for (uint8_t& b : payload) b = static_cast<uint8_t>(next());
      // Small leading numbers now and then, so checks past the first id
      // field are reached too.
      if (size >= 8 && next() % 2) {
        payload[0] %= 3;
        payload[1] = payload[2] = payload[3] = 0;
      }
      ASSERT_TRUE(noisy.send(static_cast<uint8_t>(id), payload)) << "id " << id;
      // Well below the flood limit, and the console read as it goes.
      if (++sent % 32 == 0) {
        noisy.idle(5);
        pump_server(server, 1);
      }
    }
  }
  noisy.idle(300);
  pump_server(server, 100);
  ASSERT_TRUE(server.running()) << server.output();
  EXPECT_FALSE(noisy.disconnected()) << server.output();

  // The server still answers, admits a new player and relays chat to it.
  JoinClient fresh("127.0.0.62");
  ASSERT_TRUE(fresh.join(port, fields_for("Fresh"))) << server.output();
  ASSERT_TRUE(fresh.send(MSG_SERVER_INFO, nullptr, 0));
  TestMessage info;
  size_t from = fresh.mark();
  ASSERT_TRUE(fresh.wait_for(MSG_SERVER_INFO, 20000, from, &info)) << server.output();
  EXPECT_EQ(info.payload.size(), 913u);

  // Five random chat lines at most: the chat window still has room.
  from = fresh.mark();
  const std::string line = "still here";
  ASSERT_TRUE(noisy.send(MSG_CHAT, line.data(), line.size()));
  // Random chat lines may still be on their way: look at every chat message
  // after the mark until the line comes.
  bool relayed = false;
  for (int waited = 0; waited < 20000 && !relayed; waited += 10) {
    noisy.idle(5);
    fresh.idle(5);
    const std::vector<TestMessage>& log = fresh.log();
    for (size_t i = from; i < log.size() && !relayed; ++i)
      relayed = log[i].id == MSG_CHAT && payload_string(log[i].payload) == "Noisy: " + line;
  }
  EXPECT_TRUE(relayed) << server.output();

  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.clean()) << server.output();
}

}  // namespace
