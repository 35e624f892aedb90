// The periodic pass and the life of a slot, in-process with the times given:
// the game clock, the money and server-tick messages, the ping probe and the
// ping a player gets from its answer, a driver who leaves, and a slot taken
// again by a new connection. Test clients on the loopback receive what the
// server sends; their waits service the host without running its periodic
// pass, so only the passes a test drives happen.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "in_process_host.h"
#include "net/net_encode.h"
#include "net/net_host.h"
#include "net/net_send.h"
#include "script/script_folders.h"
#include "server/clock.h"
#include "server/config.h"
#include "session/net_join.h"
#include "session/net_periodic.h"
#include "session/net_query.h"
#include "session/net_sync.h"
#include "testclient/join_client.h"
#include "world/world_state.h"

namespace {

enum : uint8_t {
  MSG_QUIT = 14,
  MSG_ONFOOT = 15,
  MSG_PING = 18,
  MSG_PLAYER_LIST = 20,
  MSG_VEHICLE_ENTER_REQUEST = 26,
  MSG_VEHICLE_ENTERED = 27,
  MSG_VEHICLE_EXIT = 28,
  MSG_VEHICLE_ENTER_RESULT = 29,
  MSG_MONEY = 58,
  MSG_SPAWN_GRANTED = 87,
  MSG_SERVER_TICK = 202,
};

const uint32_t DATA_WORD_CRASHED = 0xC4A5C0DEu;

std::vector<uint8_t> i32s(std::initializer_list<int32_t> values) {
  std::vector<uint8_t> out;
  for (int32_t v : values)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
  return out;
}

std::vector<TestMessage> logged(JoinClient& c, uint8_t id, size_t from = 0) {
  std::vector<TestMessage> out;
  const std::vector<TestMessage>& log = c.log();
  for (size_t i = from; i < log.size(); ++i)
    if (log[i].id == id) out.push_back(log[i]);
  return out;
}

// Services the clients until done() holds, for at most 20 s.
template <typename Done>
bool serve_until(const std::vector<JoinClient*>& clients, Done done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    for (JoinClient* c : clients) c->idle(1);
  }
  return true;
}

class PeriodicTest : public InProcessHostTest<JoinClient> {
 protected:
  void SetUp() override {
    InProcessHostTest<JoinClient>::SetUp();
    config_set_defaults(&g_config);
    now_ms_ = clock_ms();
    now_s_ = clock_seconds();
    net_periodic_reset(now_ms_, now_s_);
  }
  // The passes of later tests in this process count from the real clocks.
  void TearDown() override {
    InProcessHostTest<JoinClient>::TearDown();
    net_periodic_reset(clock_ms(), clock_seconds());
  }
  // A joined client whose waits handle the host's events and flush it, but
  // run no periodic pass.
  JoinClient& joined(const char* ip, const std::string& name, int join_flags = -1) {
    JoinClient& c = add_client(ip);
    c.set_idle([] {
      net_host_service_events();
      net_host_flush();
    });
    JoinFields f;
    f.name = name;
    f.identity = "machine-of-" + name;
    if (join_flags >= 0) {
      f.join_mode = 0;
      f.join_flags = join_flags;
    }
    EXPECT_TRUE(c.join(port_, f)) << name;
    return c;
  }
  // One late periodic pass at the given times, its messages flushed.
  void pass(uint32_t ms, uint32_t s) {
    net_periodic_late_at(ms, s);
    net_host_flush();
  }

  uint32_t now_ms_ = 0;
  uint32_t now_s_ = 0;
};

// ---- The game clock ---------------------------------------------------------------

