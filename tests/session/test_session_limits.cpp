// The time windows of the sessions, driven in-process with the time given:
// the flood guard's window and strikes, the failed-password limit, and the
// rate limits of shot traces, shots and vehicle aim. A real host on the
// loopback carries what the server answers or relays to test clients, so
// no window depends on how fast this machine happens to be.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "in_process_host.h"
#include "net/net_host.h"
#include "server/clock.h"
#include "server/config.h"
#include "session/net_dispatch.h"
#include "session/net_join.h"
#include "session/net_sync.h"
#include "testclient/join_client.h"
#include "world/world_state.h"

namespace {

enum : uint8_t {
  MSG_JOIN_REQUEST = 11,
  MSG_PLAYER_LEFT = 14,
  MSG_PING = 18,
  MSG_DISCONNECT_REASON = 52,
  MSG_TRACE = 166,
  MSG_AIM = 211,
};

std::vector<uint8_t> i32s(std::initializer_list<int32_t> values) {
  std::vector<uint8_t> out;
  for (int32_t v : values)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
  return out;
}
void put_f32(std::vector<uint8_t>& out, float f) {
  uint32_t v;
  memcpy(&v, &f, 4);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

JoinFields fields_for(const std::string& name) {
  JoinFields f;
  f.name = name;
  f.identity = "machine-of-" + name;
  return f;
}

// Messages with the id in the client's log from position from on.
std::vector<TestMessage> logged(JoinClient& c, uint8_t id, size_t from) {
  std::vector<TestMessage> out;
  const std::vector<TestMessage>& log = c.log();
  for (size_t i = from; i < log.size(); ++i)
    if (log[i].id == id) out.push_back(log[i]);
  return out;
}

// Echoes of round-trip probes (ping kind 0) in the client's log from
// position from on; the server's own probes (kind 1) are left out.
std::vector<TestMessage> echoes(JoinClient& c, size_t from) {
  std::vector<TestMessage> out;
  for (const TestMessage& m : logged(c, MSG_PING, from))
    if (payload_i32(m.payload, 4) == 0) out.push_back(m);
  return out;
}

// Services c until its log holds n messages with the id from position from
// on, for at most 20 s.
bool wait_count(JoinClient& c, uint8_t id, size_t from, size_t n) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (logged(c, id, from).size() < n) {
    if (std::chrono::steady_clock::now() >= end) return false;
    c.idle(1);
  }
  return true;
}

class SessionLimitTest : public InProcessHostTest<JoinClient> {
 protected:
  void SetUp() override {
    InProcessHostTest<JoinClient>::SetUp();
    config_set_defaults(&g_config);
  }
  JoinClient& joined(const char* ip, const std::string& name) {
    JoinClient& c = add_client(ip);
    EXPECT_TRUE(c.join(port_, fields_for(name))) << name;
    return c;
  }
};

// ---- The flood guard --------------------------------------------------------

class FloodGuardTest : public SessionLimitTest {
 protected:
  void SetUp() override {
    SessionLimitTest::SetUp();
    flooder_ = &joined("127.0.0.91", "Flood");
    bystander_ = &joined("127.0.0.92", "Calm");
    slot_ = flooder_->slot();
    ASSERT_GE(slot_, 0);
    // Test time runs well ahead of the tick clock, so the first message
    // opens a window of its own.
    start_ = clock_ms() + 100000;
  }
  // One message from the flooder at the given test time: a ping of kind 2,
  // which the server reads and ignores, or a round-trip probe it echoes.
  void message_at(uint32_t at, int32_t echo_stamp = -1) {
    std::vector<uint8_t> m = {MSG_PING};
    std::vector<uint8_t> body = i32s({echo_stamp, echo_stamp < 0 ? 2 : 0});
    m.insert(m.end(), body.begin(), body.end());
    net_dispatch_at(net_peer_of(slot_), slot_, m.data(), m.size(), at);
  }
  void window(int index, int messages) {
    for (int i = 0; i < messages; ++i) message_at(window_time(index) + static_cast<uint32_t>(i % 900));
  }
  uint32_t window_time(int index) const { return start_ + 1000u * static_cast<uint32_t>(index); }
  bool still_there() const { return net_session_connected(slot_); }

