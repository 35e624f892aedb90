// What street traffic costs the main thread: the traffic step once per
// 10 ms tick with full pools (128 cars, 256 pedestrians) around a crowd of
// players, and each of its passes on its own. Messages are caught before
// the network and only counted.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "server/config.h"
#include "traffic/traffic_control.h"
#include "world/world_msgs.h"
#include "world/world_state.h"

namespace {

constexpr uint32_t TICK_MS = 10;
constexpr float PLAYER_SPACING = 60.0f;  // hosts and receivers along a street
constexpr uint8_t PED_TYPE_POLICE = 6;

uint64_t g_sent = 0;
void count_message(int32_t, uint8_t, const uint8_t*, size_t, void*) { ++g_sent; }

void put_f32(std::vector<uint8_t>& b, size_t at, float v) { memcpy(&b[at], &v, 4); }

// Player p stands at (p x 60, 0, 10); entity i of n is spread along the same
// street and created by the player nearest to it, so no pass starts by
// handing everything around. One pedestrian in eight sits in a car, one in
// sixteen is a police officer, and a few players are wanted.
void scene(int players, uint32_t now) {
  world_state_init();
  g_config.traffic_sync = 1;
  g_config.traffic_radius = 100.0f;
  g_config.traffic_debug = 0;
  g_config.server_side_traffic = 0;
  net_out_set_accepted_check(nullptr);
  net_out_set_join_complete_check(nullptr);
  net_out_capture_set(count_message, nullptr);
  float street = static_cast<float>(players - 1) * PLAYER_SPACING;
  for (int p = 0; p < players; ++p) {
    world_player_take(p);
    PlayerRecord* r = world_player_get(p);
    r->spawned = 1;
    r->position_known = 1;
    r->pos = {static_cast<float>(p) * PLAYER_SPACING, 0.0f, 10.0f};
    r->wanted_level = p % 5 == 0 ? 2 : 0;
  }
  traffic_host_election();
  auto owner_at = [&](float x) {
    int p = static_cast<int>(x / PLAYER_SPACING + 0.5f);
    return p < 0 ? 0 : p >= players ? players - 1 : p;
  };
  for (int i = 0; i < TRAFFIC_MAX_CARS; ++i) {
    float x = street * static_cast<float>(i) / TRAFFIC_MAX_CARS;
    std::vector<uint8_t> m(3 + TRAFFIC_CAR_IMAGE, 0);
    m[0] = TRAFFIC_KIND_CAR;
    m[3] = 90;
    put_f32(m, 3 + TRAFFIC_CAR_AT_POS, x);
    put_f32(m, 3 + TRAFFIC_CAR_AT_POS + 4, 8.0f);
    put_f32(m, 3 + TRAFFIC_CAR_AT_POS + 8, 10.0f);
    traffic_create_at(owner_at(x), m.data(), m.size(), now);
  }
  for (int i = 0; i < TRAFFIC_MAX_PEDS; ++i) {
    float x = street * static_cast<float>(i) / TRAFFIC_MAX_PEDS;
    std::vector<uint8_t> m(3 + TRAFFIC_PED_IMAGE, 0);
    m[0] = TRAFFIC_KIND_PED;
    m[3] = 20;
    m[3 + TRAFFIC_PED_AT_TYPE] = i % 16 == 0 ? PED_TYPE_POLICE : 4;
    if (i % 8 == 1) {
      int car = i / 2 % TRAFFIC_MAX_CARS;
      m[3 + TRAFFIC_PED_AT_VEH_STATE] = TRAFFIC_VEH_IN_TRAFFIC_CAR;
      m[3 + TRAFFIC_PED_AT_VEHICLE] = static_cast<uint8_t>(car);
      x = street * static_cast<float>(car) / TRAFFIC_MAX_CARS;
    }
    put_f32(m, 3 + TRAFFIC_PED_AT_POS, x);
    put_f32(m, 3 + TRAFFIC_PED_AT_POS + 4, -6.0f);
    put_f32(m, 3 + TRAFFIC_PED_AT_POS + 8, 10.0f);
    traffic_create_at(owner_at(x), m.data(), m.size(), now);
  }
  // Settle: the first passes hand the passengers to their cars' owners and
  // stream everything to who is near.
  for (int i = 0; i < 4; ++i) {
    traffic_ownership_pass(now);
    traffic_streaming_pass();
  }
}

// Owners report all the time; the benchmark writes the report time instead
// of decoding messages, so that no entity falls silent during a long run.
void reports_arrive(uint32_t now) {
  for (TrafficPedRecord& r : g_traffic.peds)
    if (r.head.present) r.head.last_report = now;
  for (TrafficCarRecord& r : g_traffic.cars)
    if (r.head.present) r.head.last_report = now;
}

void BM_TrafficStepPerTick(benchmark::State& state) {
  uint32_t now = 100000;
  scene(static_cast<int>(state.range(0)), now);
  g_sent = 0;
  for (auto _ : state) {
    now += TICK_MS;
    if (now % 1000 == 0) reports_arrive(now);
    traffic_step(now);
  }
  state.counters["peds"] = traffic_ped_count();
  state.counters["cars"] = traffic_car_count();
  state.counters["msgs_per_tick"] = benchmark::Counter(static_cast<double>(g_sent) / static_cast<double>(state.iterations()));
  net_out_capture_set(nullptr, nullptr);
}
BENCHMARK(BM_TrafficStepPerTick)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

void pass_bench(benchmark::State& state, void (*run)(uint32_t now)) {
  uint32_t now = 100000;
  scene(static_cast<int>(state.range(0)), now);
  for (auto _ : state) {
    now += 500;
    reports_arrive(now);
    run(now);
  }
  state.counters["peds"] = traffic_ped_count();
  state.counters["cars"] = traffic_car_count();
  net_out_capture_set(nullptr, nullptr);
}

void BM_TrafficElection(benchmark::State& state) {
  pass_bench(state, [](uint32_t) { traffic_host_election(); });
}
BENCHMARK(BM_TrafficElection)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

void BM_TrafficOwnershipPass(benchmark::State& state) { pass_bench(state, traffic_ownership_pass); }
BENCHMARK(BM_TrafficOwnershipPass)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

void BM_TrafficStreamingPass(benchmark::State& state) {
  pass_bench(state, [](uint32_t) { traffic_streaming_pass(); });
}
BENCHMARK(BM_TrafficStreamingPass)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

void BM_TrafficPoliceTargeting(benchmark::State& state) {
  pass_bench(state, [](uint32_t) { traffic_police_targeting(); });
}
BENCHMARK(BM_TrafficPoliceTargeting)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

}  // namespace
