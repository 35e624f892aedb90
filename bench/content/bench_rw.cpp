// The game file converters over generated files of about 4 MiB: a newer
// model of many geometries (every chunk rewritten, every geometry struct
// grown) and a dictionary of D3D9 textures. Reported as bytes per second of
// input.
#include <benchmark/benchmark.h>

#include "../../tests/content/rw_generate.h"
#include "content/content_rw.h"

namespace {

const size_t TARGET_SIZE = 4u << 20;

void BM_RwConvertModel(benchmark::State& state) {
  RwgModel m;
  size_t one = rwg_model(m).size();
  m.geometry_count = static_cast<uint32_t>(TARGET_SIZE / one);
  RwgBytes in = rwg_model(m);
  std::vector<uint8_t> out;
  char reason[128];
  for (auto _ : state) {
    if (content_rw_convert("dff", in.data(), in.size(), true, &out, reason, sizeof reason) != CONTENT_RW_CONVERTED)
      state.SkipWithError(reason);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_RwConvertModel)->Unit(benchmark::kMillisecond);

void BM_RwConvertTextureDictionary(benchmark::State& state) {
  RwgTexture t;
  t.data_size = 65536;
  RwgBytes in = rwg_txd(RWG_STAMP_SA, 2, std::vector<RwgTexture>(TARGET_SIZE / t.data_size, t));
  std::vector<uint8_t> out;
  char reason[128];
  for (auto _ : state) {
    if (content_rw_convert("txd", in.data(), in.size(), false, &out, reason, sizeof reason) != CONTENT_RW_CONVERTED)
      state.SkipWithError(reason);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_RwConvertTextureDictionary)->Unit(benchmark::kMillisecond);

}  // namespace
