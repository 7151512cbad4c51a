// The read of the focused field that every summon starts on thread `ql-summon-ax`, and what it sends
// back on its one-shot channel: where the caret is, which field the words go to, whether the field is a
// secure one, and the selection the lens works on.
#pragma once

#include <optional>
#include <string>

#include "concurrency/channel.h"
#include "pill_state/pill_state.h"

namespace quillon {

struct SummonRead {
  std::optional<CaretRect> caret;
  std::optional<FieldPin> pin;
  std::optional<LensRead> selection;  // the lens selection with the strategy that read it
  bool secure = false;                // a secure text field, or secure input is on
  bool selection_too_large = false;   // over 24,000 characters: the lens stays out of it
};

struct SummonReadRequest {
  bool read_selection = false;  // read the lens selection through accessibility
  bool want_caret = false;      // the panel goes below the caret
  bool lens_applies = false;
  std::optional<std::string> debug_lens_text{};  // QUILLON_DEBUG_LENS: no real read
  bool use_copy = false;                       // read the selection with a synthetic copy
  std::optional<std::string> lens_override{};    // the front app's lens read override
};

// Exactly one read goes through it; a closed channel means the take was abandoned.
using SummonReadSender = Sender<SummonRead>;
using SummonReadReceiver = Receiver<SummonRead>;

}  // namespace quillon
