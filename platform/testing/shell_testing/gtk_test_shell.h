// The GTK shell with a test's hands on it: what the user or the desktop would do to its windows and
// trays, and a way to run script in a page. Any thread, like the shell's own calls.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/gtk_shell.h"

namespace quillon::platform {

class GtkTestShell final : public GtkShell {
 public:
  // As GtkShell::create().
  static std::unique_ptr<GtkTestShell> create();

  // Runs `body` as the body of an async function in the window's page; `done` (main thread) gets the
  // JSON of what it returns or resolves with, or the error.
  void call_page_function(std::string_view label, std::string body, std::function<void(CommandReply)> done);
  // The same, waited for from a thread other than the main one: the reply, or an error reply when the
  // page has not answered within `bound`.
  CommandReply run_in_page(std::string_view label, std::string body,
                           std::chrono::milliseconds bound = std::chrono::seconds(10));
  // Activates the tray menu's item, as a click on it would; false when there is no such item.
  bool activate_tray_item(std::string_view tray_id, std::string_view item_id);
  // The tray's menu as its GTK widgets show it.
  std::optional<TrayMenu> tray_menu(std::string_view tray_id);
  // The PNG file the tray indicator shows.
  std::optional<std::filesystem::path> tray_icon_file(std::string_view tray_id);

 private:
  GtkTestShell() = default;
};

}  // namespace quillon::platform
