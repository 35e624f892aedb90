// Player and vehicle sync against the real Server: the distance-thinned
// relay and its full records, vehicle entry, exit and seat arbitration, the
// syncing player, spawns, the combat relays with their limits, and a table
// of malformed records that must never crash the server nor reach anybody.
// Every client joins from its own loopback address.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/net_encode.h"
#include "test_server.h"
#include "testclient/join_client.h"

namespace {

enum : uint8_t {
  MSG_ONFOOT = 15,
  MSG_ENTER_REQUEST = 26,
  MSG_ENTERED = 27,
  MSG_EXIT = 28,
  MSG_ENTER_RESULT = 29,
  MSG_INCAR = 30,
  MSG_PING = 18,
  MSG_LOCAL_EFFECT = 38,
  MSG_DAMAGE = 39,
  MSG_DESCRIPTION = 64,
  MSG_SPAWN_GRANTED = 87,
  MSG_TRACE = 166,
  MSG_SHOOT = 168,
  MSG_AIM = 211,
};

const char* const ONE_VEHICLE_WORLD =
    "<content>\n"
    "<vehicle model=\"90\" x=\"0\" y=\"0\" z=\"10\" angle=\"0\" col1=\"1\" col2=\"2\" />\n"
    "<vehicle model=\"91\" x=\"50\" y=\"0\" z=\"10\" angle=\"0\" col1=\"1\" col2=\"2\" />\n"
    "</content>\n";

void put_i32(std::vector<uint8_t>& out, int32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}
void put_f32(std::vector<uint8_t>& out, float f) {
  int32_t v;
  memcpy(&v, &f, 4);
  put_i32(out, v);
}

// Records are written at plain offsets, so that a wrong offset constant in
// the server cannot agree with the test.
void set_i32(std::vector<uint8_t>& r, size_t offset, int32_t v) {
  for (int i = 0; i < 4; ++i) r[offset + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}
void set_f32(std::vector<uint8_t>& r, size_t offset, float f) {
  int32_t v;
  memcpy(&v, &f, 4);
  set_i32(r, offset, v);
}

// On foot, 376 bytes: position at 264, weapon 280, health 344, velocity 352.
const size_t ONFOOT_SIZE = 376;
const size_t ONFOOT_WEAPON = 280;
const size_t ONFOOT_VELOCITY = 352;
const size_t ONFOOT_FIRE_BUTTON = 4 + 2 * 17;  // control entry 17 of the state at 4
// Block flags of the compact forms: on foot health, action, weapon,
// ammunition slots and aim; in a vehicle health, action and state block.
const uint8_t ONFOOT_ALL_BLOCKS = 0x1F;
const uint8_t INCAR_ALL_BLOCKS = 0x13;

std::vector<uint8_t> onfoot_record(float x, float y, float z) {
  std::vector<uint8_t> r(ONFOOT_SIZE, 0);
  set_f32(r, 264, x);
  set_f32(r, 268, y);
  set_f32(r, 272, z);
  set_f32(r, 344, 100.0f);
  return r;
}

// In a vehicle, 340 bytes: position 216, vehicle 244, seat 248, player
// health 256, vehicle health 264, rotation matrix from 268.
std::vector<uint8_t> incar_record(int32_t vehicle, int32_t seat, float x, float y, float health = 1000.0f) {
  std::vector<uint8_t> r(340, 0);
  set_f32(r, 216, x);
  set_f32(r, 220, y);
  set_f32(r, 224, 10.0f);
  set_i32(r, 244, vehicle);
  set_i32(r, 248, seat);
  set_f32(r, 256, 100.0f);
  set_f32(r, 264, health);
  set_f32(r, 268, 1.0f);
  return r;
}

// A train (vehicle 0), a car (vehicle 1) and a game mode that prints the
// movement and vehicle events it gets.
const char* const EVENT_WORLD =
    "<content>\n"
    "<vehicle model=\"124\" x=\"0\" y=\"0\" z=\"10\" angle=\"0\" col1=\"1\" col2=\"2\" />\n"
    "<vehicle model=\"90\" x=\"50\" y=\"0\" z=\"10\" angle=\"0\" col1=\"1\" col2=\"2\" />\n"
    "<script folder=\"mode\" />\n"
    "</content>\n";
const char* const EVENT_SCRIPT =
    "function onPlayerUpdate(p) { print(\"EV update\"); }\n"
    "function onPlayerIslandChange(p, from, to) { print(\"EV island \" + from + \" \" + to); }\n"
    "function onVehicleUpdate(v) { print(\"EV vehicle update \" + v.ID); }\n"
    "function onPlayerEnteredVehicle(p, v, seat) { print(\"EV entered \" + v.ID + \" \" + seat); }\n"
    "function onPlayerExitedVehicle(p, v, seat) { print(\"EV exited \" + v.ID + \" \" + seat); }\n"
    "function onPlayerEnteredTrain(p, v) { print(\"EV train entered \" + v.ID); }\n"
    "function onPlayerExitedTrain(p, v) { print(\"EV train exited \" + v.ID); }\n"
    "function onPlayerKeyStateChange(p, key, down) { print(\"EV key \" + key + \" \" + down); }\n"
    "function onPlayerUseDetonator(p) { print(\"EV detonator\"); }\n"
    "function onPlayerShoot(p, at) { print(\"EV shoot \" + at.x); }\n";

// The "EV ..." lines the game mode printed, in order.
std::vector<std::string> event_lines(const std::string& output) {
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = output.find("EV ", at)) != std::string::npos) {
    size_t end = output.find('\n', at);
    std::string line = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    out.push_back(line);
    at = end == std::string::npos ? output.size() : end;
  }
  return out;
}

