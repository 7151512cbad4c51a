// Placeholder types of application-state members whose real form belongs to later modules (listening,
// speech engines, pill, do cards, regions, accounts). Each is
// kept minimal: just enough for the start value the application state needs. The modules that own
// them replace these definitions with the full records.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace quillon {

// The running listening backend (filled in by the dictation pipeline).
struct ListenBackend {};

// A loaded speech engine (filled in by audio capture and the local speech engines).
struct SpeechEngine {};

// The main speech engine with the engine label it was built for.
struct LoadedDecoder {
  std::string label;
  std::shared_ptr<SpeechEngine> engine;
};

// The floating pill's state (filled in by the pill controller); default-constructed is idle.
struct PillState {
  bool idle = true;
  std::optional<Engine> engine;  // the take's own engine, while a take is open
};

// The do-card slot (filled in by AI editing); default-constructed holds no open card.
struct DocardSlot {
  bool card_open = false;
};

// The cloud-proxy sign-in state (filled in by accounts); default-constructed is signed out.
struct AccountSlot {
  bool signed_in = false;
};

// The pinned regions (filled in by target-app integration); default-constructed is empty.
struct Region {
  std::string slug;
};
struct RegionsState {
  std::vector<Region> regions;
  std::optional<std::string> active;
};

}  // namespace quillon
