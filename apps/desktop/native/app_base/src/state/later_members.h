// Application-state members of the listening pipeline, the pill, do cards, regions and accounts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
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

// The pinned regions; default-constructed is empty.
struct Region {
  std::string slug;
};
struct RegionsState {
  std::vector<Region> regions;
  std::optional<std::string> active;
};

}  // namespace quillon
