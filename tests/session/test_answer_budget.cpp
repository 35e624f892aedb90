// What a client can make the server send by asking: the answer budgets of
// the dispatcher's table, the world catch-up that runs once per item sync,
// and the bound on what the server holds for a client that stops
// acknowledging. In-process against real loopback clients; the requests go
// through the dispatcher with a time the test sets, and what the server sent
// in answer is counted per message id as it is handed to the peer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "in_process_host.h"
#include "net/net_reliable_queue.h"
#include "net/net_send.h"
#include "server/clock.h"
#include "session/net_answer_budget.h"
#include "session/net_dispatch.h"
#include "session/net_join.h"
#include "session/net_periodic.h"
#include "testclient/join_client.h"
#include "world/world_state.h"

namespace {

std::vector<uint8_t> message(uint8_t id, std::initializer_list<uint8_t> payload = {}) {
  std::vector<uint8_t> m{id};
  m.insert(m.end(), payload.begin(), payload.end());
  return m;
}

void put_i32(std::vector<uint8_t>& m, int32_t v) {
  for (int i = 0; i < 4; ++i) m.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}

struct Sent {
  uint64_t packets;
  uint64_t bytes;
};

Sent sent_of(uint8_t id) { return {g_send_stats.packets[id], g_send_stats.bytes[id]}; }

Sent sent_total() {
  Sent s{0, 0};
  for (int id = 0; id < 256; ++id) {
    s.packets += g_send_stats.packets[id];
    s.bytes += g_send_stats.bytes[id];
  }
  return s;
}

class AnswerBudget : public InProcessHostTest<JoinClient> {
 protected:
  JoinClient& joined_client(const char* ip, const std::string& name) {
    JoinClient& c = add_client(ip);
    JoinFields f;
    f.name = name;
    f.identity = "machine-of-" + name;
    EXPECT_TRUE(c.join(port_, f)) << name;
    return c;
  }
  // A time in a window of its own: far from what the join itself used.
  static uint32_t fresh_time() { return clock_ms() + 1000000u; }
  // The flood guard counts with the real clock; a burst of a test case
  // starts with an empty flood window, so the guard drops nothing of it.
  static void flood_window_clear(int32_t slot) {
    g_sessions[slot].flood_count = 0;
    g_sessions[slot].flood_strikes = 0;
  }
  // count requests, spread evenly over span_ms from start.
  static void burst(int32_t slot, const std::vector<uint8_t>& request, int count, uint32_t start, uint32_t span_ms) {
    for (int i = 0; i < count; ++i) {
      if (i % 2000 == 0) flood_window_clear(slot);
      uint32_t at = start + static_cast<uint32_t>(static_cast<uint64_t>(span_ms) * i / count);
      net_dispatch_at(nullptr, slot, request.data(), request.size(), at);
    }
  }
};

}  // namespace

// Every client request whose answer is larger than itself: a burst of 1000
// in one second draws at most the budget's answers.
TEST_F(AnswerBudget, ABurstOfRequestsDrawsAtMostTheBudget) {
  for (int i = 0; i < 8; ++i) ASSERT_EQ(world_vehicle_create(90, 50.0f * i, 0, 10, 0, 1, 1, 0), i);
  JoinClient& c = joined_client("127.0.0.2", "Asker");
  const int32_t slot = c.slot();
  ASSERT_GE(slot, 0);
  auto with_sync = [&](uint8_t id, std::initializer_list<uint8_t> tail) {
    std::vector<uint8_t> m{id};
    put_i32(m, g_sessions[slot].sync_number);
    m.insert(m.end(), tail.begin(), tail.end());
    return m;
  };
  std::vector<uint8_t> name_request{ID_PLAYER_NAME_REQUEST};
  put_i32(name_request, slot);
  struct Case {
    const char* what;
    std::vector<uint8_t> request;
    uint8_t answer_id;      // one per answer, or answers_per_request of them
    int answers_per_request;
    NetAnswerBudget budget;
  };
  const Case cases[] = {
      {"server information", message(ID_SERVER_INFO_REQUEST), ID_SERVER_INFO, 1, NET_BUDGET_SERVER_INFO},
      {"content list", message(ID_CONTENT_LIST_REQUEST, {2}), ID_CONTENT_LIST, 1, NET_BUDGET_CONTENT_LIST},
      {"client settings", message(ID_CLIENT_READY), ID_CLIENT_SETTINGS, 1, NET_BUDGET_CLIENT_READY},
      {"eight vehicle items", with_sync(ID_ITEM_REQUEST, {0, 0, 0, 8, 0}), ID_ITEM_DATA, 8, NET_BUDGET_ITEM_REQUEST},
      {"player name", name_request, ID_PLAYER_NAME, 1, NET_BUDGET_PLAYER_NAME},
      {"spawn", message(ID_SPAWN_REQUEST, {0, 0, 0, 0, 0, 0, 0, 0}), ID_SPAWN_GRANTED, 1, NET_BUDGET_SPAWN},
      // The restarts go last: each gives the sync a new number.
      {"item sync restart", message(ID_ITEM_SYNC_RESTART), ID_ITEM_MANIFEST, 1, NET_BUDGET_SYNC_RESTART},
      {"re-sync", message(ID_RESYNC_REQUEST, {0}), ID_ITEM_MANIFEST, 1, NET_BUDGET_SYNC_RESTART},
  };
  uint32_t start = fresh_time();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_LE(k.budget.window_ms, 10000) << "the burst must fit one window";
    Sent before = sent_of(k.answer_id);
    burst(slot, k.request, 1000, start, 1000);
    uint64_t answers = sent_of(k.answer_id).packets - before.packets;
    EXPECT_GE(answers, static_cast<uint64_t>(k.answers_per_request)) << "the first request is answered";
    EXPECT_LE(answers, static_cast<uint64_t>(k.budget.answers) * k.answers_per_request);
    start += 20000;
  }
}