TEST_F(PeriodicTest, GameClockAdvancesWrapsCatchesUpAtMostFiveSecondsAndFreezes) {
  WorldSettings& ws = g_state.settings;
  ws.clock_hour = 12;
  ws.clock_minute = 0;
  ws.clock_running = 1;
  ws.clock_minute_ms = 1000;
  const uint32_t s0 = now_s_;
  struct Step {
    const char* what;
    uint32_t second;      // since s0
    int32_t minute_ms;    // set before the pass
    uint8_t running;
    int hour, minute;     // after the pass
  };
  const Step steps[] = {
      {"the first pass only starts counting", 0, 1000, 1, 12, 0},
      {"a second is a game minute", 1, 1000, 1, 12, 1},
      {"the same second again", 1, 1000, 1, 12, 1},
      {"minutes of 250 ms", 2, 250, 1, 12, 5},
      {"a pause of 100 s counts as 5", 102, 250, 1, 12, 25},
      {"frozen", 105, 250, 0, 12, 25},
      {"thawed: the frozen seconds are gone", 106, 250, 1, 12, 29},
      {"minutes shorter than 100 ms stop the clock", 107, 99, 1, 12, 29},
      {"100 ms minutes run again", 108, 100, 1, 12, 39},
  };
  for (const Step& st : steps) {
    ws.clock_minute_ms = st.minute_ms;
    ws.clock_running = st.running;
    pass(now_ms_, s0 + st.second);
    EXPECT_EQ(ws.clock_hour, st.hour) << st.what;
    EXPECT_EQ(ws.clock_minute, st.minute) << st.what;
  }
  // Minutes build up into hours, and the day wraps to 0:00.
  ws.clock_minute_ms = 1000;
  ws.clock_hour = 22;
  ws.clock_minute = 57;
  for (uint32_t i = 1; i <= 4; ++i) pass(now_ms_, s0 + 108 + i);
  EXPECT_EQ(ws.clock_hour, 23);
  EXPECT_EQ(ws.clock_minute, 1);
  ws.clock_minute = 59;
  pass(now_ms_, s0 + 113);
  EXPECT_EQ(ws.clock_hour, 0);
  EXPECT_EQ(ws.clock_minute, 0);
}

TEST_F(PeriodicTest, ScriptReloadPutsTheClockBackToItsStartValues) {
  WorldSettings& ws = g_state.settings;
  ws.clock_hour = 8;
  ws.clock_minute = 30;
  ws.clock_running = 1;
  ws.clock_minute_ms = 2000;
  g_state.settings_at_start = ws;
  ws.clock_hour = 17;
  ws.clock_minute = 45;
  ws.clock_running = 0;
  ws.clock_minute_ms = 500;
  script_world_reset_for_reload();
  EXPECT_EQ(ws.clock_hour, 8);
  EXPECT_EQ(ws.clock_minute, 30);
  EXPECT_EQ(ws.clock_running, 1);
  EXPECT_EQ(ws.clock_minute_ms, 2000);
}

// ---- Money, the server tick and the ping probe --------------------------------------

