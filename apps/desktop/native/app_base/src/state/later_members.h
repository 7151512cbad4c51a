// Application-state members of the listening pipeline, the pill, do cards, regions and accounts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "concurrency/channel.h"
#include "concurrency/named_mutex.h"
#include "concurrency/worker.h"
#include "engine/engine.h"
#include "pill_state/pill_state.h"
#include "stt/speech_engine.h"

namespace quillon {

class LocalBackend;  // engines/local_backend: the audio thread and the two decode threads

// The local engines' backend as listening control started it. The engines stay referenced for as long
// as the backend runs, whatever the idle unloader or a new preparation does to `decoder`.
struct LocalListenBackend {
  SharedSpeechEngine engine{};            // final decodes
  SharedSpeechEngine partials_decoder{};  // live partials; none: `engine`
  std::shared_ptr<const EngineReadiness> readiness{};
  std::shared_ptr<LocalBackend> threads{};
  std::uint64_t end_silence_ms = 700;
};

// The shared record of one live streaming take, addressed by decoder requests and the finish wait.
struct StreamingTakeState {
  static constexpr std::chrono::milliseconds kUnconfiguredBudget{900};

  NamedMutex<std::optional<Sender<std::uint64_t>>> worker_channel{"worker channel"};
  NamedMutex<std::shared_ptr<std::counting_semaphore<>>> waker{"waker slot"};
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> sample_counter{0};  // capture samples the take has received
  NamedMutex<std::chrono::milliseconds> budget{"budget lock", kUnconfiguredBudget};
  std::shared_ptr<const EngineReadiness> readiness;
  WorkerGroup thread;  // the take thread
};

// The running listening backend: the local threads, or one streaming take.
struct ListenBackend {
  std::variant<LocalListenBackend, std::shared_ptr<StreamingTakeState>> value;
};

// The main speech engine with the engine label it was built for.
struct LoadedDecoder {
  std::string label;
  std::shared_ptr<SpeechEngine> engine;
};

// The do-card slot; default-constructed holds no open card.
struct DocardSlot {
  bool card_open = false;
};

// The cloud-proxy sign-in state; default-constructed is signed out.
struct AccountSlot {
  bool signed_in = false;
};

// How dictated text reaches a region's target: A live (each new piece is written into the pinned
// field), B (a value nothing assigns; shown as a card), C card (the text stays in the region's card and
// lands once, at unpin).
enum class RegionTier : std::uint8_t { A = 0, B = 1, C = 2 };
// "A", "B", "C": the letter of log lines.
inline std::string_view region_tier_log_letter(RegionTier tier) {
  return tier == RegionTier::A ? "A" : tier == RegionTier::B ? "B" : "C";
}
// "a", "b", "c": the letter of every JSON payload.
inline std::string_view region_tier_json_letter(RegionTier tier) {
  return tier == RegionTier::A ? "a" : tier == RegionTier::B ? "b" : "c";
}

// One pinned write target in another application.
struct Region {
  std::string name;  // as spoken; regions are found by this text, byte for byte
  std::string slug;  // names the card window ("region-{slug}") and its page
  RegionTier tier = RegionTier::C;
  std::optional<FrontApp> app;       // the front application at pin time
  std::optional<CaretRect> anchor;   // the caret at pin time; the card opens beside it
  std::optional<FieldPin> field;     // the field a live region writes into (ids only, no reference)
  std::optional<Engine> engine;      // the region's session; none while the pill has taken it
  std::optional<std::chrono::steady_clock::time_point> last_card_hint;  // the last "moved to a card" hint
};

// The pinned regions in pin order, at most kMaxRegions, and the name of the active one (the region the
// next pill summon dictates into). Kept in memory only; empty at start-up.
struct RegionsState {
  static constexpr std::size_t kMaxRegions = 8;
  std::vector<Region> regions;
  std::optional<std::string> active;
};

}  // namespace quillon
