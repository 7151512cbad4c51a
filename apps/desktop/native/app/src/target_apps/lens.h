// The lens: dictating over a selection in another application replaces it, and words the user did not
// change keep the form they had there. The summon reads the selection on `ql-summon-ax`; a tap release
// applies it to the take; the send rebuilds the replacement. Callers go through `lens_operations()`;
// tests hand theirs a RecordingLens.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/application.h"
#include "pill_interface/dictation_report.h"
#include "pill_interface/summon_read.h"
#include "records/format_profile_json.h"

namespace quillon {

// What the write of a lens take owns: everything it needs to replace the selection and report.
struct LensWriteJob {
  AttemptId attempt = 0;
  DictationReport report;
  std::string replacement;
  // The selection the field must still hold; none when it was not read through accessibility, or
  // when the user sent again after being told the selection changed.
  std::optional<std::string> expected_selection;
  std::optional<FrontApp> front_app;
  std::optional<FieldPin> field_pin;
  StringMap app_overrides;  // a copy of `insert_app_overrides`
  std::optional<PillInstant> commit_start;
  bool archive_failed = true;  // an older take's failed write may go to the captures session
};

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
  // The body of the write worker the commit starts: replaces the selection in the target (refusing a
  // selection that is no longer the expected one), writes the take's report line and tells the pill,
  // which closes its panel at once on success and 5 s after an error it shows.
  virtual void lens_write(const Application& app, LensWriteJob job) = 0;
};

// The program's lens.
LensOperations& lens_operations();

}  // namespace quillon
