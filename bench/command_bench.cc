// The command dispatcher's name lookup: a name of the table (the longest one and a short one) and
// names it does not have (same length as a command, and a length no command has). Each lookup must stay
// well under 100 ns and allocate nothing: this program counts every allocation and fails a case that
// made one.
//
// Then the commands onboarding polls while it is shown (`modkey_access_status`, `mic_access_status`,
// `ax_status`), called through the dispatcher with the program's bodies on this thread, as the shell's
// main thread calls them: each call, answer included, must stay under 1 ms.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string_view>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/application.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "program/command_bodies.h"
#include "shell/headless_shell.h"
#include "shell/shell_rules.h"
#include "state/app_state.h"
#include "store/store.h"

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

class NoWindowEvents final : public platform::WindowEvents {
 public:
  Status emit_to(std::string_view, std::string_view, std::string_view) override { return ok_status(); }
  Status emit_all(std::string_view, std::string_view) override { return ok_status(); }
};

// The program's dispatcher over an application with a store in a temporary folder and a display-free
// shell; the dictation key is the right Alt key.
struct PolledCommands {
  PolledCommands() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    Result<Store> opened = Store::open_at((dir / "q.sqlite").string());
    if (!opened) std::abort();
    AppSettings settings;
    settings.dictation_key = "right_opt";
    state = std::make_shared<AppState>(Engine(), "s-1", std::move(opened).value(), std::move(settings));
    app.emplace(state, windows);
    dispatcher.emplace(*app, shell);
    register_command_bodies(*dispatcher);
  }
  ~PolledCommands() {
    dispatcher.reset();
    app.reset();
    state.reset();
    std::filesystem::remove_all(dir);
  }
  bool call(std::string_view command) {
    bool ok = false;
    platform::run_command_call(
        [this](std::string_view window, std::string_view name, std::string_view args,
               platform::CommandResponder& responder) { return dispatcher->dispatch(window, name, args, responder); },
        "main", command, "{}", [&ok](platform::CommandReply reply) { ok = reply.ok; });
    return ok;
  }

  std::filesystem::path dir;
  NoWindowEvents windows;
  platform::HeadlessShell shell;
  std::shared_ptr<AppState> state;
  std::optional<Application> app;
  std::optional<CommandDispatcher> dispatcher;
};

void polled(benchmark::State& state, std::string_view command) {
  PolledCommands commands;
  std::chrono::nanoseconds total{0}, slowest{0};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = commands.call(command);
    const std::chrono::nanoseconds took = std::chrono::steady_clock::now() - start;
    total += took;
    slowest = std::max(slowest, took);
    if (!ok) state.SkipWithError("the command failed");
  }
  const auto mean = total / std::max<std::int64_t>(1, state.iterations());
  state.counters["mean_us"] = std::chrono::duration<double, std::micro>(mean).count();
  state.counters["slowest_us"] = std::chrono::duration<double, std::micro>(slowest).count();
  if (mean >= std::chrono::milliseconds(1)) state.SkipWithError("a call takes 1 ms or more");
}

void BM_ModkeyAccessStatus(benchmark::State& state) { polled(state, "modkey_access_status"); }
void BM_MicAccessStatus(benchmark::State& state) { polled(state, "mic_access_status"); }
void BM_AxStatus(benchmark::State& state) { polled(state, "ax_status"); }

BENCHMARK(BM_ModkeyAccessStatus);
BENCHMARK(BM_MicAccessStatus);
BENCHMARK(BM_AxStatus);
BENCHMARK(BM_FindHitLongest);
BENCHMARK(BM_FindHitShort);
BENCHMARK(BM_FindMissSameLength);
BENCHMARK(BM_FindMissCrowdedLength);
BENCHMARK(BM_FindMissNoSuchLength);

}  // namespace
}  // namespace quillon

BENCHMARK_MAIN();