// The record in its compact form with the given blocks.
std::vector<uint8_t> encoded(const std::vector<uint8_t>& record, int kind, uint8_t flags) {
  uint8_t out[NET_MOVE_BUFFER_SIZE];
  int n = net_move_encode(record.data(), record.size(), kind, flags, out);
  return n > 0 ? std::vector<uint8_t>(out, out + n) : std::vector<uint8_t>();
}
// Form 255: the record bytes unchanged.
std::vector<uint8_t> raw_form(const std::vector<uint8_t>& record) {
  std::vector<uint8_t> m(record.size() + 1, 255);
  if (!record.empty()) memcpy(m.data() + 1, record.data(), record.size());
  return m;
}

std::vector<uint8_t> ints(std::initializer_list<int32_t> values) {
  std::vector<uint8_t> p;
  for (int32_t v : values) put_i32(p, v);
  return p;
}

// The sender slot of a relayed movement message.
int32_t relay_sender(const TestMessage& m) {
  if (m.payload.empty()) return -1;
  if (m.payload[0] == 255) return payload_i32(m.payload, 1);
  return m.payload.size() > 1 ? m.payload[1] : -1;
}

struct Player {
  std::unique_ptr<JoinClient> client;
  int32_t slot = -1;
  JoinClient& operator*() { return *client; }
  JoinClient* operator->() { return client.get(); }
};

class SyncTest : public ::testing::Test {
 protected:
  bool start(const std::string& conf = "", const std::string& world = ONE_VEHICLE_WORLD) {
    server_.write_conf(conf);
    server_.write_file("QM/content.xml", world);
    return server_.start() && server_.wait_ready();
  }

  // Joins, spawns and waits for the spawn to be granted.
  bool add_player(const std::string& name, bool spawn = true) {
    Player p;
    p.client = std::make_unique<JoinClient>("127.0.0." + std::to_string(10 + players_.size()));
    JoinFields f;
    f.name = name;
    f.identity = "machine-of-" + name;
    if (!p->join(static_cast<uint16_t>(server_.port()), f)) return false;
    p.slot = p->slot();
    if (spawn) {
      size_t mark = p->mark();
      if (!p->send_spawn_request(0, 0) || !p->wait_for(MSG_SPAWN_GRANTED, 20000, mark)) return false;
    }
    players_.push_back(std::move(p));
    return true;
  }

  // Services every client until p has logged n messages with the id (from
  // sender, when sender >= 0) from position from on, for at most timeout_ms.
  bool wait_logged(Player& p, uint8_t id, size_t from, int32_t sender, size_t n, int timeout_ms = 20000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (logged(p, id, from, sender).size() < n) {
      if (std::chrono::steady_clock::now() >= end) return false;
      for (Player& q : players_) q->idle(1);
    }
    return true;
  }

  // Waits until the server has handled everything p sent so far: the echo
  // of a round-trip probe comes back after it. Then services everybody a
  // little, for what the server sent meanwhile to arrive.
  // The probe goes out again now and then, should an answer be refused.
  bool settle(Player& p) {
    static int32_t stamp = 1000;
    size_t from = p->mark();
    int32_t mine = ++stamp;
    auto start = std::chrono::steady_clock::now();
    auto end = start + std::chrono::seconds(20);
    auto resend = start;
    for (;;) {
      auto now = std::chrono::steady_clock::now();
      if (now >= end) return false;
      if (now >= resend) {
        if (!p->send(MSG_PING, ints({mine, 0}))) return false;
        resend = now + std::chrono::milliseconds(1000);
      }
      for (const TestMessage& m : logged(p, MSG_PING, from))
        if (payload_i32(m.payload, 0) == mine && payload_i32(m.payload, 4) == 0) {
          pump(100);
          return true;
        }
      for (Player& q : players_) q->idle(1);
    }
  }

  // Keeps every client serviced for ms: after a wait for what must arrive,
  // the time in which nothing more may.
  void pump(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end)
      for (Player& p : players_) p->idle(1);
  }

  void send_onfoot(Player& p, float x, float y, uint8_t flags = ONFOOT_ALL_BLOCKS) {
    p->send(MSG_ONFOOT, encoded(onfoot_record(x, y, 10.0f), NET_MOVE_ONFOOT, flags));
  }
  void send_incar(Player& p, int32_t vehicle, int32_t seat, float x = 0.0f, float y = 0.0f,
                  float health = 1000.0f) {
    p->send(MSG_INCAR, encoded(incar_record(vehicle, seat, x, y, health), NET_MOVE_INCAR, INCAR_ALL_BLOCKS));
  }

  // Messages with the id that p logged from position from on, relayed
  // movement filtered by sender when sender >= 0.
  std::vector<TestMessage> logged(Player& p, uint8_t id, size_t from, int32_t sender = -1) {
    std::vector<TestMessage> out;
    const std::vector<TestMessage>& log = p->log();
    for (size_t i = from; i < log.size(); ++i) {
      if (log[i].id != id) continue;
      if (sender >= 0 && relay_sender(log[i]) != sender) continue;
      out.push_back(log[i]);
    }
    return out;
  }

  // Starts the server with the event-printing game mode.
  bool start_with_events() {
    server_.write_file("Scripts/mode/Script.xml", "<scripts>\n  <script file=\"main.nut\" />\n</scripts>\n");
    server_.write_file("Scripts/mode/main.nut", EVENT_SCRIPT);
    return start("", EVENT_WORLD);
  }
  // Waits for the marker line, then returns the event lines printed before it.
  std::vector<std::string> events_until(const std::string& marker) {
    EXPECT_TRUE(server_.wait_for(marker, 20000)) << server_.output();
    std::vector<std::string> lines = event_lines(server_.output());
    auto end = std::find(lines.begin(), lines.end(), marker);
    return std::vector<std::string>(lines.begin(), end);
  }

  TestServer server_;
  std::vector<Player> players_;
};

