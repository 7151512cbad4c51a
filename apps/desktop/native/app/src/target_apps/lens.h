// The lens: dictating over a selection in another application replaces it, and words the user did not
// change keep the form they had there. The summon reads the selection on `ql-summon-ax`; a tap release
// applies it to the take; the send rebuilds the replacement. Callers go through `lens_operations()`;
// tests hand theirs a RecordingLens.
#pragma once

#include <string>
#include <vector>

#include "app/application.h"
#include "pill/summon_read.h"

namespace quillon {

class LensOperations {
 public:
  virtual ~LensOperations() = default;

  // The whole body of `ql-summon-ax`: reads the focused field (pin, caret when asked, secure state)
  // and, when the lens applies, the selection by the chosen strategy; sends exactly one SummonRead.
  // A closed channel is not an error.
  virtual void read_at_summon(const SummonReadRequest& request, SummonReadSender reply) = 0;
  // Under "pill lock" moves the pending selection into the take's lens capture and feeds it to the
  // pill engine as typed words, then tells the pill.
  virtual void capture_selection(const Application& app) = 0;
  // The replacement text for `paragraphs` of the new formed text, in which unchanged words keep the
  // form they had in `capture`.
  virtual std::string restore_original_words(const LensRead& capture, const std::vector<std::string>& paragraphs) = 0;
};

// The program's lens.
LensOperations& lens_operations();

}  // namespace quillon
