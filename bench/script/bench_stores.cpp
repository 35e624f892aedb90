// Cost of the script tick's timers (every slot due in one tick, each call
// counted) and of a synchronised element data change with 255 players
// (one message 233 per player, caught before the network).
#include <benchmark/benchmark.h>

#include <string>

#include "script/script_bind.h"
#include "script/script_stores.h"
#include "script/script_vm.h"
#include "server/config.h"
#include "world/world_msgs.h"
#include "world/world_state.h"

namespace {

uint32_t g_bench_now = 1000;
uint32_t bench_clock() { return g_bench_now; }

void bench_run(const char* source) {
  static bool started = false;
  if (!started) {
    config_set_defaults(&g_config);
    world_state_init();
    script_timers_clock_set(bench_clock);
    script_vm_start();
    started = true;
  }
  HSQUIRRELVM v = script_vm();
  std::string text = source;
  SQInteger top = sq_gettop(v);
  if (SQ_SUCCEEDED(sq_compilebuffer(v, text.c_str(), static_cast<SQInteger>(text.size()), "bench", SQTrue))) {
    sq_pushroottable(v);
    sq_call(v, 1, SQFalse, SQTrue);
  }
  sq_settop(v, top);
}

// Every timer slot runs an empty closure with two arguments each tick; the
// rate is per timer call.
void BM_TimersAllDueInOneTick(benchmark::State& state) {
  bench_run("T <- []; for (local i = 0; i < 128; i++) T.append(NewTimer(function(a, b) {}, 0, 0, i, \"x\"));");
  for (auto _ : state) {
    ++g_bench_now;
    script_timers_run_at(g_bench_now);
  }
  state.SetItemsProcessed(state.iterations() * SCRIPT_TIMERS_MAX);
  bench_run("foreach (t in T) t.Delete();");
}
BENCHMARK(BM_TimersAllDueInOneTick);

void bench_capture(int32_t, uint8_t, const uint8_t*, size_t, void* user) { ++*static_cast<uint64_t*>(user); }

SQInteger sq_BenchPlayer(HSQUIRRELVM v) {
  script_push_entity(v, "PlayerClass", script_arg_int64(v, 2, 0));
  return 1;
}
const ScriptFunctionEntry BENCH_FUNCTIONS[] = {SCRIPT_FN(BenchPlayer)};

// Calls the root function of that name without arguments.
void bench_call(const char* name) {
  HSQUIRRELVM v = script_vm();
  SQInteger top = sq_gettop(v);
  sq_pushroottable(v);
  sq_pushstring(v, name, -1);
  if (SQ_SUCCEEDED(sq_get(v, -2))) {
    sq_pushroottable(v);
    sq_call(v, 1, SQFalse, SQTrue);
  }
  sq_settop(v, top);
}

// One synchronised change (a new value each time) with 255 players
// connected; the rate is per change, each going to every player.
void BM_ElementDataSyncTo255Players(benchmark::State& state) {
  bench_run("");
  script_functions_register(script_vm(), BENCH_FUNCTIONS, SCRIPT_COUNT(BENCH_FUNCTIONS));
  for (int id = 0; id < 255; ++id) world_player_take(id);
  net_out_set_accepted_check(nullptr);
  uint64_t sent = 0;
  net_out_capture_set(bench_capture, &sent);
  bench_run("P <- BenchPlayer(0); n <- 0; function change() { P.SetElementData(\"score\", ++n); }");
  for (auto _ : state) bench_call("change");
  net_out_capture_set(nullptr, nullptr);
  state.SetItemsProcessed(state.iterations());
  state.counters["messages_per_change"] =
      state.iterations() ? static_cast<double>(sent) / static_cast<double>(state.iterations()) : 0;
}
BENCHMARK(BM_ElementDataSyncTo255Players);

}  // namespace