// The server information reply (913 bytes for 1) from a connection that has
// not joined and never acknowledges: 20 000 requests over 7 s leave at most
// the two unacknowledged replies of its budget in the server.
TEST_F(AnswerBudget, ServerInformationToAClientThatNeverAcknowledges) {
  JoinClient& c = connected_client("127.0.0.3");
  const int32_t slot = c.slot();
  ASSERT_GE(slot, 0);
  ASSERT_FALSE(g_sessions[slot].accepted);
  Sent before = sent_total();
  const std::vector<uint8_t> request = message(ID_SERVER_INFO_REQUEST);
  burst(slot, request, 20000, fresh_time(), 7000);
  Sent after = sent_total();
  uint64_t replies = after.packets - before.packets;
  uint64_t bytes = after.bytes - before.bytes;
  EXPECT_GE(replies, 1u);
  EXPECT_LE(replies, static_cast<uint64_t>(NET_BUDGET_SERVER_INFO.in_flight));
  // 20 000 bytes asked; at most two replies of 914 bytes sent.
  EXPECT_LE(bytes, 2u * 914u);
  EXPECT_LE(net_answer_in_flight(slot, ID_SERVER_INFO_REQUEST), NET_BUDGET_SERVER_INFO.in_flight);

  // Once the client has acknowledged them, it is answered again.
  for (int round = 0; round < 3000 && net_answer_in_flight(slot, ID_SERVER_INFO_REQUEST) > 0; ++round) c.service(10);
  ASSERT_EQ(net_answer_in_flight(slot, ID_SERVER_INFO_REQUEST), 0u);
  uint64_t answered = g_send_stats.packets[ID_SERVER_INFO];
  burst(slot, request, 1, fresh_time() + 50000, 1);
  EXPECT_EQ(g_send_stats.packets[ID_SERVER_INFO], answered + 1);
}

TEST_F(AnswerBudget, ABudgetOpensAgainWithTheNextWindow) {
  for (int i = 0; i < 8; ++i) ASSERT_EQ(world_vehicle_create(90, 50.0f * i, 0, 10, 0, 1, 1, 0), i);
  JoinClient& c = joined_client("127.0.0.4", "Patient");
  const int32_t slot = c.slot();
  std::vector<uint8_t> request{ID_ITEM_REQUEST};
  put_i32(request, g_sessions[slot].sync_number);
  request.insert(request.end(), {0, 0, 0, 1, 0});  // vehicle 0 only
  const uint32_t budget = NET_BUDGET_ITEM_REQUEST.answers;
  uint32_t start = fresh_time();
  uint64_t before = g_send_stats.packets[ID_ITEM_DATA];
  burst(slot, request, static_cast<int>(budget) + 50, start, 10);
  EXPECT_EQ(g_send_stats.packets[ID_ITEM_DATA] - before, budget);
  // A request for nothing draws nothing and costs nothing.
  std::vector<uint8_t> nothing{ID_ITEM_REQUEST};
  put_i32(nothing, g_sessions[slot].sync_number);
  nothing.insert(nothing.end(), {0, 0, 0, 0, 0});
  before = g_send_stats.packets[ID_ITEM_DATA];
  burst(slot, request, 1, start + NET_BUDGET_ITEM_REQUEST.window_ms, 1);
  burst(slot, nothing, static_cast<int>(budget), start + NET_BUDGET_ITEM_REQUEST.window_ms + 1, 10);
  burst(slot, request, 1, start + NET_BUDGET_ITEM_REQUEST.window_ms + 20, 1);
  EXPECT_EQ(g_send_stats.packets[ID_ITEM_DATA] - before, 2u);
}

