// Application-state members of the subsystems this program does not run yet (listening, the pill, do
// cards, regions, accounts). Each holds only its start value: nothing in the program changes them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "stt/speech_engine.h"

namespace quillon {

// The running listening backend; never set here.
struct ListenBackend {};

// The main speech engine with the engine label it was built for.
struct LoadedDecoder {
  std::string label;
  std::shared_ptr<SpeechEngine> engine;
};

// The floating pill's state; default-constructed is idle.
struct PillState {
  bool idle = true;
  std::optional<Engine> engine;  // the take's own engine, while a take is open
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