// ---- The relay -----------------------------------------------------------------

TEST_F(SyncTest, RelayThinsByDistanceAndStartsWithThreeFullRecords) {
  ASSERT_TRUE(start());
  for (const char* name : {"Sender", "Near", "Mid", "Far"}) ASSERT_TRUE(add_player(name));
  Player& sender = players_[0];
  struct Case {
    int index;
    float x;
    int expected;  // of 24 records: 3 full ones, then every record, every third, every eighth
  };
  const Case cases[] = {{1, 100.0f, 24}, {2, 500.0f, 3 + 7}, {3, 1200.0f, 3 + 3}};
  size_t placed = sender->mark();
  for (const Case& c : cases) send_onfoot(players_[c.index], c.x, 0.0f);
  // A receiver's first record reaches everybody: once the sender has it,
  // the server knows where the receiver stands.
  for (const Case& c : cases)
    ASSERT_TRUE(wait_logged(sender, MSG_ONFOOT, placed, players_[c.index].slot, 1)) << "receiver at " << c.x;
  std::vector<size_t> marks;
  for (Player& p : players_) marks.push_back(p->mark());

  send_onfoot(sender, 0.0f, 0.0f);
  for (int i = 1; i < 24; ++i) send_onfoot(sender, 0.0f, 0.0f, 0);
  for (const Case& c : cases)
    EXPECT_TRUE(wait_logged(players_[c.index], MSG_ONFOOT, marks[c.index], sender.slot, c.expected))
        << "receiver at " << c.x;
  pump(200);

  for (const Case& c : cases) {
    std::vector<TestMessage> got = logged(players_[c.index], MSG_ONFOOT, marks[c.index], sender.slot);
    EXPECT_EQ(static_cast<int>(got.size()), c.expected) << "receiver at " << c.x;
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_GE(got[i].payload.size(), 3u);
      uint8_t flags = got[i].payload[2];
      if (i < 3)
        EXPECT_EQ(flags, ONFOOT_ALL_BLOCKS) << "record " << i << " at " << c.x;
      else
        EXPECT_EQ(flags, 0) << "record " << i << " at " << c.x;
    }
  }
  // The first relayed record announced the sender to everybody.
  EXPECT_EQ(logged(players_[1], MSG_DESCRIPTION, marks[1]).size(), 1u);
  EXPECT_TRUE(server_.clean()) << server_.output();
}

TEST_F(SyncTest, RecordsOfPlayersWhoHaveNotSpawnedStayWithTheServer) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(add_player("Watcher"));
  ASSERT_TRUE(add_player("Lurker", false));
  size_t mark = players_[0]->mark();
  send_onfoot(players_[1], 10.0f, 10.0f);
  ASSERT_TRUE(settle(players_[1]));
  EXPECT_TRUE(logged(players_[0], MSG_ONFOOT, mark, players_[1].slot).empty());
}

TEST_F(SyncTest, PositionOutOfRangeIsRefusedWithTheWarningLine) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(add_player("Runner"));
  ASSERT_TRUE(add_player("Watcher"));
  size_t mark = players_[1]->mark();
  send_onfoot(players_[0], 200000.0f, 0.0f);
  // The console shows the tag in a column of its own.
  std::string line = "Received ID_ONFOOT_SYNC, but size is invalid! | Index [" +
                     std::to_string(players_[0].slot) + "] | Size [376]";
  EXPECT_TRUE(server_.wait_for(line, 20000)) << server_.output();
  pump(200);
  EXPECT_TRUE(logged(players_[1], MSG_ONFOOT, mark, players_[0].slot).empty());
}

// ---- Vehicles --------------------------------------------------------------------

TEST_F(SyncTest, TwoClientsSeeEntryMovementAndExit) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(add_player("Driver"));
  ASSERT_TRUE(add_player("Watcher"));
  Player& driver = players_[0];
  Player& watcher = players_[1];
  size_t dmark = driver->mark(), wmark = watcher->mark();

  // The player field always names the sender, whatever the client wrote.
  driver->send(MSG_ENTER_REQUEST, ints({77, 0, 15}));
  TestMessage result;
  ASSERT_TRUE(driver->wait_for(MSG_ENTER_RESULT, 20000, dmark, &result));
  EXPECT_EQ(payload_i32(result.payload, 0), 3);
  EXPECT_EQ(payload_i32(result.payload, 4), 0);
  TestMessage relayed;
  ASSERT_TRUE(watcher->wait_for(MSG_ENTER_REQUEST, 20000, wmark, &relayed));
  EXPECT_EQ(relayed.payload, ints({driver.slot, 0, 0}));
  EXPECT_TRUE(server_.wait_for("player " + std::to_string(driver.slot) + " vehicle 0 requested 15 granted 0",
                               20000));

  driver->send(MSG_ENTERED, ints({77, 0, 0}));
  ASSERT_TRUE(watcher->wait_for(MSG_ENTERED, 20000, wmark, &relayed));
  EXPECT_EQ(relayed.payload, ints({driver.slot, 0, 0}));

  for (int i = 0; i < 5; ++i) send_incar(driver, 0, 0, 5.0f * static_cast<float>(i), 0.0f);
  EXPECT_TRUE(wait_logged(watcher, MSG_INCAR, wmark, driver.slot, 5));
  pump(200);
  std::vector<TestMessage> moves = logged(watcher, MSG_INCAR, wmark, driver.slot);
  ASSERT_EQ(moves.size(), 5u);
  // The driver is the vehicle's syncing player (byte 30 of the in-car form).
  EXPECT_EQ(moves.back().payload[30], driver.slot);

  std::vector<uint8_t> exit = ints({77, 0});
  exit.resize(28, 0xAB);
  driver->send(MSG_EXIT, exit);
  ASSERT_TRUE(watcher->wait_for(MSG_EXIT, 20000, wmark, &relayed));
  std::vector<uint8_t> expected = ints({driver.slot, 0});
  expected.resize(28, 0xAB);
  EXPECT_EQ(relayed.payload, expected);

  // The vehicle is free again.
  size_t mark = watcher->mark();
  watcher->send(MSG_ENTER_REQUEST, ints({watcher.slot, 0, 0}));
  ASSERT_TRUE(watcher->wait_for(MSG_ENTER_RESULT, 20000, mark, &result));
  EXPECT_EQ(payload_i32(result.payload, 0), 3);
}