// A join the server restarts (changed content, a script reload) asks for the
// client settings and the model catalogue again: that request is answered
// even when the client's last two came only a moment before.
TEST_F(AnswerBudget, AJoinRestartOpensTheRequestWindowsAgain) {
  JoinClient& c = joined_client("127.0.0.6", "Restarted");
  const int32_t slot = c.slot();
  const std::vector<uint8_t> ready = message(ID_CLIENT_READY);
  const uint32_t start = fresh_time();
  auto ask = [&](uint32_t at) {
    for (int round = 0; round < 3000 && net_answer_in_flight(slot, ID_CLIENT_READY) > 0; ++round) c.service(10);
    EXPECT_EQ(net_answer_in_flight(slot, ID_CLIENT_READY), 0u);
    uint64_t before = g_send_stats.packets[ID_CLIENT_SETTINGS];
    burst(slot, ready, 1, at, 1);
    return g_send_stats.packets[ID_CLIENT_SETTINGS] - before;
  };
  EXPECT_EQ(ask(start), 1u);
  EXPECT_EQ(ask(start + 1), 1u);
  EXPECT_EQ(ask(start + 2), 0u) << "the window's two answers are spent";
  net_join_restart(slot);
  EXPECT_EQ(ask(start + 3), 1u);
}

// A thousand repeated sync ends (115) run the world catch-up once: the
// vehicles' details go out once, each repeat gets only its 4-byte answer.
// A restart of the sync allows one catch-up more.
TEST_F(AnswerBudget, ARepeatedSyncEndRunsTheCatchUpOnce) {
  const int vehicles = 40;
  for (int i = 0; i < vehicles; ++i) ASSERT_EQ(world_vehicle_create(90, 20.0f * i, 0, 10, 0, 1, 1, 0), i);
  const uint64_t engines = g_send_stats.packets[ID_VEHICLE_ENGINE];
  JoinClient& c = joined_client("127.0.0.5", "Repeater");
  const int32_t slot = c.slot();
  ASSERT_EQ(g_send_stats.packets[ID_VEHICLE_ENGINE] - engines, static_cast<uint64_t>(vehicles));

  auto sync_done = [&] {
    std::vector<uint8_t> m{ID_ITEM_SYNC_DONE};
    put_i32(m, g_sessions[slot].sync_number);
    m.push_back(6);
    return m;
  };
  Sent before = sent_total();
  std::vector<uint8_t> done = sync_done();
  burst(slot, done, 1000, fresh_time(), 1000);
  Sent after = sent_total();
  EXPECT_EQ(g_send_stats.packets[ID_VEHICLE_ENGINE] - engines, static_cast<uint64_t>(vehicles));
  // What the server sent in answer: the 116s only, no more bytes than asked.
  EXPECT_EQ(after.packets - before.packets, 1000u);
  EXPECT_LE(after.bytes - before.bytes, 1000u * done.size());

  std::vector<uint8_t> restart = message(ID_ITEM_SYNC_RESTART);
  burst(slot, restart, 1, fresh_time() + 50000, 1);
  done = sync_done();
  burst(slot, done, 100, fresh_time() + 50010, 100);
  EXPECT_EQ(g_send_stats.packets[ID_VEHICLE_ENGINE] - engines, 2u * vehicles);
}

// A client that stops acknowledging: the server holds at most
// NET_RELIABLE_PEER_MAX messages for it, then the periodic pass drops it.
TEST_F(AnswerBudget, AClientThatStopsAcknowledgingIsDropped) {
  JoinClient& quiet = joined_client("127.0.0.6", "Quiet");
  const int32_t slot = quiet.slot();
  ENetPeer* peer = net_peer_of(slot);
  ASSERT_NE(peer, nullptr);
  const uint8_t chat[] = "hello";
  // What fits the peer's window goes to ENet at once; the rest waits.
  for (uint32_t i = 0; i < 4 * NET_RELIABLE_PEER_MAX && !net_reliable_backlogged(peer); ++i)
    net_send_to_player(slot, ID_CHAT, chat, 5);
  ASSERT_TRUE(net_reliable_backlogged(peer));
  uint64_t refused = g_reliable_stats.peer_full;
  for (int i = 0; i < 1000; ++i) net_send_to_player(slot, ID_CHAT, chat, 5);
  EXPECT_EQ(net_reliable_waiting(peer), NET_RELIABLE_PEER_MAX);
  EXPECT_EQ(g_reliable_stats.peer_full - refused, 1000u);
  testing::internal::CaptureStdout();
  for (int round = 0; round < 3000 && net_session_connected(slot); ++round) {
    net_step();
    clock_sleep_ms(1);
  }
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(net_session_connected(slot));
  EXPECT_NE(printed.find("CONNECTION: Lost [Quiet] | Index [" + std::to_string(slot) + "] (not acknowledging)"),
            std::string::npos)
      << printed;
}
