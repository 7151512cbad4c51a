/*
 * Builds the one log line that sums up a dictation as key=value fields, and writes it. The
 * counters and the clock are read in one place and passed to the formatter as plain values, so the
 * line can be built from chosen readings. The small helpers turn optional or inconsistent values
 * into "-", 0 or a joined label, so each field is present in every line and in the same order.
 */
#include "pill_interface/dictation_report.h"

#include <cstddef>

#include "clock/stamps.h"
#include "cloud/provider_time.h"
#include "local_backend/decode_counters.h"
#include "logging/log_line.h"
#include "logging/log_text.h"
#include "preparation/prepare_engine.h"

namespace quillon {
namespace {

constexpr std::size_t kReasonChars = 72;

// Lists the characters itself because `std::isspace` depends on the locale and is undefined for
// negative `char` values, which bytes of UTF-8 text can be.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Keeps a log line one field per key: the words joined by "_", and no more than 72 characters.
std::string reason_field(const std::optional<std::string>& reason) {
  if (!reason) return "-";
  std::string joined;
  std::size_t i = 0;
  const std::string& text = *reason;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    // Only trailing white space was left, so stop before another "_" is added: " a  b " becomes
    // "a_b".
    if (i == start) break;
    if (!joined.empty()) joined.push_back('_');
    joined.append(text, start, i - start);
  }
  // Cut after 72 UTF-8 characters, never inside one.
  std::size_t chars = 0;
  for (std::size_t at = 0; at < joined.size(); ++at) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so `chars` grows only
    // at the first byte of each.
    if ((static_cast<unsigned char>(joined[at]) & 0xC0) == 0x80) continue;
    // Reached at the first byte of the 73rd character, so the cut falls on a boundary. A text of
    // exactly 72 characters is returned whole, and a cut one gets the ellipsis on top.
    if (chars == kReasonChars) return joined.substr(0, at) + "\u2026";
    ++chars;
  }
  return joined;
}

// With no engine recorded the selected one stands in; one is named plainly, and several are joined
// in the set's order, such as "mixed(a+b)".
std::string actual_engine(const DictationReport& report) {
  if (report.engines_used.empty()) return report.selected_engine;
  if (report.engines_used.size() == 1) return *report.engines_used.begin();
  std::string labels;
  for (const std::string& label : report.engines_used) {
    if (!labels.empty()) labels.push_back('+');
    labels += label;
  }
  return "mixed(" + labels + ")";
}

std::string press_to_audio(const DictationReport& report) {
  // A press time of 0 means none was recorded. A press later than the first audio also gives "-"
  // instead of a wrapped or negative number; 1000 and 1250 give 250.
  if (report.press_ms == 0 || report.press_ms > report.first_audio_ms) return "-";
  return std::to_string(report.first_audio_ms - report.press_ms);
}

std::string press_to_visible(const DictationReport& report, std::uint64_t now_ms) {
  if (report.press_ms == 0) return "-";
  // Unlike above, a clock reading behind the press gives 0 and not "-".
  return std::to_string(now_ms > report.press_ms ? now_ms - report.press_ms : 0);
}

}  // namespace

DictationReadings read_dictation_readings() {
  // The counters are loaded one by one, so a decode that ends meanwhile can show in some of the
  // values and not in others.
  const LocalDecodeCounters& counters = local_decode_counters();
  return DictationReadings{
      .fallback_count = fallback_count(),
      .spec_dispatched = counters.speculative_decodes.load(),
      .spec_reused = counters.speculative_reused.load(),
      .final_decode_ms = counters.last_final_decode_ms.load(),
      .last_provider_ms = last_provider_ms(),
      .now_ms = now_ms_stamp(),
  };
}

std::string dictation_report_line(const DictationReport& report, const DictationEnd& end,
                                  const DictationReadings& readings) {
  // A count of 5 at summon and 7 now gives 2; a count below the one at summon gives 0, since the
  // unsigned subtraction would wrap.
  const std::uint32_t fallbacks_during =
      readings.fallback_count > report.fallbacks_at_summon ? readings.fallback_count - report.fallbacks_at_summon : 0;
  const char* capture_cold = !report.capture_cold ? "-" : *report.capture_cold ? "true" : "false";
  // The report's own time wins. The shared last reading is used only when no engine was recorded;
  // an engine recorded without a time gives 0, because that reading may belong to another
  // dictation.
  const std::uint64_t provider_ms =
      report.provider_ms ? *report.provider_ms : report.engines_used.empty() ? readings.last_provider_ms : 0;
  using std::to_string;
  std::string line = "dictation: id=" + to_string(report.id);
  // Writes values unquoted, so a space inside one would look like the start of the next field;
  // `reason_field` joins its words for this reason.
  const auto field = [&line](std::string_view key, std::string_view value) {
    line.push_back(' ');
    line += key;
    line.push_back('=');
    line += value;
  };
  field("listen", to_string(report.listen));
  field("outcome", end.outcome);
  field("selected_engine", report.selected_engine);
  field("actual_engine", actual_engine(report));
  field("fallback_reason", reason_field(report.fallback_reason));
  field("fallbacks_during", to_string(fallbacks_during));
  field("capture_cold", capture_cold);
  field("press_to_audio_ms", press_to_audio(report));
  field("dictated_span_ms", to_string(report.dictated_span_ms));
  field("spec_dispatched", to_string(readings.spec_dispatched));
  field("spec_reused", to_string(readings.spec_reused));
  field("final_decode_ms", to_string(readings.final_decode_ms));
  field("provider_ms", to_string(provider_ms));
  field("insert_strategy", end.insert_strategy);
  field("insert_ms", to_string(end.insert_ms));
  field("chars", to_string(end.chars));
  field("release_to_visible_ms", to_string(end.release_to_visible_ms));
  field("press_to_visible_ms", press_to_visible(report, readings.now_ms));
  field("target", log_text(report.target));
  return line;
}

void log_dictation_report(const DictationReport& report, const DictationEnd& end) {
  // The clock is read here, so `press_to_visible_ms` runs up to this call and grows if the call is
  // made later.
  log_line(dictation_report_line(report, end, read_dictation_readings()));
}

}  // namespace quillon
