// A WindowEvents that keeps every event it is given, in order, for tests of code that sends events.
// Header-only and free of GTK: tests of libraries without the desktop shell use it.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/window_events.h"

namespace quillon::platform {

// Thread-safe; never fails.
class RecordingWindowEvents : public WindowEvents {
 public:
  struct Sent {
    std::string label;  // "" for an event sent to every window
    std::string event;
    std::string payload_json;
  };

  Status emit_to(std::string_view label, std::string_view event, std::string_view payload_json) override {
    std::lock_guard lock(mutex_);
    sent_.push_back({std::string(label), std::string(event), std::string(payload_json)});
    return ok_status();
  }
  Status emit_all(std::string_view event, std::string_view payload_json) override {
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
