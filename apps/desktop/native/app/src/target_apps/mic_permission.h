// Whether the program may use the microphone: the one place the permission is read, the one place it
// is asked for, and the process-wide mark of an open prompt.
//
// Desktops here keep no per-application microphone permission, so the program's access has no
// permission system behind it and reads "granted"; a missing or unusable source is capture's to report
// when it opens one ("no input device"), never a permission to grant. `QUILLON_DEBUG_MIC` (the process
// environment, read at every query, compared byte for byte) overrides the status so that every path
// can be tried by hand: "granted", "denied", or "undetermined" until a simulated prompt has been
// answered, "granted" from then on; any other value is ignored.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "concurrency/channel.h"

namespace quillon {

enum class MicPermission { Granted, Undetermined, Denied };

inline constexpr std::string_view kMicAccessOff =
    "microphone access is off \u2014 check the sound settings, then try again";
inline constexpr std::string_view kMicPromptOpen = "answer the microphone prompt to start listening";

// "granted", "undetermined" or "denied".
std::string_view mic_permission_name(MicPermission permission);

// The override that `value` (the variable's text, if set) asks for; nullopt: none.
std::optional<MicPermission> mic_override_of(const std::optional<std::string>& value);

// A permission system's status number: 3 granted, 0 undetermined, anything else (restricted, denied)
// denied.
MicPermission mic_permission_of_status(int status);

class MicAccess {
 public:
  virtual ~MicAccess() = default;
  // The current status; never blocks, never prompts; any thread.
  virtual MicPermission status() = 0;
  // Asks the user when the status is undetermined and waits for the answer, however long it takes.
  // Never on the main thread.
  virtual MicPermission request() = 0;
};

// A desktop's per-application microphone permission.
class MicPermissionSystem {
 public:
  virtual ~MicPermissionSystem() = default;
  // The status number (see mic_permission_of_status).
  virtual int authorization_status() = 0;
  // Shows the prompt and returns; the answer is sent once on `answer` from wherever the system
  // answers. Dropping `answer` without sending closes the prompt unanswered.
  virtual void request_access(Sender<bool> answer) = 0;
};

// Microphone access over a permission system (null: the desktop has none, and access is granted),
// with the debug override on top. The override's simulated prompt is remembered by this object.
class SystemMicAccess final : public MicAccess {
 public:
  explicit SystemMicAccess(MicPermissionSystem* system = nullptr) : system_(system) {}
  MicPermission status() override;
  MicPermission request() override;
  // The override in force now, if any.
  std::optional<MicPermission> debug_status() const;

 private:
  MicPermissionSystem* system_;
  std::atomic<bool> debug_prompt_answered_{false};
};

// The program's access: this desktop has no permission system.
MicAccess& system_mic_access();

// The one open prompt of the process. `claim_mic_prompt` is true for the caller that may open it (the
// mark was clear and is now set); that caller releases it as soon as the answer is known.
bool claim_mic_prompt();
void release_mic_prompt();
bool mic_prompt_in_flight();

// The front end's request: asks when no prompt is open, else answers the current status at once.
// Does not start listening.
MicPermission request_mic_access(MicAccess& mic);

// A double for tests: answers what it is told and counts the questions.
class RecordingMicAccess final : public MicAccess {
 public:
  explicit RecordingMicAccess(MicPermission status = MicPermission::Granted,
                              MicPermission answer = MicPermission::Granted)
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