  JoinClient* flooder_ = nullptr;
  JoinClient* bystander_ = nullptr;
  int32_t slot_ = -1;
  uint32_t start_ = 0;
};

TEST_F(FloodGuardTest, The2500thMessageOfAWindowIsHandledTheRestDropped) {
  uint64_t dropped = g_dispatch_stats.dropped_flood;
  size_t from = flooder_->mark();
  window(0, 2499);
  message_at(window_time(0) + 500, 2500);
  for (int i = 0; i < 100; ++i) message_at(window_time(0) + 999, 9999);
  EXPECT_EQ(g_dispatch_stats.dropped_flood, dropped + 100);
  // The next window starts 1000 ms after the first message of this one.
  message_at(window_time(1), 10000);
  net_host_flush();
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (echoes(*flooder_, from).size() < 2 && std::chrono::steady_clock::now() < end) flooder_->idle(1);
  flooder_->idle(50);
  std::vector<TestMessage> got = echoes(*flooder_, from);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(payload_i32(got[0].payload, 0), 2500);
  EXPECT_EQ(payload_i32(got[1].payload, 0), 10000);
  EXPECT_TRUE(still_there());
}

TEST_F(FloodGuardTest, TheSixthFloodedWindowInARowKicks) {
  size_t from = bystander_->mark();
  for (int w = 0; w < 5; ++w) window(w, 2501);
  EXPECT_TRUE(still_there()) << "five flooded windows are tolerated";
  window(5, 2500);
  EXPECT_TRUE(still_there()) << "the limit itself is no flood";
  message_at(window_time(5) + 950);
  EXPECT_FALSE(still_there());
  net_host_flush();
  ASSERT_TRUE(flooder_->wait_for(MSG_DISCONNECT_REASON, 20000));
  TestMessage reason;
  ASSERT_TRUE(flooder_->wait_for(MSG_DISCONNECT_REASON, 0, 0, &reason));
  EXPECT_EQ(payload_string(reason.payload), "Packet flood");
  TestMessage left;
  ASSERT_TRUE(bystander_->wait_for(MSG_PLAYER_LEFT, 20000, from, &left));
  EXPECT_EQ(payload_i32(left.payload, 0), slot_);
  // The bystander is still served.
  size_t echo_from = bystander_->mark();
  ASSERT_TRUE(bystander_->send(MSG_PING, i32s({77, 0})));
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (echoes(*bystander_, echo_from).empty() && std::chrono::steady_clock::now() < end) bystander_->idle(1);
  std::vector<TestMessage> got = echoes(*bystander_, echo_from);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, i32s({77, 0}));
}

TEST_F(FloodGuardTest, AWindowWithinTheLimitClearsTheStrikes) {
  for (int w = 0; w < 4; ++w) window(w, 2600);
  window(4, 2500);  // strikes cleared when the next window opens
  for (int w = 5; w < 10; ++w) window(w, 2600);
  EXPECT_TRUE(still_there());
  window(10, 2501);
  EXPECT_FALSE(still_there());
}

TEST_F(FloodGuardTest, AMessage999MsIntoTheWindowStillCounts) {
  uint64_t dropped = g_dispatch_stats.dropped_flood;
  for (int i = 0; i < 2500; ++i) message_at(window_time(0));
  message_at(window_time(0) + 999);
  EXPECT_EQ(g_dispatch_stats.dropped_flood, dropped + 1);
  message_at(window_time(0) + 1000);
  EXPECT_EQ(g_dispatch_stats.dropped_flood, dropped + 1);
}

// ---- Failed passwords ---------------------------------------------------------

// The join request handler on a session made by hand: no network, the
// address given, the time given.
class PasswordLimitTest : public ::testing::Test {
 protected:
  static constexpr int32_t SLOT = 0;
  void SetUp() override {
    config_set_defaults(&g_config);
    world_state_init();
    net_join_sessions_reset();
    strcpy(g_state.settings.password, "secret");
  }
  void TearDown() override { net_join_sessions_reset(); }

  // True when the request was accepted.
  bool attempt(uint32_t ip, const std::string& password, uint32_t now_ms) {
    NetSession& s = g_sessions[SLOT];
    uint32_t generation = s.generation;
    s = NetSession{};
    s.generation = generation + 1;
    s.connected = 1;
    s.ip = ip;
    snprintf(s.address, sizeof s.address, "%u.%u.%u.%u", ip & 0xFF, (ip >> 8) & 0xFF, (ip >> 16) & 0xFF, ip >> 24);
    world_player_take(SLOT);
    JoinFields f = fields_for("Guess");
    f.password = password;
    std::vector<uint8_t> request = join_request_build(f);
    testing::internal::CaptureStdout();
    net_join_request_receive(SLOT, request.data(), request.size(), now_ms);
    testing::internal::GetCapturedStdout();
    bool accepted = g_sessions[SLOT].accepted != 0;
    // Leave the slot free for the next attempt.
    g_sessions[SLOT].connected = 0;
    g_sessions[SLOT].accepted = 0;
    world_player_release(SLOT);
    return accepted;
  }
  // 127.0.0.x as ENet holds it.
  static uint32_t loopback(uint32_t x) { return 127u | (x << 24); }
  static int bucket(uint32_t ip) { return static_cast<int>((ip * 2654435761u) >> 26); }
};