TEST_F(SyncTest, EntryRequestsGetTheSeatRules) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(add_player("First"));
  ASSERT_TRUE(add_player("Second"));
  Player& a = players_[0];
  Player& b = players_[1];
  struct Case {
    Player* who;
    std::vector<int32_t> message;  // player, vehicle, seat [, highest]
    int32_t result;                // 2 refused, 3 granted
    int32_t seat;                  // granted seat
  };
  const Case cases[] = {
      {&a, {0, 0, 0}, 3, 0},
      {&b, {0, 0, 0}, 2, 0},          // the driver seat is held
      {&b, {0, 0, 2}, 3, 2},
      {&b, {0, 1, 5, 2}, 3, 1},       // beyond the highest seat: the first free one
      {&b, {0, -1, 0}, 2, 0},
      {&b, {0, 4096, 0}, 2, 0},
      {&b, {0, 2, 0}, 2, 0},          // beyond the vehicle count
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> payload;
    for (int32_t v : c.message) put_i32(payload, v);
    size_t mark = (*c.who)->mark();
    (*c.who)->send(MSG_ENTER_REQUEST, payload);
    TestMessage result;
    ASSERT_TRUE((*c.who)->wait_for(MSG_ENTER_RESULT, 20000, mark, &result));
    EXPECT_EQ(payload_i32(result.payload, 0), c.result) << "vehicle " << c.message[1] << " seat " << c.message[2];
    if (c.result == 3) {
      EXPECT_EQ(payload_i32(result.payload, 4), c.seat);
    }
  }
}

TEST_F(SyncTest, InCarRecordSoonAfterAnExitDoesNotRegister) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(add_player("Leaver"));
  ASSERT_TRUE(add_player("Taker"));
  Player& a = players_[0];
  Player& b = players_[1];
  size_t bmark = b->mark();
  a->send(MSG_ENTERED, ints({a.slot, 0, 0}));
  std::vector<uint8_t> exit = ints({a.slot, 0});
  exit.resize(28, 0);
  a->send(MSG_EXIT, exit);
  ASSERT_TRUE(b->wait_for(MSG_EXIT, 20000, bmark));
  // Well inside the 4 s in which records do not bring the leaver back.
  pump(1500);
  send_incar(a, 0, 0);
  ASSERT_TRUE(settle(a));
  // Had the record registered the leaver, the driver seat would be held.
  size_t mark = b->mark();
  b->send(MSG_ENTER_REQUEST, ints({b.slot, 0, 0}));
  TestMessage result;
  ASSERT_TRUE(b->wait_for(MSG_ENTER_RESULT, 20000, mark, &result));
  EXPECT_EQ(payload_i32(result.payload, 0), 3);
}

TEST_F(SyncTest, SeatDenialByRecordsComesOncePer1500Ms) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(add_player("Holder"));
  ASSERT_TRUE(add_player("Intruder"));
  Player& a = players_[0];
  Player& b = players_[1];
  size_t mark = b->mark();
  a->send(MSG_ENTERED, ints({a.slot, 0, 0}));
  ASSERT_TRUE(b->wait_for(MSG_ENTERED, 20000, mark));
  mark = b->mark();
  size_t amark = a->mark();
  auto sent = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) send_incar(b, 0, 0);
  ASSERT_TRUE(b->wait_for(MSG_ENTER_RESULT, 20000, mark));
  // The window runs from the first denial, which the server sent before it
  // arrived here.
  auto first_denial = std::chrono::steady_clock::now();
  ASSERT_TRUE(settle(b));
  // All ten were handled within 1500 ms of the first unless this machine
  // stalled for longer than that (the window itself is checked in-process).
  bool one_window = std::chrono::steady_clock::now() - sent < std::chrono::milliseconds(1500);
  if (one_window) {
    EXPECT_EQ(logged(b, MSG_ENTER_RESULT, mark).size(), 1u);
  }
  std::this_thread::sleep_until(first_denial + std::chrono::milliseconds(1700));
  size_t before = logged(b, MSG_ENTER_RESULT, mark).size();
  send_incar(b, 0, 0);
  ASSERT_TRUE(wait_logged(b, MSG_ENTER_RESULT, mark, -1, before + 1));
  ASSERT_TRUE(settle(b));
  std::vector<TestMessage> denials = logged(b, MSG_ENTER_RESULT, mark);
  if (one_window) {
    EXPECT_EQ(denials.size(), 2u);
  }
  EXPECT_EQ(denials[0].payload, ints({2}));
  std::string line = "player " + std::to_string(b.slot) + " denied seat 0 of vehicle 0 (held by " +
                     std::to_string(a.slot) + ")";
  EXPECT_TRUE(server_.wait_line("SEAT: " + line, 20000));
  server_.wait_for("\x01 never printed", 100);  // reads the output so far
  EXPECT_EQ(server_.count(line), static_cast<int>(denials.size())) << server_.output();
  // Denied records go nowhere.
  EXPECT_TRUE(logged(a, MSG_INCAR, amark, b.slot).empty());
}

