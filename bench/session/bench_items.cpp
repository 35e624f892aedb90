// What a join costs the main thread: every item record a client-driven sync
// asks for, built as the item request handler builds it, in a full world.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "session/net_items.h"
#include "world/world_state.h"

namespace {

const int32_t SYNC_NUMBER = 1;
const int VIEWER = 0;

// Full pools: every slot taken, one in sixteen removed again so that the
// present counts differ from the high-water counts.
void world_fill(int vehicles, int objects) {
  world_state_init();
  PlayerRecord& p = g_state.players[VIEWER];
  p.active = 1;
  p.world = 0;
  for (int i = 0; i < vehicles; ++i) {
    float x = static_cast<float>(i % 64) * 10.0f, y = static_cast<float>(i / 64) * 10.0f;
    world_vehicle_create(VEHICLE_MODEL_FIRST + i % 50, x, y, 10.0f, 0.0f, 1, 1, 0);
  }
  for (int i = 0; i < objects; ++i) world_object_create(1000 + i % 300, static_cast<float>(i), 0.0f, 0.0f, 0.0f, 0);
  for (int i = 0; i < vehicles; i += 16) world_vehicle_remove(i);
  for (int i = 0; i < objects; i += 16) world_object_remove(i);
}

void build_all(benchmark::State& state, int kind, int count) {
  uint8_t out[NET_ITEM_DATA_MAX_SIZE];
  size_t bytes = 0;
  for (auto _ : state) {
    for (int index = 0; index < count; ++index)
      bytes += net_item_data_build(out, sizeof out, SYNC_NUMBER, kind, index, VIEWER);
    benchmark::DoNotOptimize(out);
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_ItemRecordsAllObjects(benchmark::State& state) {
  world_fill(0, MAX_OBJECTS);
  build_all(state, NET_ITEM_OBJECT, MAX_OBJECTS);
}
BENCHMARK(BM_ItemRecordsAllObjects)->Unit(benchmark::kMillisecond);

void BM_ItemRecordsAllVehicles(benchmark::State& state) {
  world_fill(MAX_VEHICLES, 0);
  build_all(state, NET_ITEM_VEHICLE, MAX_VEHICLES);
}
BENCHMARK(BM_ItemRecordsAllVehicles)->Unit(benchmark::kMillisecond);

// One item request: eight object records from the middle of a full pool.
void BM_ItemRequestEightObjects(benchmark::State& state) {
  world_fill(0, MAX_OBJECTS);
  uint8_t out[NET_ITEM_DATA_MAX_SIZE];
  for (auto _ : state) {
    for (int index = 4096; index < 4104; ++index)
      benchmark::DoNotOptimize(net_item_data_build(out, sizeof out, SYNC_NUMBER, NET_ITEM_OBJECT, index, VIEWER));
  }
}
BENCHMARK(BM_ItemRequestEightObjects)->Unit(benchmark::kMicrosecond);

}  // namespace