TEST_F(PeriodicTest, MoneyEverySecondTickEvery10sToClientsThatAskProbeEvery2s) {
  JoinClient& asks = joined("127.0.0.2", "Asks", 0x02);  // flag bit 1: the server tick
  JoinClient& plain = joined("127.0.0.3", "Plain");
  std::vector<JoinClient*> both = {&asks, &plain};
  g_state.players[asks.slot()].cash = 1234;
  g_state.players[plain.slot()].cash = -5;
  size_t from_asks = asks.mark(), from_plain = plain.mark();
  auto money = [&](JoinClient& c, size_t from) { return logged(c, MSG_MONEY, from).size(); };
  // Each pass ends with money in the same second's order; the money of a
  // pass tells that everything before it has arrived.
  struct Pass {
    uint32_t ms, s;     // since the start
    size_t money;       // money messages each client has after it
    size_t ticks;       // server ticks of the client that asked
    size_t probes;      // ping probes each client has
  };
  const Pass passes[] = {
      {0, 0, 0, 0, 0},         // starts the clock
      {500, 1, 1, 0, 0},
      {900, 1, 1, 0, 0},       // the same second: nothing
      {9999, 2, 2, 0, 1},      // the probe every 2 s
      {10000, 3, 3, 1, 1},     // the tick every 10 s
      {15000, 4, 4, 1, 2},
      {19999, 5, 5, 1, 2},
      {20000, 6, 6, 2, 3},
  };
  for (const Pass& p : passes) {
    pass(now_ms_ + p.ms, now_s_ + p.s);
    ASSERT_TRUE(serve_until(both, [&] {
      return money(asks, from_asks) >= p.money && money(plain, from_plain) >= p.money &&
             logged(asks, MSG_SERVER_TICK, from_asks).size() >= p.ticks;
    })) << "pass at " << p.ms << " ms";
    // A probe of the pass travels after its money.
    if (p.probes) {
      ASSERT_TRUE(serve_until(both, [&] { return logged(plain, MSG_PING, from_plain).size() >= p.probes; }));
    }
    EXPECT_EQ(money(asks, from_asks), p.money) << "pass at " << p.ms << " ms";
    EXPECT_EQ(money(plain, from_plain), p.money) << "pass at " << p.ms << " ms";
    EXPECT_EQ(logged(asks, MSG_SERVER_TICK, from_asks).size(), p.ticks) << "pass at " << p.ms << " ms";
    EXPECT_TRUE(logged(plain, MSG_SERVER_TICK, from_plain).empty());
  }
  asks.idle(50);
  plain.idle(50);
  for (const TestMessage& m : logged(asks, MSG_MONEY, from_asks)) EXPECT_EQ(m.payload, i32s({asks.slot(), 1234}));
  for (const TestMessage& m : logged(plain, MSG_MONEY, from_plain)) EXPECT_EQ(m.payload, i32s({plain.slot(), -5}));
  std::vector<TestMessage> ticks = logged(asks, MSG_SERVER_TICK, from_asks);
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_EQ(static_cast<uint32_t>(payload_i32(ticks[0].payload, 0)), now_ms_ + 10000);
  EXPECT_EQ(static_cast<uint32_t>(payload_i32(ticks[1].payload, 0)), now_ms_ + 20000);
  std::vector<TestMessage> probes = logged(plain, MSG_PING, from_plain);
  ASSERT_EQ(probes.size(), 3u);
  for (const TestMessage& m : probes) {
    ASSERT_EQ(m.payload.size(), 8u);
    EXPECT_EQ(payload_i32(m.payload, 4), 1);
  }
}

// ---- Rounds ---------------------------------------------------------------------

// A crowd's once-a-second messages go out over the passes of the second: at
// least eight players a pass, every player once a second, and a pass that
// comes after the round's half second serves everybody left.
TEST_F(PeriodicTest, TheSecondsMessagesGoToEightPlayersAPassAndToEachPlayerOnce) {
  const int crowd = 12;
  for (int i = 0; i < crowd; ++i)
    joined(("127.0.0." + std::to_string(40 + i)).c_str(), "Crowd" + std::to_string(i));
  auto sent = [](uint8_t id) { return g_send_stats.packets[id]; };
  pass(now_ms_, now_s_);  // starts the clock
  const uint64_t money0 = sent(MSG_MONEY), list0 = sent(MSG_PLAYER_LIST);
  struct Step {
    const char* what;
    uint32_t ms, s;  // since the start
    uint64_t sent;   // money and list messages since the start, each
  };
  const Step steps[] = {
      {"a new second: the first eight", 1000, 1, 8},
      {"the next pass: the other four", 1010, 1, 12},
      {"the round is done", 1020, 1, 12},
      {"the next second: eight again", 2000, 2, 20},
      {"past the round's half second: everybody left", 2600, 2, 24},
      {"and only once", 2700, 2, 24},
  };
  for (const Step& st : steps) {
    pass(now_ms_ + st.ms, now_s_ + st.s);
    EXPECT_EQ(sent(MSG_MONEY) - money0, st.sent) << st.what;
    EXPECT_EQ(sent(MSG_PLAYER_LIST) - list0, st.sent) << st.what;
  }
}

// ---- The ping -------------------------------------------------------------------

