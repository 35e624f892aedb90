// The traffic classes and functions in-process: argument rules and errors,
// what instances read before and after their entity goes, the commands the
// setters send, and the traffic events.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "script/script_element_data.h"
#include "script/script_vm.h"
#include "script_test_util.h"
#include "session/net_messages.h"
#include "test_world_msgs_capture.h"
#include "traffic/traffic_control.h"

namespace {

// Tests make traffic entities through create, which passes in a raw message as if player 0 had
// sent it, then drive them with scripts and check the printed text, the captured outgoing messages
// or the server's own state.
class TrafficScript : public ScriptHostTest {
 protected:
  void SetUp() override {
    ScriptHostTest::SetUp();
    net_out_set_accepted_check(nullptr);
    net_out_set_join_complete_check(nullptr);
    g_config.traffic_sync = 1;
    PlayerRecord* p = test_player_add(0, "host");
    p->pos = {0, 0, 0};
    p->position_known = 1;
  }
  // A pedestrian (kind 0) or car (kind 1) made by player 0; its id.
  int create(uint8_t kind, uint8_t veh_state = 0, uint16_t veh = 0) {
    size_t n = kind == TRAFFIC_KIND_PED ? TRAFFIC_PED_IMAGE : TRAFFIC_CAR_IMAGE;
    std::vector<uint8_t> b = {kind, 1, 0};
    std::vector<uint8_t> image(n, 0);
    image[0] = kind == TRAFFIC_KIND_PED ? 20 : 100;
    float x = 3.0f;
    memcpy(&image[kind == TRAFFIC_KIND_PED ? TRAFFIC_PED_AT_POS : TRAFFIC_CAR_AT_POS], &x, 4);
    if (kind == TRAFFIC_KIND_PED) {
      image[TRAFFIC_PED_AT_HEALTH] = 100;
      image[TRAFFIC_PED_AT_VEH_STATE] = veh_state;
      // Only the low byte of the id is written, so veh must stay below 256.
      image[TRAFFIC_PED_AT_VEHICLE] = static_cast<uint8_t>(veh);
    } else {
      image[TRAFFIC_CAR_AT_HEALTH] = 0xE8;  // 1000
      image[TRAFFIC_CAR_AT_HEALTH + 1] = 0x03;
      image[TRAFFIC_CAR_AT_DIR_Y] = 0x01;  // facing -y: 90 degrees
      image[TRAFFIC_CAR_AT_DIR_Y + 1] = 0x80;
    }
    b.insert(b.end(), image.begin(), image.end());
    // The capture has to stand before the create call, since the new id is read from the message
    // the server sends out in answer. Without exactly one such message the result is -1.
    SendCapture cap;
    traffic_create_at(0, b.data(), b.size(), 1000);
    auto r = cap.with_id(ID_TRAFFIC_144);
    if (r.size() != 1) return -1;
    return r[0].payload[3] | (r[0].payload[4] << 8);
  }
  // Folder and content list are set up before script_folders_load_all runs. What the load prints
  // is captured and dropped, so a test that wants later output calls capture again.
  void load(const std::string& source) {
    folder("t", source);
    content_list({"t"});
    capture();
    script_folders_load_all();
    finish();
  }
};

struct Case {
  const char* source;
  const char* expected;
};

TEST_F(TrafficScript, SpawnRuleArguments) {
  // Six arguments are read as an area without a kind, seven as a kind followed by the area.
  const Case cases[] = {
      {"local id = AddTrafficPedSpawn(20, 50, 2); print(id, GetTrafficSpawnRuleCount());", "1 1"},
      {"AddTrafficPedSpawn(20, 50, 3, 0, 0, 100, 100); print(GetTrafficSpawnRuleCount());", "1"},
      {"AddTrafficPedSpawn(20, 50, 0, 0, 100, 100); print(GetTrafficSpawnRuleCount());", "1"},
      {"print(AddTrafficVehicleSpawn(90, 150, 10, 5, -10, -5));", "1"},
      {"print(AddTrafficVehicleLimit(\"x\", 5), GetTrafficSpawnRuleCount());", "-1 0"},
      {"AddTrafficPedSpawn(20);", "expected (model, percent [, area x1, y1, x2, y2])"},
      {"AddTrafficPedSpawn(20, 5, 4);",
       "kind must be TRAFFIC_PED_ANY / CIVILIAN / COP / GANG or TRAFFIC_PED_GANG1..9"},
      {"AddTrafficPedLimit(20, 5, 1, \"a\", 3, 4);", "the area is x1, y1, x2, y2 (numbers)"},
      {"AddTrafficVehicleSpawn(-1, 5);", "invalid model"},
      {"local a = AddTrafficVehicleSpawn(90, 5); print(RemoveTrafficSpawnRule(a), RemoveTrafficSpawnRule(a));",
       "true false"},
  };
  for (const Case& c : cases) {
    // Resetting drops the rules of the row before, so ids start again at 1 and the counts hold for
    // one row.
    world_state_reset_world();
    std::string out = run(c.source);
    EXPECT_NE(out.find(c.expected), std::string::npos) << c.source << "\n" << out;
  }
  // What the three pedestrian forms stored.
  world_state_reset_world();
  run("AddTrafficPedSpawn(20, 50, 2); AddTrafficPedSpawn(21, 50, 3, 0, 0, 100, 100);"
      "AddTrafficPedSpawn(22, 50, 0, 0, 100, 100); AddTrafficVehicleSpawn(90, 150, 10, 5, -10, -5);");
  ASSERT_EQ(g_traffic.rule_count, 4);
  const TrafficSpawnRule* r = g_traffic.rules;
  EXPECT_EQ(r[0].ped_class, 2);
  EXPECT_EQ(r[0].has_area, 0);
  EXPECT_EQ(r[1].ped_class, 3);
  EXPECT_EQ(r[1].has_area, 1);
  EXPECT_EQ(r[1].max_x, 100.0f);
  EXPECT_EQ(r[2].ped_class, 0);
  EXPECT_EQ(r[2].has_area, 1);
  EXPECT_EQ(r[2].max_y, 100.0f);
  // 150 percent is cut to 100, and the corners 10, 5 and -10, -5 are sorted, so min_x is -10 and
  // max_y is 5.
  EXPECT_EQ(r[3].percent, 100);
  EXPECT_EQ(r[3].min_x, -10.0f);
  EXPECT_EQ(r[3].max_y, 5.0f);
  // The 49th rule.
  std::string out = run("for (local i = 4; i < 48; ++i) AddTrafficVehicleLimit(90, 1); print(AddTrafficVehicleLimit(90, 1));");
  // Four rules exist already and i from 4 to 47 adds 44, which makes 48; the call after the loop
  // is refused and returns -1.
  EXPECT_EQ(out, "TRAFFIC: spawn rule refused - the limit is 48 rules\n-1\n");
}

TEST_F(TrafficScript, SwitchesDensitiesRadiusBridge) {
  // One density argument sets both pedestrians and cars; densities are held within 0 to 3, the
  // radius within 20 to 500. World 4294967301 is 2^32 + 5, and world 5 must stay off, which a cut
  // to 32 bits would break. The row with an empty expected text accepts any output; its effect is
  // checked after the loop.
  const Case cases[] = {
      {"SetTrafficRadius(1000); print(GetTrafficRadius());", "500"},
      {"SetTrafficRadius(1); print(GetTrafficRadius());", "20"},
      {"SetTrafficDensity(2); print(GetTrafficPedDensity(), GetTrafficCarDensity());", "2 2"},
      {"SetTrafficDensity(5, -1); print(GetTrafficPedDensity(), GetTrafficCarDensity());", "3 0"},
      {"ToggleTrafficPedsVW(5, false); print(GetTrafficEnabledVW(5));", "false"},
      {"ToggleTrafficPedsVW(5, true); print(GetTrafficPedsVW(5), GetTrafficVehiclesVW(5), GetTrafficEnabledVW(5));",
       "true false true"},
      {"ToggleTrafficVehiclesVW(5);", "expected (virtualWorld, bool)"},
      {"ToggleTrafficEnabled(4294967301, true); print(GetTrafficEnabledVW(5));", "false"},
      {"SetTrafficEnabled(false); print(GetTrafficEnabled(), GetTrafficEnabledVW(0));", "false false"},
      {"SetTrafficEnabled(false); ToggleTrafficVehiclesVW(0, true); print(GetTrafficEnabled(), GetTrafficPedsVW(0));",
       "true true"},
      {"SetSSVBridgeUpdateTime(1000);", ""},
  };
  for (const Case& c : cases) {
    world_state_reset_world();
    // Rows turn traffic off or add per-world switches, so both settings are put back before each
    // one.
    g_config.traffic_sync = 1;
    g_traffic.world_switch_count = 0;
    std::string out = run(c.source);
    EXPECT_NE(out.find(c.expected), std::string::npos) << c.source << "\n" << out;
  }
  // The last row asked for 1000 and the stored cycle is 6000, so a time that is too short is
  // raised.
  EXPECT_EQ(g_traffic.bridge.cycle_ms, 6000);
  run("SetSSVBridgeLock(); SetSSVBridgeUpdateTime();");
  EXPECT_EQ(g_traffic.bridge.mode, TRAFFIC_BRIDGE_LOCKED);
  EXPECT_EQ(g_traffic.bridge.cycle_ms, 60000);
  run("SetSSVBridgeLock(false); CloseSSVBridge();");
  EXPECT_EQ(g_traffic.bridge.mode, TRAFFIC_BRIDGE_CLOSING);
}

TEST_F(TrafficScript, InstancesReadTheImageAndStayHandles) {
  // The car comes first because the pedestrian is made as riding in it. Pedestrians and cars are
  // numbered separately, so both get id 0.
  int car = create(TRAFFIC_KIND_CAR);
  int ped = create(TRAFFIC_KIND_PED, TRAFFIC_VEH_IN_TRAFFIC_CAR, static_cast<uint16_t>(car));
  ASSERT_EQ(car, 0);
  ASSERT_EQ(ped, 0);
  // On an instance, Vehicle and Driver are instances again, while the info tables hold plain ids
  // there; Owner has an ID of its own in both. FindTrafficPed(4294967296) must give null: cut to
  // 32 bits it would be 0, a pedestrian that exists.
  const Case cases[] = {
      {"local p = FindTrafficPed(0); print(p.ID, p.Valid, p.IsTraffic, p.Model, p.Skin, p.Health, p.Pos.x, p.World);",
       "0 true true 20 20 100 3 0"},
      {"local p = FindTrafficPed(0); print(p.Vehicle.ID, p.Owner.ID, p.Target, p.Dead, p.State, p.Seat);",
       "0 0 null false 0 0"},
      {"local c = FindTrafficVehicle(0); print(c.Model, c.Health, c.Angle, c.Wrecked, c.Driver.ID, c.Speed);",
       "100 1000 90 false 0 0"},
      {"print(FindTrafficPed(1), FindTrafficPed(-1), FindTrafficPed(4294967296), FindTrafficVehicle(\"0\"));",
       "null null null null"},
      {"print(GetTrafficPedCount(), GetTrafficVehicleCount(), GetTrafficPeds().len(), GetTrafficVehicles()[0].ID);",
       "1 1 1 0"},
      {"local i = GetTrafficPedInfo(0); print(i.ID, i.Model, i.Vehicle, i.ServerVehicle, i.Owner.ID, i.Pos.x);",
       "0 20 0 null 0 3"},
      {"local i = GetTrafficVehicleInfo(0); print(i.Health, i.Driver, i.Angle, GetTrafficVehicleInfo(1));",
       "1000 0 90 null"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.source), std::string(c.expected) + "\n") << c.source;
  // After the car goes (its passenger with it) the handles still answer.
  EXPECT_EQ(run("p <- FindTrafficPed(0); c <- FindTrafficVehicle(0); print(c.Remove(), c.Remove());"), "true false\n");
  // p and c were stored in the root table because this run is a separate script and could not see
  // locals. ID and IsTraffic still answer, values of the lost entity turn null, and Kill and Fix
  // return false.
  EXPECT_EQ(run("print(p.ID, p.Valid, p.IsTraffic, p.Model, p.Pos, c.ID, c.Valid, c.Health, p.Kill(), c.Fix());"),
            "0 false true null null 0 false null false false\n");
  EXPECT_EQ(run("print(RemoveTrafficPed(0), RemoveTrafficVehicle(0), GetTrafficPedCount());"), "false false 0\n");
}

TEST_F(TrafficScript, SettersSendCommands) {
  int ped = create(TRAFFIC_KIND_PED);
  int car = create(TRAFFIC_KIND_CAR);
  ASSERT_GE(ped, 0);
  ASSERT_GE(car, 0);
  // Rows run in order on the same two entities; a, p and q are what the message must carry at
  // offsets 4, 16 and 20. Health 0 is sent as a kill, Weapon set as a property goes out with 9999,
  // Attack(255) becomes -1, and setting Colour2 alone still sends a first colour, here 0.
  struct Command {
    const char* source;
    uint8_t kind, command;
    float a;
    int32_t p, q;
  } cases[] = {
      {"FindTrafficPed(0).Health = 0;", TRAFFIC_KIND_PED, TRAFFIC_CMD_KILL, 0, 0, 0},
      {"FindTrafficPed(0).Health = 300;", TRAFFIC_KIND_PED, TRAFFIC_CMD_HEALTH, 300, 0, 0},
      {"FindTrafficPed(0).Weapon = 24;", TRAFFIC_KIND_PED, TRAFFIC_CMD_WEAPON, 0, 24, 9999},
      {"print(FindTrafficPed(0).SetWeapon(19, 50));", TRAFFIC_KIND_PED, TRAFFIC_CMD_WEAPON, 0, 19, 50},
      {"FindTrafficPed(0).Skin = 120;", TRAFFIC_KIND_PED, TRAFFIC_CMD_MODEL, 0, 120, 0},
      {"FindTrafficPed(0).Angle = 90;", TRAFFIC_KIND_PED, TRAFFIC_CMD_HEADING, 90, 0, 0},
      {"FindTrafficPed(0).Attack(FindPlayer(0));", TRAFFIC_KIND_PED, TRAFFIC_CMD_TARGET, 0, 0, 0},
      {"FindTrafficPed(0).Attack(255);", TRAFFIC_KIND_PED, TRAFFIC_CMD_TARGET, 0, -1, 0},
      {"FindTrafficVehicle(0).Colour2 = 7;", TRAFFIC_KIND_CAR, TRAFFIC_CMD_COLOURS, 0, 0, 7},
      {"FindTrafficVehicle(0).Velocity = Vector(40, 0, 0);", TRAFFIC_KIND_CAR, TRAFFIC_CMD_VELOCITY, 40, 0, 0},
      {"FindTrafficVehicle(0).Explode();", TRAFFIC_KIND_CAR, TRAFFIC_CMD_EXPLODE, 0, 0, 0},
  };
  for (const Command& c : cases) {
    // A fresh capture per row makes the check for exactly one command count that row alone.
    SendCapture cap;
    run(c.source);
    auto sent = cap.with_id(ID_TRAFFIC_COMMAND);
    ASSERT_EQ(sent.size(), 1u) << c.source;
    const uint8_t* m = sent[0].payload.data();
    float a;
    int32_t p, q;
    memcpy(&a, m + 4, 4);
    memcpy(&p, m + 16, 4);
    memcpy(&q, m + 20, 4);
    EXPECT_EQ(m[0], c.kind) << c.source;
    EXPECT_EQ(m[3], c.command) << c.source;
    EXPECT_EQ(a, c.a) << c.source;
    EXPECT_EQ(p, c.p) << c.source;
    EXPECT_EQ(q, c.q) << c.source;
  }
  // The server keeps narrower values than it sends: 300 went out whole but reads back as 255, and
  // 40 reads back as 32.767, which is 32767 thousandths, the top of a signed 16-bit number.
  // Vehicle health is 0 after Explode.
  EXPECT_EQ(run("print(FindTrafficPed(0).Health, FindTrafficVehicle(0).Velocity.x, FindTrafficVehicle(0).Health);"),
            "255 32.767 0\n");
  // Values that the setters ignore send nothing.
  SendCapture cap;
  run("local p = FindTrafficPed(0); p.Skin = 301; p.Model = -1; p.Health = \"x\"; p.Pos = 5;"
      "FindTrafficVehicle(0).Pos = Vector(0.0 / 0.0, 0, 0);");
  EXPECT_TRUE(cap.with_id(ID_TRAFFIC_COMMAND).empty());
}

// Element data and attached players belong to the traffic car: they go when
// it is removed and when it becomes a vehicle, so that the next car with its
// id starts clean.
TEST_F(TrafficScript, ElementDataAndAttachmentsEndWithTheCar) {
  // The car ends in two ways: with claim it turns into a vehicle, without it a script removes it.
  for (bool claim : {false, true}) {
    // The reset frees id 0 for the second round, as the checks look up the car and the object by
    // that fixed number.
    world_state_reset_world();
    int car = create(TRAFFIC_KIND_CAR);
    ASSERT_EQ(car, 0);
    EXPECT_EQ(run("local c = FindTrafficVehicle(0); print(c.SetElementData(\"k\", 1), FindPlayer(0).AttachTo(c, Vector(0, 0, 1)));"),
              "true true\n");
    // The links are checked while the car is present, so the zeros at the end show that they were
    // cut, not that they were never made.
    EXPECT_EQ(script_element_data_count(SCRIPT_ELEMENT_TRAFFIC_VEHICLE, 0), 1u);
    EXPECT_EQ(g_state.players[0].attach_kind, PLAYER_ATTACH_TRAFFIC);
    EXPECT_EQ(run("print(CreateObject(1337, 0, 0, 0).AttachTo(FindTrafficVehicle(0), Vector(0, 0, 1)));"), "true\n");
    EXPECT_EQ(g_state.world.objects[0].attached, OBJECT_ATTACH_TRAFFIC);
    if (claim) {
      uint8_t msg[2] = {0, 0};
      traffic_handle_claim(0, msg, sizeof msg);
      // The checks below mean something only if the claim worked: the traffic car is gone and
      // there is a vehicle.
      ASSERT_FALSE(traffic_car_present(0));
      ASSERT_GE(g_state.world.vehicle_present, 1);
    } else {
      run("FindTrafficVehicle(0).Remove();");
    }
    EXPECT_EQ(script_element_data_count(SCRIPT_ELEMENT_TRAFFIC_VEHICLE, 0), 0u) << claim;
    EXPECT_EQ(g_state.players[0].attach_kind, PLAYER_ATTACH_NONE) << claim;
    EXPECT_EQ(g_state.world.objects[0].attached, 0) << claim;
  }
}

TEST_F(TrafficScript, RemovalsNameTheirReasonInTheDebugLog) {
  g_config.traffic_debug = 1;
  create(TRAFFIC_KIND_PED);
  create(TRAFFIC_KIND_PED);
  create(TRAFFIC_KIND_CAR);
  EXPECT_EQ(run("print(RemoveTrafficPed(1), GetTrafficPedCount()); ClearTraffic(); print(GetTrafficPedCount(), GetTrafficVehicleCount());"),
            "true 1\n0 0\n");
  std::ifstream in("traffic_debug.log");
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The x of 3 comes from create. Pedestrian 1 goes by RemoveTrafficPed, so its reason is script,
  // while ClearTraffic takes the car and pedestrian 0.
  size_t script = log.find("DESTROY ped 1 vw=0 owner=0 reason=script pos=(3 0 0)");
  size_t car = log.find("DESTROY car 0 vw=0 owner=0 reason=ClearTraffic / traffic disabled");
  size_t ped = log.find("DESTROY ped 0 vw=0 owner=0 reason=ClearTraffic / traffic disabled");
  ASSERT_NE(script, std::string::npos) << log;
  ASSERT_NE(car, std::string::npos) << log;
  ASSERT_NE(ped, std::string::npos) << log;
  EXPECT_LT(script, car);
  EXPECT_LT(car, ped);  // cars first, then pedestrians
  // g_config is a global that outlives this test, so the debug log is switched off again.
  g_config.traffic_debug = 0;
}

TEST_F(TrafficScript, EventsOfTheTrafficCode) {
  // The death handler removes the pedestrian while its event is still running, which is why "ped
  // removed 1" follows "death 1 1" in the expected lines.
  load("function onTrafficPedCreated(p, host) { print(\"ped created\", p.ID, host.ID); }\n"
       "function onTrafficVehicleCreated(c, host) { print(\"car created\", c.ID, host.ID); }\n"
       "function onTrafficPedRemoved(id) { print(\"ped removed\", id); }\n"
       "function onTrafficVehicleRemoved(id) { print(\"car removed\", id); }\n"
       "function onPlayerShootTrafficPed(pl, p, w, part) { print(\"shot\", pl.ID, p.ID, w, part); }\n"
       "function onTrafficPedDeath(p, killer) { print(\"death\", p.ID, killer.ID); p.Remove(); }\n");
  capture();
  int car = create(TRAFFIC_KIND_CAR);
  int ped = create(TRAFFIC_KIND_PED, TRAFFIC_VEH_IN_TRAFFIC_CAR, static_cast<uint16_t>(car));
  create(TRAFFIC_KIND_PED);
  // Pedestrian 0 rides in this car, so one removal gives two events, the car's first and then the
  // pedestrian's.
  traffic_entity_remove(TRAFFIC_KIND_CAR, car, "test");
  // Player 1 shoots pedestrian 1; the owner then reports it dead.
  PlayerRecord* shooter = test_player_add(1, "shooter");
  shooter->pos = {0, 0, 0};
  shooter->position_known = 1;
  // Byte 0 names pedestrian 1, bytes 4 and 5 are the 22 and 3 that the shot handler prints as w
  // and part, and the damage follows as a float at byte 6.
  uint8_t hit[10] = {1, 0, 0, 0, 22, 3};
  float damage = 10.0f;
  memcpy(hit + 6, &damage, 4);
  traffic_hit_at(1, hit, sizeof hit, 2000);
  std::vector<uint8_t> report(1 + TRAFFIC_PED_REPORT, 0);
  report[0] = 1;
  report[1] = 1;  // id 1
  // The entry starts after one leading byte and its fields sit three bytes lower than in the
  // image, so an image offset becomes 1 + offset - 3.
  report[1 + TRAFFIC_PED_AT_LIFE - 3] = TRAFFIC_DEAD;
  traffic_reports_at(0, TRAFFIC_KIND_PED, report.data(), report.size(), 5000);
  traffic_reports_at(0, TRAFFIC_KIND_PED, report.data(), report.size(), 5100);  // gone: no second death
  std::string out = finish();
  const char* expected[] = {"car created 0 0\n", "ped created 0 0\n", "ped created 1 0\n", "car removed 0\n",
                            "ped removed 0\n",   "shot 1 1 22 3\n",  "death 1 1\n",       "ped removed 1\n"};
  // Each search starts behind the last hit, which proves the order while letting other lines stand
  // between.
  size_t at = 0;
  for (const char* line : expected) {
    size_t found = out.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " in\n" << out;
    at = found + strlen(line);
  }
  // The ordered search would pass over a second death line, so the count is checked separately.
  EXPECT_EQ(count(out, "death"), 1) << out;
  (void)ped;
}

}  // namespace
