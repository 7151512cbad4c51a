// Which application the user is working in: the window that has the keyboard, the process behind it
// and the class its windows carry (the class stands for the application's identifier everywhere a
// desktop would use a bundle or desktop-file id).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillon::target {

struct TargetApp {
  std::int32_t pid = 0;    // 0 when the window names no process
  std::string app_class;   // the class part of WM_CLASS, exactly as the window sets it; may be empty
  // The name a user knows the application by: its desktop entry's name when one matches the class,
  // else the class.
  std::string name;
  // The window's own title (`_NET_WM_NAME`, else the class).
  std::string title;
  std::uint64_t window = 0;  // the top-level window that has the focus
  friend bool operator==(const TargetApp&, const TargetApp&) = default;
};

class FrontAppSource {
 public:
  virtual ~FrontAppSource() = default;
  // The application whose window is active (the window manager's active window, or the keyboard
  // focus where no window manager says); none when no window of an application has it. Cheap enough
  // for any thread; never blocks on another application.
  virtual std::optional<TargetApp> front_app() = 0;
};

}  // namespace quillon::target
