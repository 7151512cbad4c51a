// How a streaming take tells the user and the log that local recognition stepped in or that audio was
// lost. Each kind has its own process-wide count, shown to the user as "(n× since launch)"; only a
// local cover raises the cloud-fallback count the pill reads, and it shows nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "app/application.h"

namespace quillon {

enum class FallbackKind : std::uint8_t {
  CloudUnavailable = 0,  // the cloud stream, or its final result, was not used
  LocalPromoted = 1,     // the arbiter had promoted the local stream during the take
  CloudBudgetMiss = 2,   // the cloud final missed the finish budget
  BothFailed = 3,        // nothing could be recognised
  CaptureDegraded = 4,   // microphone audio was dropped
  LocalCovered = 5,      // a finish landed the shadow's words with nothing else to report
};
inline constexpr std::size_t kFallbackKinds = 6;

std::string_view fallback_kind_label(FallbackKind kind);

inline constexpr std::string_view kNoticeCloudUnavailable = "cloud stream unavailable \u2014 finishing locally";
inline constexpr std::string_view kNoticeCloudMissedStart =
    "cloud missed the start of the take \u2014 finishing locally";
inline constexpr std::string_view kNoticeReleasedBeforeOpen =
    "released before the cloud stream opened \u2014 finishing locally";
inline constexpr std::string_view kNoticeCloudFinalPrefix = "cloud final unavailable \u2014 used ";
inline constexpr std::string_view kNoticeRecognitionFailed = "recognition failed \u2014 nothing landed";
inline constexpr std::string_view kNoticeCaptureDegraded =
    "microphone audio dropped \u2014 transcript may be incomplete";
inline constexpr std::string_view kNoticeUsedLocal = "used local recognition";

// Called on the take's own thread.
using TakeNoticeSink = std::function<void(FallbackKind kind, std::string_view text)>;

// Notices of `kind` since launch.
std::uint32_t take_fallback_count(FallbackKind kind);

// report_take_fallback: counts the notice, logs "cloud_fallback: kind={label} {text} (kind_count={n}
// covered_count={c})", and except for a local cover sends `cloud_fallback` "{text} ({n}× since launch)"
// to every window and, while a pill take listens, the text to the pill ("error" for nothing
// recognised, else "hint"). Takes no application lock. `log` none: log_line.
void report_take_fallback(const Application& app, FallbackKind kind, std::string_view text,
                          const std::function<void(std::string_view)>& log = {});

// A take's sink over report_take_fallback. The application must outlive the take.
TakeNoticeSink make_take_notice_sink(const Application& app, std::function<void(std::string_view)> log = {});

}  // namespace quillon
