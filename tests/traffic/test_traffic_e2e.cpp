// Street traffic through the real Server with three joined test clients as
// traffic hosts and receivers: the status with the spawn rules before it,
// creation and its reply, streaming and relayed reports, script commands to
// the owner and to those who know the entity, rule and bridge broadcasts,
// hand-over when the owner walks away, the take-over into a vehicle, the
// in-car debug line, and removal when a script switches traffic off.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "test_server.h"
#include "testclient/join_client.h"

namespace {

enum : uint8_t {
  MSG_ONFOOT = 15,
  MSG_CHAT = 17,
  MSG_INCAR = 30,
  MSG_SPAWN_GRANTED = 87,
  MSG_STATUS = 142,
  MSG_CREATE = 143,
  MSG_CREATED = 144,
  MSG_APPEAR = 145,
  MSG_CAR_REPORTS = 147,
  MSG_GONE = 149,
  MSG_OWNER = 150,
  MSG_CLAIM = 152,
  MSG_CONVERTED = 153,
  MSG_COMMAND = 155,
  MSG_BRIDGE = 159,
  MSG_RULES = 237,
};

const char* const MODE =
    "function onTrafficVehicleCreated(c, host) { print(\"EV car created \" + c.ID + \" \" + host.ID); }\n"
    "function onTrafficPedCreated(p, host) { print(\"EV ped created \" + p.ID + \" \" + host.ID); }\n"
    "function onTrafficPedRemoved(id) { print(\"EV ped removed \" + id); }\n"
    "function onPlayerTakeOverTrafficVehicle(pl, v, car) { print(\"EV takeover \" + pl.ID + \" \" + v.ID + \" \" + car); }\n"
    "function onPlayerCommand(player, command, text) {\n"
    "  if (command == \"cmd\") { local c = FindTrafficVehicle(0); c.Colour1 = 5; c.Velocity = Vector(40, 0, 0); }\n"
    "  if (command == \"rule\") print(\"EV rule \" + AddTrafficVehicleSpawn(90, 50));\n"
    "  if (command == \"bridge\") OpenSSVBridge();\n"
    "  if (command == \"off\") SetTrafficEnabled(false);\n"
    "}\n";

void put_f32(std::vector<uint8_t>& r, size_t at, float f) { memcpy(&r[at], &f, 4); }
void put_i32(std::vector<uint8_t>& r, size_t at, int32_t v) { memcpy(&r[at], &v, 4); }
uint16_t u16_at(const std::vector<uint8_t>& b, size_t at) {
  return at + 2 <= b.size() ? static_cast<uint16_t>(b[at] | (b[at + 1] << 8)) : 0xFFFF;
}

// The raw form (255) of an on-foot record at a position.
std::vector<uint8_t> onfoot_at(float x, float y, float z) {
  std::vector<uint8_t> r(1 + 376, 0);
  r[0] = 255;
  put_f32(r, 1 + 264, x);
  put_f32(r, 1 + 268, y);
  put_f32(r, 1 + 272, z);
  put_f32(r, 1 + 344, 100.0f);
  return r;
}

// The raw form of an in-car record: the driver of a vehicle.
std::vector<uint8_t> incar_in(int32_t vehicle, float x, float y) {
  std::vector<uint8_t> r(1 + 340, 0);
  r[0] = 255;
  put_f32(r, 1 + 216, x);
  put_f32(r, 1 + 220, y);
  put_f32(r, 1 + 224, 10.0f);
  put_i32(r, 1 + 244, vehicle);
  put_i32(r, 1 + 248, 0);
  put_f32(r, 1 + 256, 100.0f);
  put_f32(r, 1 + 264, 1000.0f);
  put_f32(r, 1 + 268, 1.0f);
  return r;
}

// Message 143 for a car of model 90 at (x, 0, 10), or a pedestrian there.
std::vector<uint8_t> creation(uint8_t kind, uint16_t ref, float x) {
  std::vector<uint8_t> m = {kind, static_cast<uint8_t>(ref), static_cast<uint8_t>(ref >> 8)};
  std::vector<uint8_t> image(kind == 1 ? 49 : 40, 0);
  image[0] = kind == 1 ? 90 : 20;
  size_t pos = kind == 1 ? 8 : 5;
  put_f32(image, pos, x);
  put_f32(image, pos + 8, 10.0f);
  if (kind == 1) {
    image[44] = 0xE8;  // health 1000
    image[45] = 0x03;
    image[28] = 0xFF;  // facing +x
    image[29] = 0x7F;
  } else {
    image[25] = 100;
  }
  m.insert(m.end(), image.begin(), image.end());
  return m;
}

class TrafficE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.write_conf("traffic_sync on\ntraffic_debug on\n");
    server_.write_file("QM/content.xml", "<content>\n<script folder=\"mode\" />\n</content>\n");
    server_.write_file("Scripts/mode/Script.xml", "<scripts>\n  <script file=\"main.nut\" />\n</scripts>\n");
    server_.write_file("Scripts/mode/main.nut", MODE);
    ASSERT_TRUE(server_.start() && server_.wait_ready()) << server_.output();
  }

  bool add(JoinClient& c, const std::string& name, float x) {
    JoinFields f;
    f.name = name;
    f.identity = "machine-of-" + name;
    if (!c.join(static_cast<uint16_t>(server_.port()), f)) return false;
    size_t mark = c.mark();
    if (!c.send_spawn_request(0, 0) || !c.wait_for(MSG_SPAWN_GRANTED, 20000, mark)) return false;
    clients_.push_back(&c);
    return c.send(MSG_ONFOOT, onfoot_at(x, 0, 10));
  }

  // Services every client until c has logged a message with the id from
  // position from on that matches; its index in c's log, or -1.
  long wait_on(JoinClient& c, uint8_t id, size_t from, const std::function<bool(const TestMessage&)>& match,
               int timeout_ms = 30000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const std::vector<TestMessage>& log = c.log();
      for (size_t i = from; i < log.size(); ++i)
        if (log[i].id == id && match(log[i])) return static_cast<long>(i);
      if (std::chrono::steady_clock::now() >= end) return -1;
      for (JoinClient* q : clients_) q->idle(1);
    }
  }
  long wait_on(JoinClient& c, uint8_t id, size_t from = 0) {
    return wait_on(c, id, from, [](const TestMessage&) { return true; });
  }

  bool chat(JoinClient& c, const std::string& text) { return c.send(MSG_CHAT, text.data(), text.size()); }

  // Waits until the debug log holds the text.
  bool debug_log_has(const std::string& text) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      if (server_.file_exists("traffic_debug.log") && server_.read_file("traffic_debug.log").find(text) != std::string::npos)
        return true;
      for (JoinClient* q : clients_) q->idle(5);
    }
    return false;
  }

  TestServer server_;
  std::vector<JoinClient*> clients_;
};

