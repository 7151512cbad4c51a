// The command dispatcher's name lookup: a name of the table (the longest one and a short one) and
// names it does not have (same length as a command, and a length no command has). Each lookup must stay
// well under 100 ns and allocate nothing: this program counts every allocation and fails a case that
// made one.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string_view>

#include "commands/command_table.h"

// The replacements below pair malloc with free; GCC judges the inlined pair against the built-in
// operators and warns.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<long> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace quillon {
namespace {

void lookup(benchmark::State& state, std::string_view name, bool found) {
  const long before = allocations.load();
  for (auto _ : state) {
    std::string_view asked = name;
    benchmark::DoNotOptimize(asked);
    std::optional<std::size_t> index = find_command(asked);
    benchmark::DoNotOptimize(index);
    if (index.has_value() != found) state.SkipWithError("wrong lookup result");
  }
  const long made = allocations.load() - before;
  state.counters["allocations"] = static_cast<double>(made);
  if (made != 0) state.SkipWithError("the lookup allocated");
}

void BM_FindHitLongest(benchmark::State& state) { lookup(state, "open_input_monitoring_settings", true); }
void BM_FindHitShort(benchmark::State& state) { lookup(state, "get_doc", true); }
void BM_FindMissSameLength(benchmark::State& state) { lookup(state, "Get_doc", false); }
void BM_FindMissCrowdedLength(benchmark::State& state) { lookup(state, "macros_lisz", false); }
void BM_FindMissNoSuchLength(benchmark::State& state) { lookup(state, "a_name_longer_than_any_command_here", false); }

BENCHMARK(BM_FindHitLongest);
BENCHMARK(BM_FindHitShort);
BENCHMARK(BM_FindMissSameLength);
BENCHMARK(BM_FindMissCrowdedLength);
BENCHMARK(BM_FindMissNoSuchLength);

}  // namespace
}  // namespace quillon

BENCHMARK_MAIN();