TEST_F(PasswordLimitTest, FiveFailuresLockTheAddressForAMinute) {
  const uint32_t a = loopback(14);
  const uint32_t t = 5000;
  EXPECT_TRUE(attempt(a, "secret", t));
  for (uint32_t i = 0; i < 5; ++i) EXPECT_FALSE(attempt(a, "guess", t + i));
  struct Case {
    uint32_t at;
    bool accepted;
  };
  // The minute counts from the first failure.
  const Case cases[] = {{t + 10, false}, {t + 59999, false}, {t + 60000, true}};
  for (const Case& c : cases) EXPECT_EQ(attempt(a, "secret", c.at), c.accepted) << "at +" << c.at - t;
}

TEST_F(PasswordLimitTest, ClockWrapDoesNotLiftOrExtendTheLock) {
  const uint32_t a = loopback(15);
  const uint32_t t = 0xFFFFFFFFu - 1000;  // the tick count wraps inside the minute
  for (uint32_t i = 0; i < 5; ++i) EXPECT_FALSE(attempt(a, "guess", t + i));
  EXPECT_FALSE(attempt(a, "secret", t + 30000));
  EXPECT_TRUE(attempt(a, "secret", t + 60000));
}

TEST_F(PasswordLimitTest, AnAddressSharingTheBucketIsNotLockedOut) {
  const uint32_t a = loopback(14);
  uint32_t b = 0;
  for (uint32_t x = 15; x < 256 && !b; ++x)
    if (bucket(loopback(x)) == bucket(a)) b = loopback(x);
  ASSERT_NE(b, 0u) << "no other loopback address shares the bucket";
  const uint32_t t = 5000;
  for (uint32_t i = 0; i < 5; ++i) EXPECT_FALSE(attempt(a, "guess", t + i));
  EXPECT_FALSE(attempt(a, "secret", t + 10));
  // Another address in the same bucket still gets in, and its own failures
  // lock it in turn.
  EXPECT_TRUE(attempt(b, "secret", t + 20));
  for (uint32_t i = 0; i < 5; ++i) EXPECT_FALSE(attempt(b, "guess", t + 30 + i));
  EXPECT_FALSE(attempt(b, "secret", t + 40));
  EXPECT_TRUE(attempt(b, "secret", t + 30 + 60000));
}

// ---- Shot traces, shots and aim ---------------------------------------------

class CombatLimitTest : public SessionLimitTest {
 protected:
  void SetUp() override {
    SessionLimitTest::SetUp();
    gunner_ = &joined("127.0.0.2", "Gunner");
    watcher_ = &joined("127.0.0.3", "Watcher");
    slot_ = gunner_->slot();
    ASSERT_GE(slot_, 0);
    vehicle_ = world_vehicle_create(90, 0.0f, 0.0f, 10.0f, 0.0f, 1, 1);
    ASSERT_GE(vehicle_, 0);
    g_state.players[slot_].spawned = 1;
    g_state.players[slot_].reg_vehicle = vehicle_;
    g_state.players[slot_].reg_seat = 0;
  }
  // The relayed messages with the id the watcher gets from here on: the
  // last one sent, far later than the others, tells that all are in.
  std::vector<TestMessage> relayed_after_last(uint8_t id, size_t from, size_t expected) {
    net_host_flush();
    EXPECT_TRUE(wait_count(*watcher_, id, from, expected));
    watcher_->idle(50);
    return logged(*watcher_, id, from);
  }
  static std::vector<uint8_t> trace(float coordinate) {
    std::vector<uint8_t> p{1, 2};
    for (int i = 0; i < 6; ++i) put_f32(p, i == 4 ? coordinate : 1.0f);
    return p;
  }
  static std::vector<uint8_t> aim(uint8_t flag, float a, float b) {
    std::vector<uint8_t> p{flag};
    put_f32(p, a);
    put_f32(p, b);
    return p;
  }

  JoinClient* gunner_ = nullptr;
  JoinClient* watcher_ = nullptr;
  int32_t slot_ = -1;
  int vehicle_ = -1;
};

struct TimedCase {
  uint32_t after_ms;  // since the first message
  float value;
  bool passes;
};

// The tick count wraps inside the sequence.
const uint32_t WRAP_START = 0xFFFFFFFFu - 45;

