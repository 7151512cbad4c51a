// The dictation report: one log line per pill take that reached an end with a target, beginning
// "dictation: id=". It puts the take's engine choice, fallbacks, timings from key press to visible
// text and the insertion result side by side, so a slow or failed dictation can be explained from the
// log alone.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "pill_state/pill_state.h"

namespace quillon {

// Assembled from the pill state by finalize and the commit; carried with the delivery job.
struct DictationReport {
  AttemptId id = 0;
  std::uint64_t listen = 0;  // the ListenId of the backend that served the take
  std::string selected_engine;
  std::set<std::string> engines_used;  // engines that produced words
  std::optional<std::string> fallback_reason;
  std::uint32_t fallbacks_at_summon = 0;
  std::optional<bool> capture_cold;  // the microphone stream was opened for this press
  std::uint64_t press_ms = 0;        // millisecond stamps; 0 unset
  std::uint64_t first_audio_ms = 0;
  std::uint64_t dictated_span_ms = 0;
  std::optional<std::uint64_t> provider_ms;
  std::string target;
};

// What the caller knows about the end of the take. Callers without an insertion keep the defaults.
struct DictationEnd {
  std::string_view outcome;  // "ok", "insert_failed", "no_target", "selection_changed"
  std::string_view insert_strategy = "-";  // "Ax", "Keys", "Paste" or "-"
  std::uint64_t chars = 0;
  std::uint64_t insert_ms = 0;
  std::uint64_t release_to_visible_ms = 0;
};

// The process-wide values the line reads when it is written.
struct DictationReadings {
  std::uint32_t fallback_count = 0;  // cloud fallbacks since launch
  std::uint64_t spec_dispatched = 0;
  std::uint64_t spec_reused = 0;
  std::uint64_t final_decode_ms = 0;
  std::uint64_t last_provider_ms = 0;
  std::uint64_t now_ms = 0;  // the current millisecond stamp
};

// The program's readings now. Lock-free: each is one atomic word.
DictationReadings read_dictation_readings();

// The line, without its line feed.
std::string dictation_report_line(const DictationReport& report, const DictationEnd& end,
                                  const DictationReadings& readings);

// Writes the line with the program's readings to the log.
void log_dictation_report(const DictationReport& report, const DictationEnd& end);

}  // namespace quillon
