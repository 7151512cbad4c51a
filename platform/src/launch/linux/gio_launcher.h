// The launcher of a Linux desktop: GLib's asynchronous spawn (no shell, no search path, the child
// reaped by GLib), GIO's default handler of a URI (the desktop entries and mimeapps.list of the XDG
// folders), and org.freedesktop.FileManager1.ShowItems over the session bus.
#pragma once

#include <chrono>

#include "launch/launcher.h"

namespace quillon::platform {

class GioLauncher final : public Launcher {
 public:
  // How long show_item waits for the file manager to take the call (it may be started for it).
  explicit GioLauncher(std::chrono::milliseconds file_manager_wait = std::chrono::seconds(5))
      : file_manager_wait_(file_manager_wait) {}

  Status spawn(const std::string& program, const std::vector<std::string>& args) override;
  Status open_uri(const std::string& uri) override;
  Status show_item(const std::filesystem::path& path) override;

 private:
  std::chrono::milliseconds file_manager_wait_;
};

}  // namespace quillon::platform
