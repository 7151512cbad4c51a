// The cloud engine's live side as the streaming take uses it: the realtime opener that connects the
// socket and waits for the service to confirm the session, the realtime stream over it, the pump that
// runs a stream on a thread of its own, and the arbiter that drives the cloud stream and the local
// shadow together and picks the final words. This build has no realtime client: its opener answers
// `kRealtimeUnavailable`, so every streaming take finishes on the local shadow.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/routes.h"
#include "concurrency/channel.h"
#include "stt/speech_engine.h"
#include "stt/streaming_session.h"
#include "util/result.h"

namespace quillon {

inline constexpr std::string_view kRealtimeUnavailable =
    "cloud realtime: live streaming is not available in this build";

// The engine labels of a streaming take: the cloud stream and the local shadow.
inline constexpr std::string_view kRealtimeStreamLabel = "scribe-realtime";
inline constexpr std::string_view kShadowStreamLabel = "parakeet";

inline constexpr std::chrono::milliseconds kSessionStartTimeout{5'000};
inline constexpr std::chrono::milliseconds kRealtimeStreamDuration{5'000};

// What a realtime socket is opened with. The route carries a credential: nothing logs it.
struct RealtimeRequest {
  std::vector<std::string> key_terms;
  std::string request_id;
  std::optional<std::string> token;
  RealtimeRoute route;
  std::optional<std::string> model;  // none: the service's default
};

// A connected socket, with any events that arrived before it was handed on. Dropping it closes it.
class RealtimeConnection {
 public:
  virtual ~RealtimeConnection() = default;
};

struct RealtimeStreamSettings {
  std::uint64_t base_ms = 0;  // the stream's word times count from here
  std::chrono::milliseconds finish_budget{400};
  std::chrono::milliseconds duration = kRealtimeStreamDuration;
  bool text_only = false;
};

// A live session over a confirmed connection. Dropping it closes the socket.
class RealtimeStream : public StreamingSession {};

class RealtimeOpener {
 public:
  virtual ~RealtimeOpener() = default;
  // Connects the socket; errors begin "cloud realtime: ".
  virtual Result<std::unique_ptr<RealtimeConnection>> open() = 0;
  // Waits up to `timeout` for the service's confirmation: "cloud realtime: no session_started within
  // {} ms — audio not sent" or "cloud realtime: socket closed before session_started" otherwise.
  virtual Result<std::unique_ptr<RealtimeConnection>> await_session_started(
      std::unique_ptr<RealtimeConnection> connection, std::chrono::milliseconds timeout) = 0;
  // The stream over a confirmed connection; it keeps this opener to reopen after a gap.
  virtual std::unique_ptr<RealtimeStream> make_stream(std::unique_ptr<RealtimeConnection> connection,
                                                      RealtimeStreamSettings settings) = 0;
};

// A session whose pushes queue the samples for its own thread ("ql-cloud-pump") and answer the updates
// gathered so far; a full queue drops the chunk instead of blocking. Dropping a pump never blocks.
class CloudPump : public StreamingSession {};

// A finish result: the final words of a stream, or its error text.
using FinishResult = Result<std::vector<SttWord>>;

// A finisher still running when a deadline passed: its engine label and where its result will arrive.
struct FinishWaiter {
  std::string label;
  Receiver<FinishResult> result;
};

struct ArbiterSettings {
  std::chrono::milliseconds soft_budget{650};
  std::string primary_label = std::string(kRealtimeStreamLabel);
  std::string fallback_label = std::string(kShadowStreamLabel);
  // Consecutive failed primary pushes before the fallback takes over for the rest of the take.
  std::uint32_t promotion_threshold = 2;
};

struct ArbiterOutcome {
  FinishResult result = std::vector<SttWord>{};
  std::string winner;  // a stream's label, or "arbiter-stable" for the stable words already merged
  std::uint64_t stable = 0;
  bool promoted = false;
  bool budget_exceeded = false;
  std::vector<FinishWaiter> running;
};

// Drives a primary and a fallback session together.
class Arbiter {
 public:
  virtual ~Arbiter() = default;
  // Pushes the samples into both sessions; the merged updates, or an error text.
  virtual Result<std::vector<StreamUpdate>> ingest(std::span<const float> samples) = 0;
  // The latest the finish may wait for either stream.
  virtual void set_hard_deadline(std::chrono::milliseconds deadline) = 0;
  // Finishes both sessions on threads of their own ("ql-arbiter-finish", "ql-arbiter-finish-fallback")
  // between the soft budget and the hard deadline.
  virtual ArbiterOutcome finish() && = 0;
};

// How a take reaches the cloud engine's live side.
struct RealtimeServices {
  std::function<std::shared_ptr<RealtimeOpener>(RealtimeRequest request)> make_opener;
  std::function<std::unique_ptr<CloudPump>(std::unique_ptr<StreamingSession> stream)> spawn_pump;
  std::function<std::unique_ptr<Arbiter>(ArbiterSettings settings, std::unique_ptr<StreamingSession> primary,
                                         std::unique_ptr<StreamingSession> fallback)>
      make_arbiter;
};

// This build's: an opener that answers `kRealtimeUnavailable`, and no pump or arbiter.
const RealtimeServices& program_realtime_services();

}  // namespace quillon
