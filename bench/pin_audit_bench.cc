// The background check of a model's files against their pins, on a 630 MB file (the size of the
// Parakeet encoder): wall time and processor time of one pass, at normal and at idle priority. The
// file is written once into the temporary folder and left in the page cache, so the figure is the
// hashing itself; a cold cache adds the disk's read time.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "concurrency/worker.h"
#include "models/model_lock.h"
#include "models/pin_trust.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kFileBytes = 630ull << 20;

// A model directory holding one 630 MB file whose pin a load has proven.
const quillon::PinnedSet& pinned_set() {
  static const quillon::PinnedSet set = [] {
    const fs::path dir = fs::temp_directory_path() / "quillon-pin-audit-bench";
    fs::create_directories(dir);
    const fs::path file = dir / "encoder-model.int8.onnx";
    if (!fs::exists(file) || fs::file_size(file) != kFileBytes) {
      std::ofstream out(file, std::ios::binary);
      std::string block(1 << 20, '\0');
      for (std::uint64_t i = 0; i < (kFileBytes >> 20); ++i) {
        for (std::size_t j = 0; j < block.size(); j += 64) block[j] = static_cast<char>(i + j);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
    }
    quillon::PinnedSet made{dir / "parakeet.lock.json", {{file, "parakeet-tdt-0.6b-v2/encoder-model.int8.onnx"}}};
    quillon::LockFile lock;
    lock.sha256[made.files[0].key] = std::string(64, '0');  // never the file's digest: a drift is found
    if (!quillon::save_lock_file(made.lock_path, lock) ||
        !quillon::save_lock_file(quillon::proven_pins_path(made.lock_path), lock)) {
      std::fprintf(stderr, "cannot write the locks in %s\n", dir.c_str());
      std::exit(1);
    }
    return made;
  }();
  return set;
}

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// state.range(0): 1 runs the pass on a thread lowered to idle priority, as the program does.
void BM_AuditProvenPins(benchmark::State& state) {
  const quillon::PinnedSet& set = pinned_set();
  const bool idle = state.range(0) == 1;
  double cpu = 0;
  for (auto _ : state) {
    std::thread pass([&] {
      if (idle) quillon::lower_to_idle_priority();
      const double before = cpu_seconds();
      const auto drifts = quillon::audit_proven_pins(set, {});
      cpu += cpu_seconds() - before;
      if (drifts.size() != 1) std::abort();
    });
    pass.join();
  }
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_AuditProvenPins)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
