// Named events with a JSON payload sent from the native side to the webview windows. Both shells
// implement it; code that only sends events depends on this interface alone, without GTK.
#pragma once

#include <string_view>

#include "util/result.h"

namespace quillon::platform {

class WindowEvents {
 public:
  virtual ~WindowEvents() = default;
  // Sends `event` to every window labelled `label`. Callers that treat the event as not essential
  // drop the error.
  virtual Status emit_to(std::string_view label, std::string_view event, std::string_view payload_json) = 0;
  // Sends `event` to every window.
  virtual Status emit_all(std::string_view event, std::string_view payload_json) = 0;
};

}  // namespace quillon::platform
