/*
 * Works out microphone access from the debug override first, then the permission system, and
 * answers granted when there is neither. A request follows the same order but can block on a
 * channel until the prompt is answered. The process-wide flag is claimed around that wait by
 * request_mic_access; SystemMicAccess does not check it itself.
 */
#include "target_apps/mic_permission.h"

#include <atomic>
#include <string>
#include <utility>

#include "config/environment.h"

namespace quillon {
namespace {

std::atomic<bool> prompt_in_flight{false};

}  // namespace

std::string_view mic_permission_name(MicPermission permission) {
  switch (permission) {
    case MicPermission::Granted: return "granted";
    case MicPermission::Undetermined: return "undetermined";
    case MicPermission::Denied: return "denied";
  }
  // Reached only by a value outside the enum, which reads as no access.
  return "denied";
}

std::optional<MicPermission> mic_override_of(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  if (*value == "granted") return MicPermission::Granted;
  if (*value == "denied") return MicPermission::Denied;
  if (*value == "undetermined") return MicPermission::Undetermined;
  return std::nullopt;
}

MicPermission mic_permission_of_status(int status) {
  if (status == 3) return MicPermission::Granted;
  if (status == 0) return MicPermission::Undetermined;
  return MicPermission::Denied;
}

std::optional<MicPermission> SystemMicAccess::debug_status() const {
  const std::optional<MicPermission> forced = mic_override_of(env_text("QUILLON_DEBUG_MIC"));
  // Only "undetermined" changes after the simulated prompt; a forced "denied" stays denied.
  if (forced == MicPermission::Undetermined && debug_prompt_answered_.load()) return MicPermission::Granted;
  return forced;
}

MicPermission SystemMicAccess::status() {
  if (const std::optional<MicPermission> forced = debug_status()) return *forced;
  if (system_ == nullptr) return MicPermission::Granted;
  return mic_permission_of_status(system_->authorization_status());
}

MicPermission SystemMicAccess::request() {
  // Under an override the real system is never asked, and the simulated prompt counts as answered
  // at once.
  if (debug_status()) {
    debug_prompt_answered_.store(true);
    return status();
  }
  if (status() != MicPermission::Undetermined) return status();
  if (system_ == nullptr) return MicPermission::Granted;
  auto [sender, receiver] = make_channel<bool>();
  // The sender is moved away, so no copy left here can keep the channel open if the system drops
  // it unanswered.
  system_->request_access(std::move(sender));
  const std::optional<bool> answer = receiver.recv();
  // No answer is not a refusal: the status is read afresh.
  if (!answer) return status();
  return *answer ? MicPermission::Granted : MicPermission::Denied;
}

bool claim_mic_prompt() { return !prompt_in_flight.exchange(true); }

void release_mic_prompt() { prompt_in_flight.store(false, std::memory_order_release); }

bool mic_prompt_in_flight() { return prompt_in_flight.load(); }

MicPermission request_mic_access(MicAccess& mic) {
  // The caller that finds the flag set does not wait, so it may get "undetermined".
  if (!claim_mic_prompt()) return mic.status();
  const MicPermission answer = mic.request();
  release_mic_prompt();
  return answer;
}

}  // namespace quillon
