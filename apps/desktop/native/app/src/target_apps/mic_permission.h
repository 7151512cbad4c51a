// Whether the program may use the microphone. Desktops here have no permission system of their own:
// access is always granted, and a missing or unusable source shows up when capture opens it ("no input
// device"). `QUILLON_DEBUG_MIC` ("granted", "undetermined", anything else reads as denied) overrides
// the answer, so the refusals can be tried by hand.
#pragma once

#include <mutex>
#include <string_view>
#include <vector>

namespace quillon {

enum class MicPermission { Granted, Undetermined, Denied };

inline constexpr std::string_view kMicAccessOff =
    "microphone access is off \u2014 check the sound settings, then try again";
inline constexpr std::string_view kMicPromptOpen = "answer the microphone prompt to start listening";

// "granted", "undetermined" or "denied".
std::string_view mic_permission_name(MicPermission permission);

class MicAccess {
 public:
  virtual ~MicAccess() = default;
  // The current status; never blocks.
  virtual MicPermission status() = 0;
  // Asks the user and waits for the answer.
  virtual MicPermission request() = 0;
};

// This desktop's answers: granted, unless QUILLON_DEBUG_MIC says otherwise (read at every call). A
// request is answered at once with the status, "undetermined" reading as granted.
MicAccess& system_mic_access();

// A double for tests: answers what it is told and counts the questions.
class RecordingMicAccess final : public MicAccess {
 public:
  explicit RecordingMicAccess(MicPermission status = MicPermission::Granted, MicPermission answer = MicPermission::Granted)
      : status_(status), answer_(answer) {}
  MicPermission status() override {
    std::lock_guard lock(mutex_);
    ++status_calls_;
    return status_;
  }
  MicPermission request() override {
    std::lock_guard lock(mutex_);
    ++requests_;
    return answer_;
  }
  void set_status(MicPermission status) {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  int requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int status_calls() const {
    std::lock_guard lock(mutex_);
    return status_calls_;
  }

 private:
  mutable std::mutex mutex_;
  MicPermission status_;
  MicPermission answer_;
  int status_calls_ = 0;
  int requests_ = 0;
};

}  // namespace quillon
