// The front application on an X11 display: the window manager's active window (`_NET_ACTIVE_WINDOW`),
// or the keyboard focus where no manager publishes one, its process (`_NET_WM_PID`), class
// (`WM_CLASS`) and title, and the name its desktop entry gives it. Its own display connection;
// thread-safe.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "target/front_app.h"
#include "util/result.h"

namespace quillon::target {

class X11FrontApp final : public FrontAppSource {
 public:
  // Connects to `display` (empty: $DISPLAY).
  static Result<std::unique_ptr<X11FrontApp>> open(const std::string& display = "");
  ~X11FrontApp() override;

  std::optional<TargetApp> front_app() override;

  // The name of the desktop entry whose StartupWMClass is `app_class` (or whose file is named after
  // it, ignoring case); none when no entry matches. Remembered per class.
  std::optional<std::string> desktop_entry_name(const std::string& app_class);

 private:
  struct Connection;
  explicit X11FrontApp(std::unique_ptr<Connection> connection);

  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;  // under mutex_
  std::mutex names_mutex_;
  std::map<std::string, std::optional<std::string>> names_;  // under names_mutex_
};

}  // namespace quillon::target