TEST_F(TrafficE2E, HostsReceiversCommandsHandOverTakeOverAndSwitchingOff) {
  JoinClient a("127.0.0.171"), c("127.0.0.172"), b("127.0.0.173");
  ASSERT_TRUE(add(a, "Ann", 0)) << server_.output();    // slot 0: a host
  ASSERT_TRUE(add(c, "Cid", 10)) << server_.output();   // slot 1: too near Ann to host
  ASSERT_TRUE(add(b, "Bea", 150)) << server_.output();  // slot 2: far enough to host
  ASSERT_EQ(a.slot(), 0);
  ASSERT_EQ(c.slot(), 1);

  // The bridge came with the world at join: cycling, 60 s.
  long bridge = wait_on(a, MSG_BRIDGE);
  ASSERT_GE(bridge, 0);
  ASSERT_EQ(a.log()[bridge].payload.size(), 9u);
  EXPECT_EQ(a.log()[bridge].payload[0], 0);

  // Status: the rules (none yet) go first, then 142.
  auto host_flag = [](uint8_t flag) { return [flag](const TestMessage& m) { return m.payload.size() == 10 && m.payload[1] == flag; }; };
  long status = wait_on(a, MSG_STATUS, 0, host_flag(1));
  ASSERT_GE(status, 0) << server_.output();
  long rules = wait_on(a, MSG_RULES, 0);
  ASSERT_GE(rules, 0);
  EXPECT_LT(rules, status);
  EXPECT_EQ(a.log()[rules].payload, std::vector<uint8_t>({0}));
  ASSERT_GE(wait_on(c, MSG_STATUS, 0, host_flag(0)), 0);
  ASSERT_GE(wait_on(b, MSG_STATUS, 0, host_flag(1)), 0);

  // Ann creates a car near Cid: 144 names it, the script hears of it, Cid
  // has it streamed in.
  size_t from_a = a.mark(), from_c = c.mark();
  ASSERT_TRUE(a.send(MSG_CREATE, creation(1, 77, 5)));
  long created = wait_on(a, MSG_CREATED, from_a);
  ASSERT_GE(created, 0);
  EXPECT_EQ(a.log()[created].payload, std::vector<uint8_t>({1, 77, 0, 0, 0}));
  ASSERT_TRUE(server_.wait_for("EV car created 0 0", 30000)) << server_.output();
  long appear = wait_on(c, MSG_APPEAR, from_c);
  ASSERT_GE(appear, 0);
  ASSERT_EQ(c.log()[appear].payload.size(), 54u);
  EXPECT_EQ(c.log()[appear].payload[0], 1);
  EXPECT_EQ(u16_at(c.log()[appear].payload, 3), 0);  // owner Ann

  // Ann's report reaches Cid.
  std::vector<uint8_t> report(1 + 43, 0);
  report[0] = 1;
  put_f32(report, 1 + 2, 5.0f);
  put_f32(report, 1 + 10, 10.0f);
  report[1 + 38] = 0xE8;
  report[1 + 39] = 0x03;
  from_c = c.mark();
  ASSERT_TRUE(a.send(MSG_CAR_REPORTS, report));
  ASSERT_GE(wait_on(c, MSG_CAR_REPORTS, from_c), 0);

  // Script commands: the colours to the owner and to Cid, who knows the car;
  // the velocity (40, clamped where it is stored) to the owner only.
  from_a = a.mark();
  from_c = c.mark();
  ASSERT_TRUE(chat(c, "/cmd"));
  auto command = [](uint8_t n) { return [n](const TestMessage& m) { return m.payload.size() == 24 && m.payload[3] == n; }; };
  ASSERT_GE(wait_on(a, MSG_COMMAND, from_a, command(8)), 0) << server_.output();
  long velocity = wait_on(a, MSG_COMMAND, from_a, command(10));
  ASSERT_GE(velocity, 0);
  float vx = 0;
  memcpy(&vx, a.log()[velocity].payload.data() + 4, 4);
  EXPECT_EQ(vx, 40.0f);
  long colours = wait_on(c, MSG_COMMAND, from_c, command(8));
  ASSERT_GE(colours, 0);
  EXPECT_EQ(c.log()[colours].payload[16], 5);
  EXPECT_EQ(c.count_logged(MSG_COMMAND, from_c), 1);

  // A new rule and the bridge reach all three.
  size_t from[3] = {a.mark(), c.mark(), b.mark()};
  ASSERT_TRUE(chat(b, "/rule"));
  ASSERT_TRUE(chat(b, "/bridge"));
  JoinClient* all[3] = {&a, &c, &b};
  for (int i = 0; i < 3; ++i) {
    long r = wait_on(*all[i], MSG_RULES, from[i], [](const TestMessage& m) { return m.payload.size() == 25; });
    ASSERT_GE(r, 0) << i;
    EXPECT_EQ(all[i]->log()[r].payload[1], 0);    // vehicle spawn
    EXPECT_EQ(all[i]->log()[r].payload[3], 50);   // percent
    long br = wait_on(*all[i], MSG_BRIDGE, from[i], [](const TestMessage& m) { return m.payload.size() == 9 && m.payload[0] == 1; });
    ASSERT_GE(br, 0) << i;
  }

  // Ann walks away: the car goes to Cid, and everybody who knows it is told.
  from_c = c.mark();
  ASSERT_TRUE(a.send(MSG_ONFOOT, onfoot_at(1000, 0, 10)));
  long owner = wait_on(c, MSG_OWNER, from_c, [](const TestMessage& m) { return m.payload.size() == 5; });
  ASSERT_GE(owner, 0) << server_.output();
  EXPECT_EQ(c.log()[owner].payload, std::vector<uint8_t>({1, 0, 0, 1, 0}));
  ASSERT_TRUE(debug_log_has("OWNER car 0: 0 -> 1"));

  // Cid takes the car over from 5 units: it becomes vehicle 0.
  from_c = c.mark();
  ASSERT_TRUE(c.send(MSG_CLAIM, std::vector<uint8_t>({0, 0})));
  long converted = wait_on(c, MSG_CONVERTED, from_c);
  ASSERT_GE(converted, 0) << server_.output();
  EXPECT_EQ(c.log()[converted].payload, std::vector<uint8_t>({0, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(server_.wait_for("EV takeover 1 0 0", 30000)) << server_.output();
  ASSERT_TRUE(debug_log_has("CLAIM car 0 by 1 ACCEPTED (owner was 1)"));
  // Driving it writes the in-car line.
  ASSERT_TRUE(c.send(MSG_INCAR, incar_in(0, 5, 0)));
  ASSERT_TRUE(debug_log_has("INCAR from 1: veh=0 seat=0 pos=(5 0 10)"));
  ASSERT_TRUE(debug_log_has("convertedTraffic=1"));

  // Bea's pedestrian goes when the script switches traffic off.
  size_t from_b = b.mark();
  ASSERT_TRUE(b.send(MSG_CREATE, creation(0, 5, 150)));
  ASSERT_GE(wait_on(b, MSG_CREATED, from_b, [](const TestMessage& m) { return m.payload.size() == 5 && m.payload[3] == 0; }), 0);
  ASSERT_TRUE(server_.wait_for("EV ped created 0 2", 30000)) << server_.output();
  from_b = b.mark();
  ASSERT_TRUE(chat(a, "/off"));
  long gone = wait_on(b, MSG_GONE, from_b);
  ASSERT_GE(gone, 0) << server_.output();
  EXPECT_EQ(b.log()[gone].payload, std::vector<uint8_t>({0, 0, 0}));
  ASSERT_TRUE(server_.wait_for("EV ped removed 0", 30000)) << server_.output();
  ASSERT_TRUE(debug_log_has("reason=traffic switched off in its world"));
  ASSERT_GE(wait_on(b, MSG_STATUS, from_b, [](const TestMessage& m) { return m.payload.size() == 10 && m.payload[0] == 0; }), 0);

  EXPECT_EQ(server_.stop(), 0);
  EXPECT_TRUE(server_.clean()) << server_.output();
}

}  // namespace