TEST_F(CombatLimitTest, TracesAtMostEvery30MsInsideTheRange) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const TimedCase cases[] = {
      {0, 1.0f, true},         {29, 2.0f, false},  {30, 3.0f, true},        {100, 5000.0f, false},
      {130, 4999.0f, true},    {200, nan, false},  {300, -4999.0f, true},   {330, -5000.0f, false},
      {5000, 7.0f, true},
  };
  size_t from = watcher_->mark();
  std::vector<float> expected;
  for (const TimedCase& c : cases) {
    std::vector<uint8_t> p = trace(c.value);
    net_shot_trace_receive(slot_, p.data(), p.size(), WRAP_START + c.after_ms);
    if (c.passes) expected.push_back(c.value);
  }
  std::vector<TestMessage> got = relayed_after_last(MSG_TRACE, from, expected.size());
  std::vector<float> values;
  for (const TestMessage& m : got) values.push_back(payload_f32(m.payload, 6 + 4 * 4));
  EXPECT_EQ(values, expected);
}

TEST_F(CombatLimitTest, ShotsAtMostEvery20MsInsideTheRange) {
  NetSyncPlayer* s = net_sync_player(slot_);
  ASSERT_NE(s, nullptr);
  const TimedCase cases[] = {
      {0, 1.0f, true},          {19, 2.0f, false},     {20, 3.0f, true},   {40, 20000.0f, false},
      {60, -20000.0f, false},   {80, 19999.0f, true},  {100, -19999.0f, true},
  };
  for (const TimedCase& c : cases) {
    float before = s->trace_point.x;
    std::vector<uint8_t> p{22};
    put_f32(p, c.value);
    put_f32(p, 2.0f);
    put_f32(p, 3.0f);
    net_shoot_receive(slot_, p.data(), p.size(), WRAP_START + c.after_ms);
    EXPECT_EQ(s->trace_point.x, c.passes ? c.value : before) << "at +" << c.after_ms;
  }
  // Not from a player who has not spawned.
  g_state.players[slot_].spawned = 0;
  std::vector<uint8_t> p{22};
  put_f32(p, 5.0f);
  put_f32(p, 2.0f);
  put_f32(p, 3.0f);
  net_shoot_receive(slot_, p.data(), p.size(), WRAP_START + 1000);
  EXPECT_EQ(s->trace_point.x, -19999.0f);
}

TEST_F(CombatLimitTest, AimAtMostEvery40MsInsideTheRange) {
  const TimedCase cases[] = {
      {0, 10.0f, true},  {39, 11.0f, false},  {40, 12.0f, true},  {100, 100.0f, false},
      {140, -99.0f, true},  {200, -100.0f, false},  {1000, 14.0f, true},
  };
  size_t from = watcher_->mark();
  std::vector<float> expected;
  for (const TimedCase& c : cases) {
    std::vector<uint8_t> p = aim(1, c.value, 0.0f);
    net_vehicle_aim_receive(slot_, p.data(), p.size(), WRAP_START + c.after_ms);
    if (c.passes) expected.push_back(c.value);
  }
  std::vector<TestMessage> got = relayed_after_last(MSG_AIM, from, expected.size());
  std::vector<float> values;
  for (const TestMessage& m : got) values.push_back(payload_f32(m.payload, 5));
  EXPECT_EQ(values, expected);
}

TEST_F(CombatLimitTest, AFloodOfAimStopsIsCutShort) {
  // Stops are relayed with the values they carry: the last one of each run
  // (value 42 or 43), sent long after the others, tells that all are in.
  auto stop_at = [this](float value, uint32_t at) {
    std::vector<uint8_t> p = aim(0, value, 0.0f);
    net_vehicle_aim_receive(slot_, p.data(), p.size(), at);
  };
  auto stops_before_marker = [this](size_t from, float marker) -> int {
    net_host_flush();
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      std::vector<TestMessage> got = logged(*watcher_, MSG_AIM, from);
      for (size_t i = 0; i < got.size(); ++i)
        if (payload_f32(got[i].payload, 5) == marker) return static_cast<int>(i);
      if (std::chrono::steady_clock::now() >= end) return -1;
      watcher_->idle(1);
    }
  };
  // Fifty stops 10 ms apart: a short burst passes, then a steady trickle.
  size_t from = watcher_->mark();
  for (int i = 0; i < 50; ++i) stop_at(0.0f, 1000u + 10u * static_cast<uint32_t>(i));
  stop_at(42.0f, 3000u);
  int trickle = stops_before_marker(from, 42.0f);
  EXPECT_GE(trickle, 1);
  EXPECT_LT(trickle, 20);
  // Fifty at the same moment: only the burst.
  from = watcher_->mark();
  for (int i = 0; i < 50; ++i) stop_at(0.0f, 10000u);
  stop_at(43.0f, 20000u);
  int burst = stops_before_marker(from, 43.0f);
  EXPECT_GE(burst, 1);
  EXPECT_LE(burst, 10);
}

}  // namespace
