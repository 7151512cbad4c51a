// Regions at their largest: the `regions` payload of 8 regions of 10,000 characters each (under 1 ms;
// it is built while "regions lock" is held), and one live write through a desktop that answers at once
// (under 50 µs: the whole call, of which the "regions lock" hold is a part).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "pill_bench_support.h"
#include "regions/region_cards.h"
#include "regions/regions.h"
#include "target_testing/scripted_desktop.h"

namespace quillon {
namespace {

constexpr std::size_t kBenchRegionChars = 10000;

void BM_RegionsPayload(benchmark::State& state) {
  bench::BenchApp bench_app;
  const Application& app = bench_app.app();
  std::string words;
  while (words.size() < kBenchRegionChars) words += "region text ";
  words.resize(kBenchRegionChars);
  {
    auto regions = app.state().regions->lock();
    for (int i = 0; i < 8; ++i) {
      Region region;
      region.name = "region " + std::to_string(i);
      region.slug = "region-" + std::to_string(i);
      region.engine.emplace().push_typed_text(words);
      (void)region.engine->folded();
      regions->regions.push_back(std::move(region));
    }
  }
  for (auto _ : state) benchmark::DoNotOptimize(regions_list_json(app.state()));
}
BENCHMARK(BM_RegionsPayload)->Unit(benchmark::kMicrosecond);

void BM_LiveWrite(benchmark::State& state) {
  bench::BenchApp bench_app;
  const Application& app = bench_app.app();
  test::ScriptedDesktop desk;
  desk.add_app(target::TargetApp{42, "org.example.editor", "Editor", "", 1});
  const target::ElementId field{":1.5", "/field"};
  desk.add_element(test::text_field(field, ":1.5|/window"));
  desk.focus(field.key());
  RegionsEnvironment env;
  env.desktop = [&] { return std::make_shared<target::TargetDesktop>(desk.desktop()); };
  env.now = [] { return std::chrono::steady_clock::now(); };
  env.own_id = "com.quillon.app";
  pin_region(app, env, "notes", false);
  if (app.state().regions->lock()->regions.at(0).tier != RegionTier::A) {
    state.SkipWithError("the bench region is not live");
    return;
  }
  for (auto _ : state) region_write(app, env, "notes", "w");
}
BENCHMARK(BM_LiveWrite)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillon

BENCHMARK_MAIN();