TEST_F(PeriodicTest, ThePingIsTheProbeRoundTripAndShowsInTheListAndTheQuery) {
  JoinClient& a = joined("127.0.0.2", "Pinger");
  const int32_t slot = a.slot();
  auto reply = [slot](uint32_t stamp) {
    std::vector<uint8_t> p = i32s({static_cast<int32_t>(stamp), 1});
    net_join_handle_ping(slot, p.data(), p.size());
  };
  uint32_t before = net_time();
  reply(before - 40);
  uint32_t after = net_time();
  int32_t ping = g_state.players[slot].ping;
  EXPECT_GE(ping, 40);
  EXPECT_LE(ping, 40 + static_cast<int32_t>(after - before));
  // An answer stamped in the future is no negative ping.
  reply(net_time() + 5000);
  EXPECT_EQ(g_state.players[slot].ping, 0);
  reply(before - 40);
  ping = g_state.players[slot].ping;

  // Players see it in the list, browsers in the query.
  size_t from = a.mark();
  pass(now_ms_, now_s_ + 1);
  ASSERT_TRUE(a.wait_for(MSG_PLAYER_LIST, 20000, from));
  TestMessage list;
  ASSERT_TRUE(a.wait_for(MSG_PLAYER_LIST, 0, from, &list));
  std::vector<PlayerListEntry> entries = decode_player_list(list.payload);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].slot, slot);
  EXPECT_EQ(entries[0].ping, ping);
  static QuerySnapshot snapshot;
  net_query_snapshot_gather(&snapshot);
  ASSERT_EQ(snapshot.player_count, 1);
  EXPECT_EQ(snapshot.players[0].ping, ping);
}

TEST_F(PeriodicTest, AnAnswerToAProbeSentBeforeAStallIsIgnored) {
  JoinClient& a = joined("127.0.0.2", "Stalled");
  const int32_t slot = a.slot();
  auto reply = [slot](uint32_t stamp) {
    std::vector<uint8_t> p = i32s({static_cast<int32_t>(stamp), 1});
    net_join_handle_ping(slot, p.data(), p.size());
  };
  // A probe goes out, then the network step stalls for 2 s.
  uint32_t probe = net_time() - 10;
  net_stall_check(now_ms_);
  net_stall_check(now_ms_ + 2000);
  uint32_t stall = net_stall_marker();
  ASSERT_NE(stall, 0u);
  const int32_t unchanged = 123456;
  g_state.players[slot].ping = unchanged;
  reply(probe);
  EXPECT_EQ(g_state.players[slot].ping, unchanged) << "the stall would count as latency";
  reply(stall - 1);
  EXPECT_EQ(g_state.players[slot].ping, unchanged);
  // A probe sent at or after the stall counts.
  // (The marker's lowest bit is forced to 1, so it may lie a millisecond
  // ahead of the clock.)
  reply(stall);
  int32_t bound = static_cast<int32_t>(net_time() - stall);
  EXPECT_GE(g_state.players[slot].ping, 0);
  EXPECT_LE(g_state.players[slot].ping, bound < 0 ? 0 : bound);
}

// ---- Lost players --------------------------------------------------------------------

// A pass whose second is older than the player's last message (the time of
// a pass is taken before messages are handled) is no silence; silence past
// 20 s is.
TEST_F(PeriodicTest, AMessageNewerThanThePassIsNoSilence) {
  JoinClient& a = joined("127.0.0.2", "Talker");
  const int32_t slot = a.slot();
  const uint32_t last = now_s_ + 5;
  struct Case {
    const char* what;
    uint32_t pass_s;
    bool kept;
  };
  const Case cases[] = {
      {"five seconds before the message", now_s_, true},
      {"a second before it", last - 1, true},
      {"20 s after it", last + NET_LOST_SECONDS, true},
      {"21 s after it", last + NET_LOST_SECONDS + 1, false},
  };
  for (const Case& c : cases) {
    g_sessions[slot].last_message_time = last;
    pass(now_ms_, c.pass_s);
    EXPECT_EQ(net_session_connected(slot), c.kept) << c.what;
  }
}

// ---- A driver who leaves -------------------------------------------------------------

