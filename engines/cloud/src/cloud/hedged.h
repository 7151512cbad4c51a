// What the hedged cloud engine is built with besides its two engines, and the names it records: it
// sends each utterance to the cloud batch engine with a local decode beside it, keeps the local words
// when the cloud fails or is late, and stops asking the cloud for a while after repeated failures (its
// circuit breaker).
#pragma once

#include <functional>
#include <string_view>

namespace quillon {

// Tells the user that an utterance was decoded locally instead of in the cloud. Called from decode
// threads.
using CloudNoticeSink = std::function<void(std::string_view reason)>;

// The sink's text while the breaker is open.
inline constexpr std::string_view kCircuitOpenNotice = "cloud circuit open — local engine";
// The reason a notice records while the breaker is open.
inline constexpr std::string_view kCircuitOpenReason = "cloud circuit open";

// The engine labels a `FallbackNotice` names.
inline constexpr std::string_view kCloudEngineLabel = "scribe-cloud";
inline constexpr std::string_view kLocalHedgeLabel = "parakeet";

}  // namespace quillon