TEST_F(SyncTest, ThreeOnFootRecordsLongAfterTheLastInCarOneEndTheRegistration) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(add_player("Walker"));
  ASSERT_TRUE(add_player("Watcher"));
  Player& a = players_[0];
  Player& b = players_[1];
  a->send(MSG_ENTERED, ints({a.slot, 1, 0}));
  pump(5100);  // registration times count in whole seconds
  size_t mark = b->mark();
  send_onfoot(a, 50.0f, 0.0f);
  send_onfoot(a, 50.0f, 0.0f);
  ASSERT_TRUE(settle(a));
  EXPECT_TRUE(logged(b, MSG_EXIT, mark).empty());
  send_onfoot(a, 50.0f, 0.0f);
  TestMessage exit;
  ASSERT_TRUE(b->wait_for(MSG_EXIT, 20000, mark, &exit));
  std::vector<uint8_t> expected = ints({a.slot, 1});
  expected.resize(28, 0);
  EXPECT_EQ(exit.payload, expected);
}

TEST_F(SyncTest, StaleDriverLosesTheDriverRoleToAFreshClaim) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(add_player("Old"));
  ASSERT_TRUE(add_player("New"));
  Player& a = players_[0];
  Player& b = players_[1];
  a->send(MSG_ENTERED, ints({a.slot, 0, 0}));
  send_incar(a, 0, 0);
  ASSERT_TRUE(settle(a));
  // While the old driver's claim is fresh, a second claimant is denied.
  size_t bmark = b->mark();
  send_incar(b, 0, 0);
  ASSERT_TRUE(b->wait_for(MSG_ENTER_RESULT, 20000, bmark));
  // Silent for longer than a seat is held: the seat is free, and the old
  // driver's claim is far older than 1500 ms.
  pump(8200);
  size_t amark = a->mark();
  for (int i = 0; i < 4; ++i) send_incar(b, 0, 0, 1.0f, 1.0f);
  ASSERT_TRUE(wait_logged(a, MSG_INCAR, amark, b.slot, 4));
  std::vector<TestMessage> got = logged(a, MSG_INCAR, amark, b.slot);
  EXPECT_EQ(got.back().payload[30], b.slot);
}

TEST_F(SyncTest, AFreshDriverClaimKeepsTheDriverRoleFor1500Ms) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(add_player("Old"));
  ASSERT_TRUE(add_player("New"));
  Player& a = players_[0];
  Player& b = players_[1];
  auto claimed = std::chrono::steady_clock::now();
  a->send(MSG_ENTERED, ints({a.slot, 0, 0}));
  send_incar(a, 0, 0);
  // The old driver takes a seat in the other vehicle: the driver seat of
  // vehicle 0 is free, but its claim on the driver role is fresh.
  size_t amark = a->mark();
  a->send(MSG_ENTER_REQUEST, ints({a.slot, 1, 1}));
  ASSERT_TRUE(a->wait_for(MSG_ENTER_RESULT, 20000, amark));
  // The claim was made before the answer arrived.
  auto begin = std::chrono::steady_clock::now();
  amark = a->mark();
  send_incar(b, 0, 0, 1.0f, 1.0f);
  ASSERT_TRUE(wait_logged(a, MSG_INCAR, amark, b.slot, 1));
  bool within_claim = std::chrono::steady_clock::now() - claimed < std::chrono::milliseconds(1500);
  ASSERT_TRUE(settle(b));
  std::vector<TestMessage> got = logged(a, MSG_INCAR, amark, b.slot);
  ASSERT_EQ(got.size(), 1u);
  // Unless this machine stalled past the 1500 ms (the window itself is
  // checked in-process), the old driver still syncs the vehicle.
  if (within_claim) {
    EXPECT_EQ(got[0].payload[30], a.slot);
  }
  EXPECT_TRUE(logged(b, MSG_ENTER_RESULT, 0).empty());  // and no seat denial

  std::this_thread::sleep_until(begin + std::chrono::milliseconds(1700));
  amark = a->mark();
  send_incar(b, 0, 0, 1.0f, 1.0f);
  ASSERT_TRUE(wait_logged(a, MSG_INCAR, amark, b.slot, 1));
  ASSERT_TRUE(settle(b));
  got = logged(a, MSG_INCAR, amark, b.slot);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload[30], b.slot);
}

TEST_F(SyncTest, RecordsForAVehicleTheSenderDoesNotSyncStayWithTheServer) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(add_player("Driver"));
  ASSERT_TRUE(add_player("Bystander"));
  Player& a = players_[0];
  Player& b = players_[1];
  a->send(MSG_ENTERED, ints({a.slot, 0, 0}));
  send_incar(a, 0, 0);
  ASSERT_TRUE(settle(a));
  size_t mark = a->mark();
  // Seat -1: "I sync this vehicle", which only its driver does.
  for (int i = 0; i < 3; ++i) send_incar(b, 0, -1, 500.0f, 500.0f);
  ASSERT_TRUE(settle(b));
  EXPECT_TRUE(logged(a, MSG_INCAR, mark, b.slot).empty());
}

