/*
 * Turns one fallback notice into a log line, then an event to the windows, then a pill message,
 * stopping early when a stage does not apply. The counts sit in one process-wide array of atomics,
 * so takes on different threads can report without a lock here. The sink is a closure that binds
 * the application and the log to the reporting function.
 */
#include "streaming/take_notices.h"

#include <array>
#include <atomic>
#include <string>
#include <utility>

#include "logging/log_line.h"
#include "preparation/prepare_engine.h"
#include "records/json_writer.h"

namespace quillon {
namespace {

std::array<std::atomic<std::uint32_t>, kFallbackKinds> kind_counts{};

}  // namespace

std::string_view fallback_kind_label(FallbackKind kind) {
  // Indexed by the enum's value, so the order must follow FallbackKind: value 4 reads
  // "capture_degraded".
  static constexpr std::array<std::string_view, kFallbackKinds> kLabels = {
      "cloud_unavailable", "local_promoted", "cloud_budget_miss", "both_failed", "capture_degraded", "local_covered"};
  return kLabels[static_cast<std::size_t>(kind)];
}

std::uint32_t take_fallback_count(FallbackKind kind) { return kind_counts[static_cast<std::size_t>(kind)].load(); }

void report_take_fallback(const Application& app, FallbackKind kind, std::string_view text,
                          const std::function<void(std::string_view)>& log) {
  // fetch_add returns the old value, so a kind's first notice gets 0 + 1 = 1 and concurrent
  // notices never share a number.
  const std::uint32_t n = kind_counts[static_cast<std::size_t>(kind)].fetch_add(1) + 1;
  // A local cover raises this total before it is logged; other kinds only read it.
  const std::uint32_t covered = kind == FallbackKind::LocalCovered ? count_cloud_fallback() : fallback_count();
  const std::string line = "cloud_fallback: kind=" + std::string(fallback_kind_label(kind)) + " " + std::string(text) +
                           " (kind_count=" + std::to_string(n) + " covered_count=" + std::to_string(covered) + ")";
  if (log)
    log(line);
  else
    log_line(line);
  if (kind == FallbackKind::LocalCovered) return;

  const std::string shown = std::string(text) + " (" + std::to_string(n) + "\u00d7 since launch)";
  (void)app.windows().emit_all("cloud_fallback", json_text(shown));
  if (!app.state().pill_listening->load()) return;
  JsonWriter pill;
  pill.begin_object()
      .key("kind")
      .string_value(kind == FallbackKind::BothFailed ? "error" : "hint")
      .key("message")
      .string_value(text)
      .end_object();
  (void)app.windows().emit_to("pill", "pill", pill.take());
}

TakeNoticeSink make_take_notice_sink(const Application& app, std::function<void(std::string_view)> log) {
  // `app` is held by reference, while `log` is moved in and owned by the sink.
  return [&app, log = std::move(log)](FallbackKind kind, std::string_view text) {
    report_take_fallback(app, kind, text, log);
  };
}

}  // namespace quillon
