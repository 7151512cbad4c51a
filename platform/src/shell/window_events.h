// Named events with a JSON payload sent from the native side to the webview windows. The desktop
// shell implements it; tests use RecordingWindowEvents.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::platform {

class WindowEvents {
 public:
  virtual ~WindowEvents() = default;
  // Sends `event` to every window labelled `label`. Errors are texts; callers that treat the event as
  // not essential drop them.
  virtual std::optional<std::string> emit_to(std::string_view label, std::string_view event,
                                             std::string_view payload_json) = 0;
  // Sends `event` to every window.
  virtual std::optional<std::string> emit_all(std::string_view event, std::string_view payload_json) = 0;
};

// Keeps every event it is given, in order; thread-safe.
class RecordingWindowEvents : public WindowEvents {
 public:
  struct Sent {
    std::string label;  // "" for an event sent to every window
    std::string event;
    std::string payload_json;
  };

  std::optional<std::string> emit_to(std::string_view label, std::string_view event,
                                     std::string_view payload_json) override {
    std::lock_guard lock(mutex_);
    sent_.push_back({std::string(label), std::string(event), std::string(payload_json)});
    return std::nullopt;
  }
  std::optional<std::string> emit_all(std::string_view event, std::string_view payload_json) override {
    return emit_to("", event, payload_json);
  }

  std::vector<Sent> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  // The events named `event`, in order.
  std::vector<Sent> sent_named(std::string_view event) const {
    std::lock_guard lock(mutex_);
    std::vector<Sent> out;
    for (const Sent& s : sent_)
      if (s.event == event) out.push_back(s);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    sent_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Sent> sent_;
};

}  // namespace quillon::platform