// ---- Spawning ----------------------------------------------------------------------

TEST_F(SyncTest, ForcedSpawnWithoutAServerOrderIsARequest) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(add_player("Eager", false));
  Player& a = players_[0];
  size_t mark = a->mark();
  ASSERT_TRUE(a->send_spawn_request(0, 1));
  // The request path answers with the grant; a forced spawn would not.
  EXPECT_TRUE(a->wait_for(MSG_SPAWN_GRANTED, 20000, mark));
}

// ---- Combat relays -------------------------------------------------------------------

TEST_F(SyncTest, DamageReachesItsTargetOnlyNamingTheSender) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(add_player("Shooter"));
  ASSERT_TRUE(add_player("Target"));
  Player& a = players_[0];
  Player& b = players_[1];
  auto damage = [](int32_t target, int32_t attacker) {
    std::vector<uint8_t> p = ints({target, attacker, 22});
    put_f32(p, 12.5f);
    put_i32(p, 3);
    p.resize(44, 0x5A);
    return p;
  };
  size_t amark = a->mark(), bmark = b->mark();
  a->send(MSG_DAMAGE, damage(b.slot, 200));
  TestMessage got;
  ASSERT_TRUE(b->wait_for(MSG_DAMAGE, 20000, bmark, &got));
  EXPECT_EQ(got.payload, damage(b.slot, a.slot));

  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
  };
  std::vector<uint8_t> too_long = damage(b.slot, a.slot);
  too_long.resize(4096, 0);
  const Case dropped[] = {
      {"NPC slot", damage(255, a.slot)},
      {"slot 318", damage(318, a.slot)},
      {"itself", damage(a.slot, a.slot)},
      {"nobody", damage(200, a.slot)},
      {"negative", damage(-1, a.slot)},
      {"oversized", too_long},
  };
  bmark = b->mark();
  for (const Case& c : dropped) a->send(MSG_DAMAGE, c.payload);
  ASSERT_TRUE(settle(a));
  EXPECT_TRUE(logged(b, MSG_DAMAGE, bmark).empty());
  EXPECT_TRUE(logged(a, MSG_DAMAGE, amark).empty());
}

// The rate limits of traces and aim are checked in-process with the time
// given; here the relay and the range of a first message, which no rate
// limit holds back.
TEST_F(SyncTest, TracesAndAimAreRelayedInsideTheirRange) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(add_player("Gunner"));
  ASSERT_TRUE(add_player("Watcher"));
  ASSERT_TRUE(add_player("Wild"));
  Player& a = players_[0];
  Player& b = players_[1];
  Player& c = players_[2];
  auto trace = [](uint8_t kind, float coordinate) {
    std::vector<uint8_t> p{1, kind};
    for (int i = 0; i < 6; ++i) put_f32(p, i == 4 ? coordinate : 1.0f);
    return p;
  };
  auto aim = [](uint8_t flag, float a_value, float b_value) {
    std::vector<uint8_t> p{flag};
    put_f32(p, a_value);
    put_f32(p, b_value);
    return p;
  };
  // On foot and without permission nothing is relayed.
  size_t mark = b->mark();
  a->send(MSG_TRACE, trace(1, 1.0f));
  a->send(MSG_AIM, aim(1, 1.0f, 1.0f));
  ASSERT_TRUE(settle(a));
  EXPECT_TRUE(logged(b, MSG_TRACE, mark).empty());
  EXPECT_TRUE(logged(b, MSG_AIM, mark).empty());

  a->send(MSG_ENTERED, ints({a.slot, 0, 0}));
  c->send(MSG_ENTERED, ints({c.slot, 1, 0}));
  ASSERT_TRUE(wait_logged(b, MSG_ENTERED, mark, -1, 2));
  mark = b->mark();
  a->send(MSG_TRACE, trace(9, 4999.0f));  // kinds above 7 become 0
  ASSERT_TRUE(wait_logged(b, MSG_TRACE, mark, -1, 1));
  a->send(MSG_AIM, aim(5, 10.0f, -10.0f));
  ASSERT_TRUE(wait_logged(b, MSG_AIM, mark, -1, 1));
  // Out of range, and not a number: dropped.
  c->send(MSG_TRACE, trace(1, 5000.0f));
  c->send(MSG_AIM, aim(1, 100.0f, 0.0f));
  ASSERT_TRUE(settle(c));
  std::vector<TestMessage> traces = logged(b, MSG_TRACE, mark);
  ASSERT_EQ(traces.size(), 1u);
  ASSERT_EQ(traces[0].payload.size(), 30u);
  EXPECT_EQ(payload_i32(traces[0].payload, 0), a.slot);
  EXPECT_EQ(traces[0].payload[5], 0);
  std::vector<TestMessage> aims = logged(b, MSG_AIM, mark);
  ASSERT_EQ(aims.size(), 1u);
  std::vector<uint8_t> expected = ints({a.slot});
  expected.push_back(1);
  put_f32(expected, 10.0f);
  put_f32(expected, -10.0f);
  EXPECT_EQ(aims[0].payload, expected);
}

