// The main window reopens with the size and place it had: its inner size and outer position, in
// physical pixels, kept in the settings row "win_state" as the JSON array [width,height,x,y]. Saved when
// the window loses focus or is asked to close, applied once at start-up; every failure is silent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/application.h"
#include "shell/shell.h"

namespace quillon {

inline constexpr std::string_view kWindowGeometryKey = "win_state";

struct WindowGeometry {
  platform::PhysicalSize size;
  platform::PhysicalPosition position;
  bool operator==(const WindowGeometry&) const = default;
};

// "[w,h,x,y]": compact, plain decimal digits, "-" before a negative coordinate.
std::string format_window_geometry(platform::PhysicalSize size, platform::PhysicalPosition position);

// The text to store for what window "main" reported; nullopt when either query failed or a side of
// the size is 0.
std::optional<std::string> geometry_to_save(const std::optional<platform::PhysicalSize>& size,
                                            const std::optional<platform::PhysicalPosition>& position);

// A JSON array of exactly four integers (u32, u32, i32, i32), JSON white space allowed around every
// token; nullopt for anything else (fractions, exponents, out-of-range numbers, other values, trailing
// text).
std::optional<WindowGeometry> parse_window_geometry(std::string_view text);

// Stores the geometry of window "main" when it exists, its size and position can be read and neither
// side of the size is 0.
void save_main_window_geometry(const Application& app, platform::Shell& shell);

// Applies the stored geometry to window "main": the size, then the position (even when the size
// failed).
void restore_main_window_geometry(const Application& app, platform::Shell& shell);

// The handler of window "main": a close request clears the main-window-shown flag and saves, losing
// the focus saves, every other event does nothing.
void on_main_window_event(const AppHandle& app, platform::Shell& shell, platform::WindowEventKind kind);

}  // namespace quillon