TEST_F(PeriodicTest, ADriverWhoQuitsCrashesOrTimesOutFreesTheSeatAndTheVehicle) {
  ASSERT_EQ(world_vehicle_create(90, 0.0f, 0.0f, 10.0f, 0.0f, 1, 1), 0);
  JoinClient& next = joined("127.0.0.20", "Next");
  const int32_t next_slot = next.slot();
  enum class Leave { Quit, Crash, Timeout };
  const struct {
    const char* what;
    Leave leave;
    const char* ip;
  } cases[] = {
      {"quit", Leave::Quit, "127.0.0.21"},
      {"crash", Leave::Crash, "127.0.0.22"},
      {"time-out", Leave::Timeout, "127.0.0.23"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JoinClient& driver = joined(c.ip, "Driver");
    const int32_t slot = driver.slot();
    ASSERT_GE(slot, 0);
    std::vector<JoinClient*> both = {&driver, &next};
    ASSERT_TRUE(driver.send(MSG_VEHICLE_ENTERED, i32s({slot, 0, 0})));
    ASSERT_TRUE(serve_until(both, [&] { return net_sync_vehicle_driver(0) == slot; }));
    EXPECT_EQ(net_sync_seat_occupant(0, 0, next_slot), slot);

    switch (c.leave) {
      case Leave::Quit:
        ASSERT_TRUE(driver.send_quit());
        break;
      case Leave::Crash:
        driver.disconnect(DATA_WORD_CRASHED);
        break;
      case Leave::Timeout:
        g_sessions[slot].last_message_time -= 30;
        pass(clock_ms(), clock_seconds());
        break;
    }
    ASSERT_TRUE(serve_until(both, [&] { return !net_session_connected(slot); }));
    EXPECT_EQ(net_sync_vehicle_driver(0), -1);
    EXPECT_EQ(net_sync_seat_occupant(0, 0, next_slot), -1);

    // The next player gets the driver seat and drives the vehicle.
    size_t from = next.mark();
    ASSERT_TRUE(next.send(MSG_VEHICLE_ENTER_REQUEST, i32s({next_slot, 0, 0})));
    ASSERT_TRUE(next.wait_for(MSG_VEHICLE_ENTER_RESULT, 20000, from));
    TestMessage result;
    ASSERT_TRUE(next.wait_for(MSG_VEHICLE_ENTER_RESULT, 0, from, &result));
    EXPECT_EQ(result.payload, i32s({3, 0}));
    EXPECT_EQ(net_sync_vehicle_driver(0), next_slot);
    // And leaves it for the next case.
    std::vector<uint8_t> exit = i32s({next_slot, 0});
    exit.resize(28, 0);
    ASSERT_TRUE(next.send(MSG_VEHICLE_EXIT, exit));
    ASSERT_TRUE(serve_until({&next}, [&] { return net_sync_vehicle_driver(0) == -1; }));
    // The old client is dropped only now: its slot may be reused next.
    clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                  [&](const std::unique_ptr<JoinClient>& p) { return p.get() == &driver; }),
                   clients_.end());
  }
}

// ---- A slot taken again ----------------------------------------------------------------

// On foot, 376 bytes, position at 264 and health at 344.
std::vector<uint8_t> onfoot_record(float x) {
  std::vector<uint8_t> r(376, 0);
  float values[2] = {x, 100.0f};
  memcpy(r.data() + 264, &values[0], 4);
  memcpy(r.data() + 344, &values[1], 4);
  return r;
}
std::vector<uint8_t> onfoot_message(float x, uint8_t flags) {
  std::vector<uint8_t> r = onfoot_record(x);
  uint8_t out[NET_MOVE_BUFFER_SIZE];
  int n = net_move_encode(r.data(), r.size(), NET_MOVE_ONFOOT, flags, out);
  return n > 0 ? std::vector<uint8_t>(out, out + n) : std::vector<uint8_t>();
}
const uint8_t ONFOOT_ALL_BLOCKS = 0x1F;