TEST_F(SyncTest, LocalEffectsReachOnlyPlayersNearThePoint) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(add_player("Source"));
  ASSERT_TRUE(add_player("Near"));
  ASSERT_TRUE(add_player("Far"));
  send_onfoot(players_[1], 100.0f, 0.0f);
  send_onfoot(players_[2], 900.0f, 0.0f);
  ASSERT_TRUE(settle(players_[1]));
  ASSERT_TRUE(settle(players_[2]));
  size_t near_mark = players_[1]->mark(), far_mark = players_[2]->mark();
  std::vector<uint8_t> effect = ints({99, 7});
  put_f32(effect, 0.0f);
  put_f32(effect, 0.0f);
  effect.resize(32, 1);
  players_[0]->send(MSG_LOCAL_EFFECT, effect);
  TestMessage got;
  ASSERT_TRUE(players_[1]->wait_for(MSG_LOCAL_EFFECT, 20000, near_mark, &got));
  EXPECT_EQ(payload_i32(got.payload, 0), players_[0].slot);
  EXPECT_EQ(got.payload.size(), 32u);
  ASSERT_TRUE(settle(players_[0]));
  EXPECT_TRUE(logged(players_[2], MSG_LOCAL_EFFECT, far_mark).empty());
}

// ---- Script events ---------------------------------------------------------------------

TEST_F(SyncTest, EveryMovementRecordEndsWithTheIslandTestAndOnPlayerUpdate) {
  ASSERT_TRUE(start_with_events());
  ASSERT_TRUE(add_player("Islander"));
  Player& a = players_[0];
  // The first record only sets the island; crossing x 616 or x -283 changes
  // it, right before the record's update event.
  for (float x : {0.0f, 616.0f, 617.0f, -283.0f, -284.0f, -284.0f}) send_onfoot(a, x, 0.0f);
  a->send(MSG_ENTERED, ints({a.slot, 1, 0}));
  const std::vector<std::string> onfoot = {
      "EV update",                   // x 0: island 2, nothing to compare with yet
      "EV update",                   // x 616 is still island 2
      "EV island 2 1", "EV update",  // x 617
      "EV island 1 2", "EV update",  // x -283 is island 2 again
      "EV island 2 3", "EV update",  // x -284
      "EV update",                   // no change
  };
  EXPECT_EQ(events_until("EV entered 1 0"), onfoot) << server_.output();

  // An in-car record: the vehicle's update, then the player's.
  send_incar(a, 1, 0, 700.0f, 0.0f);
  std::vector<uint8_t> exit = ints({a.slot, 1});
  exit.resize(28, 0);
  a->send(MSG_EXIT, exit);
  std::vector<std::string> got = events_until("EV exited 1 0");
  auto entered = std::find(got.begin(), got.end(), std::string("EV entered 1 0"));
  ASSERT_NE(entered, got.end());
  const std::vector<std::string> incar = {"EV vehicle update 1", "EV island 3 1", "EV update"};
  EXPECT_EQ(std::vector<std::string>(entered + 1, got.end()), incar) << server_.output();
  EXPECT_TRUE(server_.clean()) << server_.output();
}

TEST_F(SyncTest, TrainsRaiseTheirOwnEventsAfterTheVehicleOnes) {
  ASSERT_TRUE(start_with_events());
  ASSERT_TRUE(add_player("Passenger"));
  Player& a = players_[0];
  std::vector<uint8_t> exit_train = ints({a.slot, 0});
  exit_train.resize(28, 0);
  std::vector<uint8_t> exit_car = ints({a.slot, 1});
  exit_car.resize(28, 0);
  a->send(MSG_ENTERED, ints({a.slot, 0, 1}));
  a->send(MSG_EXIT, exit_train);
  a->send(MSG_ENTERED, ints({a.slot, 1, 0}));
  a->send(MSG_EXIT, exit_car);
  std::vector<std::string> got = events_until("EV exited 1 0");
  const std::vector<std::string> expected = {"EV entered 0 1", "EV train entered 0", "EV exited 0 1",
                                             "EV train exited 0", "EV entered 1 0"};
  EXPECT_EQ(got, expected) << server_.output();
  pump(200);
  EXPECT_EQ(server_.count("EV train"), 2) << server_.output();
}

TEST_F(SyncTest, FireWithTheDetonatorInHandUsesIt) {
  ASSERT_TRUE(start_with_events());
  ASSERT_TRUE(add_player("Bomber"));
  Player& a = players_[0];
  const size_t fire = ONFOOT_FIRE_BUTTON;
  std::vector<uint8_t> r = onfoot_record(1.0f, 1.0f, 10.0f);
  set_i32(r, ONFOOT_WEAPON, 12);
  a->send(MSG_ONFOOT, encoded(r, NET_MOVE_ONFOOT, ONFOOT_ALL_BLOCKS));
  r[fire] = 255;
  a->send(MSG_ONFOOT, encoded(r, NET_MOVE_ONFOOT, ONFOOT_ALL_BLOCKS));
  r[fire] = 0;
  a->send(MSG_ONFOOT, encoded(r, NET_MOVE_ONFOOT, ONFOOT_ALL_BLOCKS));
  a->send(MSG_ENTERED, ints({a.slot, 1, 0}));
  std::vector<std::string> got = events_until("EV entered 1 0");
  got.erase(std::remove(got.begin(), got.end(), std::string("EV update")), got.end());
  const std::vector<std::string> expected = {"EV key 4 true", "EV detonator", "EV key 4 false"};
  EXPECT_EQ(got, expected) << server_.output();
}

// The rate and range of shots are checked in-process with the time given;
// here who may shoot and what the game mode gets of a shot.
TEST_F(SyncTest, ShotsOfSpawnedPlayersReachTheGameMode) {
  ASSERT_TRUE(start_with_events());
  ASSERT_TRUE(add_player("Gunner"));
  ASSERT_TRUE(add_player("Idle", false));
  auto shot = [](float x) {
    std::vector<uint8_t> p{22};
    put_f32(p, x);
    put_f32(p, 2.0f);
    put_f32(p, 3.0f);
    return p;
  };
  Player& a = players_[0];
  players_[1]->send(MSG_SHOOT, shot(5.0f));  // not spawned
  ASSERT_TRUE(settle(players_[1]));
  a->send(MSG_SHOOT, shot(-19999.0f));
  a->send(MSG_ENTERED, ints({a.slot, 1, 0}));
  std::vector<std::string> got = events_until("EV entered 1 0");
  const std::vector<std::string> expected = {"EV shoot -19999"};
  EXPECT_EQ(got, expected) << server_.output();
}

