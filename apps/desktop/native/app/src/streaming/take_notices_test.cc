/*
 * Drives one sink through four notices on a headless shell, then compares the log lines, the
 * window events and the pill messages separately. The counts are process-wide, so expectations are
 * built from values read beforehand, not from fixed numbers. The listening flag goes off before
 * the fourth notice and on again for a fifth, which tells pill delivery apart from window
 * delivery.
 */
#include "streaming/take_notices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "preparation/prepare_engine.h"
#include "shell_testing/headless_test_shell.h"
#include "app_base_testing/app_fixture.h"

namespace quillon {
namespace {

TEST(TakeNotices, EachKindCountsItselfAndOnlyALocalCoverRaisesTheFallbackCount) {
  test::AppFixture base;
  platform::HeadlessTestShell shell;
  for (const char* label : {"main", "pill"}) {
    platform::WindowSpec spec;
    spec.label = label;
    spec.visible = false;
    ASSERT_TRUE(shell.create_window(spec).ok());
  }
  Application app(base.state, shell);
  std::vector<std::string> lines;
  // The callback takes the place of log_line. It must copy the view, which points into a string
  // that is gone once the report returns.
  const TakeNoticeSink sink = make_take_notice_sink(app, [&](std::string_view line) { lines.emplace_back(line); });
  base.state->pill_listening->store(true);

  const std::uint32_t unavailable = take_fallback_count(FallbackKind::CloudUnavailable);
  const std::uint32_t covered = take_fallback_count(FallbackKind::LocalCovered);
  const std::uint32_t failed = take_fallback_count(FallbackKind::BothFailed);
  const std::uint32_t fallbacks = fallback_count();
  // Two cloud_unavailable notices are sent with a local cover between them. From a starting count
  // of 0 they are still numbered 1 and 2, because the cover has its own count.
  const std::string n1 = std::to_string(unavailable + 1), n2 = std::to_string(unavailable + 2);

  sink(FallbackKind::CloudUnavailable, kNoticeCloudUnavailable);
  sink(FallbackKind::LocalCovered, kNoticeUsedLocal);
  sink(FallbackKind::CloudUnavailable, kNoticeCloudMissedStart);
  base.state->pill_listening->store(false);
  sink(FallbackKind::BothFailed, kNoticeRecognitionFailed);

  // Four notices were sent, but one was a local cover, so the total rises by exactly one.
  EXPECT_EQ(fallback_count(), fallbacks + 1);
  const std::string c = std::to_string(fallbacks + 1);
  // The first line carries the old total because it was logged before the cover. From a total of
  // 0, the four lines read 0, 1, 1, 1.
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{
          "cloud_fallback: kind=cloud_unavailable cloud stream unavailable \u2014 finishing locally (kind_count=" + n1 +
              " covered_count=" + std::to_string(fallbacks) + ")",
          "cloud_fallback: kind=local_covered used local recognition (kind_count=" + std::to_string(covered + 1) +
              " covered_count=" + c + ")",
          "cloud_fallback: kind=cloud_unavailable cloud missed the start of the take \u2014 finishing locally "
          "(kind_count=" +
              n2 + " covered_count=" + c + ")",
          "cloud_fallback: kind=both_failed recognition failed \u2014 nothing landed (kind_count=" +
              std::to_string(failed + 1) + " covered_count=" + c + ")"}));
  std::vector<std::string> shown;
  for (const auto& sent : shell.sent_named("cloud_fallback")) shown.push_back(sent.payload_json);
  // Three payloads for four notices: the failure is here although the pill was not listening, and
  // each notice is recorded once although two windows exist.
  EXPECT_EQ(
      shown,
      (std::vector<std::string>{
          "\"cloud stream unavailable \u2014 finishing locally (" + n1 + "\u00d7 since launch)\"",
          "\"cloud missed the start of the take \u2014 finishing locally (" + n2 + "\u00d7 since launch)\"",
          "\"recognition failed \u2014 nothing landed (" + std::to_string(failed + 1) + "\u00d7 since launch)\""}))
      << "a local cover shows nothing";
  std::vector<std::string> pill;
  for (const auto& sent : shell.sent_named("pill")) pill.push_back(sent.payload_json);
  // The pill's text carries no count, and the dash is expected as itself, not as a JSON escape.
  EXPECT_EQ(pill, (std::vector<std::string>{
                      R"({"kind":"hint","message":"cloud stream unavailable — finishing locally"})",
                      R"({"kind":"hint","message":"cloud missed the start of the take — finishing locally"})"}))
      << "the pill hears only while a pill take listens";

  // With the flag on again the same failure does reach the pill, now as "error"; back() picks this
  // newest message.
  base.state->pill_listening->store(true);
  sink(FallbackKind::BothFailed, kNoticeRecognitionFailed);
  EXPECT_EQ(shell.sent_named("pill").back().payload_json,
            R"({"kind":"error","message":"recognition failed — nothing landed"})");
}

}  // namespace
}  // namespace quillon
