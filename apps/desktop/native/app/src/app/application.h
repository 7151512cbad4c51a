// The application handle: what every piece of the running program reaches the shared state and the
// windows through. Worker threads keep their own copy of the shared pointer.
#pragma once

#include <memory>
#include <utility>

#include "shell/window_events.h"
#include "state/app_state.h"

namespace quillon {

class Application {
 public:
  Application(std::shared_ptr<AppState> state, platform::WindowEvents& windows)
      : state_(std::move(state)), windows_(&windows) {}

  AppState& state() const { return *state_; }
  // The windows' event sink: the desktop shell in the program, a recording double in tests.
  platform::WindowEvents& windows() const { return *windows_; }

 private:
  std::shared_ptr<AppState> state_;
  platform::WindowEvents* windows_;
};

using AppHandle = std::shared_ptr<Application>;

}  // namespace quillon
