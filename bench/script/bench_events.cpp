// Cost of raising a script event: onPlayerUpdate is raised for every
// movement record, so its empty-handler cost bounds the sync path.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "script/script_events.h"
#include "script/script_vm.h"
#include "server/config.h"
#include "world/world_state.h"

namespace {

// One VM for the whole run; handlers defined straight in the root table.
void bench_vm_ready(const char* source) {
  static bool started = false;
  if (!started) {
    config_set_defaults(&g_config);
    world_state_init();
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

void BM_EventEmptyHandler(benchmark::State& state) {
  bench_vm_ready("function onPlayerUpdate(player) {}");
  for (auto _ : state) script_event_player_update(0);
}
BENCHMARK(BM_EventEmptyHandler);

void BM_EventNoHandler(benchmark::State& state) {
  bench_vm_ready("");
  for (auto _ : state) script_event_vehicle_update(0);
}
BENCHMARK(BM_EventNoHandler);

// A handler that declares more parameters than the event supplies: the
// arity adaptation asks whether it takes "..." and pushes the nulls.
void BM_EventHandlerWithExtraParameter(benchmark::State& state) {
  bench_vm_ready("function onPlayerBusted(player, extra) {}");
  for (auto _ : state) script_event_player_busted(0);
}
BENCHMARK(BM_EventHandlerWithExtraParameter);

// A Vector argument: an instance and three member stores.
void BM_EventVectorArgument(benchmark::State& state) {
  bench_vm_ready("function onPlayerShoot(player, pos) {}");
  for (auto _ : state) script_event_player_shoot(0, 1.0f, 2.0f, 3.0f);
}
BENCHMARK(BM_EventVectorArgument);

void BM_EventFiveArgumentsWithResult(benchmark::State& state) {
  bench_vm_ready("function onDialogResponse(player, dialog, button, item, text) { return dialog + button + item; }");
  for (auto _ : state) script_event_dialog_response(0, 7, 1, 2, "answer");
}
BENCHMARK(BM_EventFiveArgumentsWithResult);

void BM_EventChatResult(benchmark::State& state) {
  bench_vm_ready("function onPlayerChat(player, text) { return true; }");
  for (auto _ : state) benchmark::DoNotOptimize(script_event_player_chat(0, "hello"));
}
BENCHMARK(BM_EventChatResult);

// Property reads from a handler: onPlayerUpdate reads Pos or Health for
// every movement record. The handler reads the property 100 times so the
// event's own cost is spread thin; the counter reports one read.
void bench_property_reads(benchmark::State& state, const char* expression) {
  static bool player_ready = false;
  if (!player_ready) {
    bench_vm_ready("");
    world_player_take(0);
    player_ready = true;
  }
  std::string source =
      std::string("function onPlayerUpdate(player) { local v; for (local i = 0; i < 100; i++) v = ") + expression + "; }";
  bench_vm_ready(source.c_str());
  for (auto _ : state) script_event_player_update(0);
  state.SetItemsProcessed(state.iterations() * 100);
  state.counters["s_per_read"] = benchmark::Counter(static_cast<double>(state.iterations()) * 100,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PlayerGetHealth(benchmark::State& state) { bench_property_reads(state, "player.Health"); }
BENCHMARK(BM_PlayerGetHealth);

void BM_PlayerGetPos(benchmark::State& state) { bench_property_reads(state, "player.Pos"); }
BENCHMARK(BM_PlayerGetPos);

// The same loop with a local instead of a property: the loop's own share.
void BM_PlayerLoopOnly(benchmark::State& state) { bench_property_reads(state, "i"); }
BENCHMARK(BM_PlayerLoopOnly);

}  // namespace