// The block flags (byte 2 of the compact form) of the on-foot records the
// client got from the sender, from position from on.
std::vector<uint8_t> relayed_flags(JoinClient& c, int32_t sender, size_t from) {
  std::vector<uint8_t> out;
  for (const TestMessage& m : logged(c, MSG_ONFOOT, from))
    if (m.payload.size() > 2 && m.payload[0] == 1 && m.payload[1] == sender) out.push_back(m.payload[2]);
  return out;
}

TEST_F(PeriodicTest, AReusedSlotStartsWithACleanDecoderAndFreshRelayCounts) {
  JoinClient& old_player = joined("127.0.0.2", "Old");
  JoinClient& watcher = joined("127.0.0.3", "Watcher");
  const int32_t slot = old_player.slot();
  const int32_t watcher_slot = watcher.slot();
  for (JoinClient* c : {&old_player, &watcher}) {
    size_t from = c->mark();
    ASSERT_TRUE(c->send_spawn_request(0));
    ASSERT_TRUE(c->wait_for(MSG_SPAWN_GRANTED, 20000, from));
  }
  // Both have a complete reference of the other and have had their three
  // full records: from here on they get deltas.
  size_t watcher_from = watcher.mark(), old_from = old_player.mark();
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(old_player.send(MSG_ONFOOT, onfoot_message(10.0f, i == 0 ? ONFOOT_ALL_BLOCKS : 0)));
    ASSERT_TRUE(watcher.send(MSG_ONFOOT, onfoot_message(20.0f, i == 0 ? ONFOOT_ALL_BLOCKS : 0)));
  }
  ASSERT_TRUE(serve_until({&old_player, &watcher}, [&] {
    return relayed_flags(watcher, slot, watcher_from).size() >= 4 &&
           relayed_flags(old_player, watcher_slot, old_from).size() >= 4;
  }));
  EXPECT_EQ(relayed_flags(old_player, watcher_slot, old_from).back(), 0);

  // The old player leaves; a new one gets the same slot.
  ASSERT_TRUE(old_player.send_quit());
  ASSERT_TRUE(serve_until({&old_player, &watcher}, [&] { return old_player.disconnected(); }));
  clients_.erase(clients_.begin());
  // The slot is free again once the old connection's end has arrived.
  ASSERT_TRUE(serve_until({&watcher}, [&] { return g_sessions[slot].draining_peer == nullptr; }));
  JoinClient* fresh = &joined("127.0.0.4", "Fresh");
  ASSERT_EQ(fresh->slot(), slot);
  size_t from = fresh->mark();
  ASSERT_TRUE(fresh->send_spawn_request(0));
  ASSERT_TRUE(fresh->wait_for(MSG_SPAWN_GRANTED, 20000, from));

  // A delta before any full record has nothing to apply to: it is not
  // relayed, where the old player's reference would have made it whole.
  watcher_from = watcher.mark();
  size_t fresh_from = fresh->mark();
  ASSERT_TRUE(fresh->send(MSG_ONFOOT, onfoot_message(30.0f, 0)));
  ASSERT_TRUE(fresh->send(MSG_ONFOOT, onfoot_message(30.0f, ONFOOT_ALL_BLOCKS)));
  // The watcher's next records reach the newcomer complete, three times.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(watcher.send(MSG_ONFOOT, onfoot_message(20.0f, 0)));
  ASSERT_TRUE(serve_until({fresh, &watcher}, [&] {
    return relayed_flags(watcher, slot, watcher_from).size() >= 1 &&
           relayed_flags(*fresh, watcher_slot, fresh_from).size() >= 4;
  }));
  fresh->idle(50);
  watcher.idle(50);
  EXPECT_EQ(relayed_flags(watcher, slot, watcher_from), std::vector<uint8_t>{ONFOOT_ALL_BLOCKS});
  EXPECT_EQ(relayed_flags(*fresh, watcher_slot, fresh_from),
            (std::vector<uint8_t>{ONFOOT_ALL_BLOCKS, ONFOOT_ALL_BLOCKS, ONFOOT_ALL_BLOCKS, 0}));
}

}  // namespace
