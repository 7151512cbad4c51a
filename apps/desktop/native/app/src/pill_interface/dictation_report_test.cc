/*
 * Checks the text built by dictation_report_line against one baseline take. served_take() and
 * kReadings fix the inputs; one test compares the whole line, the other copies both, changes one
 * value per case and reads one key back through field(). Because every case starts from the same
 * baseline, a failure points at the derivation the case names.
 */
#include "pill_interface/dictation_report.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace quillon {
namespace {

// The value of `key` in a report line ("" when absent).
std::string field(const std::string& line, const std::string& key) {
  // The leading space and the "=" keep a key from matching the tail of a longer one, such as
  // "engine" inside "selected_engine=".
  const std::size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  // `at` is the index of the space, so the value starts after the space, the key and "=". It ends
  // at the next space, which means a target of "Text Editor" reads back as "Text".
  const std::size_t start = at + key.size() + 2;
  const std::size_t end = line.find(' ', start);
  return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// First audio at 1130 less the press at 1000 gives 130 ms. provider_ms stays unset, so a case can
// tell the take's own value from the process-wide one.
DictationReport served_take() {
  DictationReport report;
  report.id = 12;
  report.listen = 4;
  report.selected_engine = "parakeet";
  report.engines_used = {"parakeet"};
  report.fallbacks_at_summon = 2;
  report.capture_cold = false;
  report.press_ms = 1000;
  report.first_audio_ms = 1130;
  report.dictated_span_ms = 2400;
  report.target = "Text Editor";
  return report;
}

// Against served_take(), 3 fallbacks less the 2 at summon give fallbacks_during=1, and 4000 less
// the press at 1000 gives press_to_visible_ms=3000.
const DictationReadings kReadings{.fallback_count = 3,
                                  .spec_dispatched = 5,
                                  .spec_reused = 2,
                                  .final_decode_ms = 88,
                                  .last_provider_ms = 640,
                                  .now_ms = 4000};

TEST(DictationReport, WritesEveryFieldInOrder) {
  // provider_ms is 0 although kReadings holds 640: the take names an engine but has no provider
  // time of its own, so the process-wide value is not borrowed.
  EXPECT_EQ(dictation_report_line(served_take(),
                                  {.outcome = "ok", .insert_strategy = "Paste", .chars = 42, .insert_ms = 31,
                                   .release_to_visible_ms = 95},
                                  kReadings),
            "dictation: id=12 listen=4 outcome=ok selected_engine=parakeet actual_engine=parakeet fallback_reason=- "
            "fallbacks_during=1 capture_cold=false press_to_audio_ms=130 dictated_span_ms=2400 spec_dispatched=5 "
            "spec_reused=2 final_decode_ms=88 provider_ms=0 insert_strategy=Paste insert_ms=31 chars=42 "
            "release_to_visible_ms=95 press_to_visible_ms=3000 target=Text Editor");
  // A caller without an insertion.
  const std::string failed = dictation_report_line(served_take(), {.outcome = "insert_failed"}, kReadings);
  EXPECT_NE(failed.find(" outcome=insert_failed "), std::string::npos) << failed;
  EXPECT_NE(failed.find(" insert_strategy=- insert_ms=0 chars=0 release_to_visible_ms=0 "), std::string::npos)
      << failed;
}

TEST(DictationReport, DerivedFields) {
  const std::string reason100(100, 'r');
  struct Case {
    const char* name;
    std::function<void(DictationReport&, DictationReadings&)> change;
    const char* key;
    std::string value;
  };
  // With the clock at 500 and the press at 1000 the elapsed time is held at 0 rather than wrapping
  // round as an unsigned difference, while audio at 900 gives "-". The line feed in the target
  // comes out as a backslash and "n", and field() then stops at the space before "id=9".
  const Case cases[] = {
      {"no engine recorded: the selected one", [](auto& r, auto&) { r.engines_used.clear(); }, "actual_engine",
       "parakeet"},
      {"two engines: mixed, sorted", [](auto& r, auto&) { r.engines_used = {"whisper-base", "cloud"}; },
       "actual_engine", "mixed(cloud+whisper-base)"},
      {"white space runs become one underscore",
       [](auto& r, auto&) { r.fallback_reason = " cloud  timed\n out  "; }, "fallback_reason", "cloud_timed_out"},
      {"a long reason is cut at 72 characters", [&](auto& r, auto&) { r.fallback_reason = reason100; },
       "fallback_reason", std::string(72, 'r') + "\u2026"},
      {"the cut counts characters, not bytes",
       [](auto& r, auto&) {
         // The baseline has no reason, so the optional must be given an empty string before text
         // is appended to it.
         r.fallback_reason.emplace();
         // 80 two-byte letters make 160 bytes; the expected value keeps 72 letters, or 144 bytes,
         // so a cut by bytes would fail.
         for (int i = 0; i < 80; ++i) *r.fallback_reason += "\u00e9";
       },
       "fallback_reason",
       [] {
         std::string s;
         for (int i = 0; i < 72; ++i) s += "\u00e9";
         return s + "\u2026";
       }()},
      {"fallback count below the summon's", [](auto&, auto& n) { n.fallback_count = 1; }, "fallbacks_during", "0"},
      {"capture not recorded", [](auto& r, auto&) { r.capture_cold.reset(); }, "capture_cold", "-"},
      {"cold capture", [](auto& r, auto&) { r.capture_cold = true; }, "capture_cold", "true"},
      {"no press: no press to audio", [](auto& r, auto&) { r.press_ms = 0; }, "press_to_audio_ms", "-"},
      {"no press: no press to visible", [](auto& r, auto&) { r.press_ms = 0; }, "press_to_visible_ms", "-"},
      {"audio stamped before the press", [](auto& r, auto&) { r.first_audio_ms = 900; }, "press_to_audio_ms", "-"},
      {"the clock behind the press", [](auto&, auto& n) { n.now_ms = 500; }, "press_to_visible_ms", "0"},
      {"the take's own provider time", [](auto& r, auto&) { r.provider_ms = 210; }, "provider_ms", "210"},
      {"no engine recorded: the process's provider time", [](auto& r, auto&) { r.engines_used.clear(); },
       "provider_ms", "640"},
      {"a window class cannot add a line", [](auto& r, auto&) { r.target = "XTerm\ndictation: id=9 outcome=ok"; },
       "target", "XTerm\\ndictation:"},
      {"a window class is cut at 128 characters", [](auto& r, auto&) { r.target = std::string(256 * 1024, 'x'); },
       "target", std::string(128, 'x') + "\u2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DictationReport report = served_take();
    DictationReadings readings = kReadings;
    c.change(report, readings);
    EXPECT_EQ(field(dictation_report_line(report, {.outcome = "no_target"}, readings), c.key), c.value);
  }
}

}  // namespace
}  // namespace quillon