// ---- Bad input -----------------------------------------------------------------------

TEST_F(SyncTest, MalformedRecordsNeverCrashTheServerNorReachAnybody) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(add_player("Vandal"));
  ASSERT_TRUE(add_player("Watcher"));
  Player& a = players_[0];
  Player& b = players_[1];
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();

  std::vector<std::vector<uint8_t>> onfoot_cases;
  for (size_t size : {0u, 1u, 10u, 264u, 300u, 375u})
    onfoot_cases.push_back(raw_form(std::vector<uint8_t>(size, 0)));
  std::vector<uint8_t> oversized = raw_form(std::vector<uint8_t>(600, 0));
  onfoot_cases.push_back(oversized);
  for (float bad : {nan, inf, -inf, 100000.0f, -100000.0f}) {
    std::vector<uint8_t> r = onfoot_record(bad, 0.0f, 0.0f);
    onfoot_cases.push_back(raw_form(r));
    r = onfoot_record(0.0f, 0.0f, 0.0f);
    set_f32(r, ONFOOT_VELOCITY + 4, bad);
    onfoot_cases.push_back(raw_form(r));
  }
  std::vector<uint8_t> good = encoded(onfoot_record(1.0f, 1.0f, 1.0f), NET_MOVE_ONFOOT, ONFOOT_ALL_BLOCKS);
  for (size_t cut : {1u, 2u, 3u, 10u}) onfoot_cases.push_back(std::vector<uint8_t>(good.begin(), good.begin() + cut));
  onfoot_cases.push_back(encoded(incar_record(0, 0, 1.0f, 1.0f), NET_MOVE_INCAR, INCAR_ALL_BLOCKS));
  onfoot_cases.push_back({7, 1, 2, 3});

  std::vector<std::vector<uint8_t>> incar_cases;
  for (size_t size : {0u, 100u, 307u}) incar_cases.push_back(raw_form(std::vector<uint8_t>(size, 0)));
  for (int32_t vehicle : {-1, 2, 4095, 4096, 1 << 20, std::numeric_limits<int32_t>::min()})
    incar_cases.push_back(raw_form(incar_record(vehicle, -1, 1.0f, 1.0f)));
  // A driver's or passenger's record for a vehicle that is not there.
  for (int32_t vehicle : {-1, 2, 4096, 1 << 20}) {
    incar_cases.push_back(raw_form(incar_record(vehicle, 0, 1.0f, 1.0f)));
    incar_cases.push_back(encoded(incar_record(vehicle, 1, 1.0f, 1.0f), NET_MOVE_INCAR, INCAR_ALL_BLOCKS));
  }
  for (int32_t seat : {-2, 9, 15, 200, std::numeric_limits<int32_t>::max()})
    incar_cases.push_back(raw_form(incar_record(0, seat, 1.0f, 1.0f)));
  for (float bad : {nan, inf, 150000.0f}) incar_cases.push_back(raw_form(incar_record(0, 0, bad, 1.0f)));
  std::vector<uint8_t> car = encoded(incar_record(0, 0, 1.0f, 1.0f), NET_MOVE_INCAR, INCAR_ALL_BLOCKS);
  for (size_t cut : {1u, 3u, 20u, 40u}) incar_cases.push_back(std::vector<uint8_t>(car.begin(), car.begin() + cut));
  incar_cases.push_back(good);  // an on-foot form in an in-car message

  size_t mark = b->mark();
  for (const std::vector<uint8_t>& m : onfoot_cases) a->send(MSG_ONFOOT, m);
  for (const std::vector<uint8_t>& m : incar_cases) a->send(MSG_INCAR, m);
  // Entry and exit messages with ids and seats out of range.
  for (int32_t vehicle : {-1, 2, 4096, std::numeric_limits<int32_t>::min()}) {
    a->send(MSG_ENTERED, ints({a.slot, vehicle, 0}));
    std::vector<uint8_t> exit = ints({a.slot, vehicle});
    exit.resize(28, 0);
    a->send(MSG_EXIT, exit);
  }
  for (int32_t seat : {-1, 9, 100}) a->send(MSG_ENTERED, ints({a.slot, 0, seat}));
  a->send(MSG_EXIT, ints({a.slot, 1}));  // too short
  ASSERT_TRUE(settle(a));

  EXPECT_TRUE(logged(b, MSG_ONFOOT, mark, a.slot).empty());
  EXPECT_TRUE(logged(b, MSG_INCAR, mark, a.slot).empty());
  EXPECT_TRUE(logged(b, MSG_ENTERED, mark).empty());
  EXPECT_TRUE(logged(b, MSG_EXIT, mark).empty());
  // The warning line stays rare however many bad records arrive.
  server_.wait_for("\x01 never printed", 200);
  EXPECT_LE(server_.count("Received ID_ONFOOT_SYNC"), 2);

  // The server still relays a good record, and still takes new players.
  send_onfoot(a, 1.0f, 1.0f);
  ASSERT_TRUE(b->wait_for(MSG_ONFOOT, 20000, mark));
  ASSERT_TRUE(add_player("Latecomer"));
  EXPECT_TRUE(server_.clean()) << server_.output();
}

}  // namespace
