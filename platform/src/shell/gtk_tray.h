// The desktop shell's tray icons: an Ayatana indicator per id, its menu a GtkMenu, its icon a PNG
// written to a private folder (the panel's process reads it): $XDG_RUNTIME_DIR/quillon when that is
// ours and owner-only, else a fresh private folder under the temporary directory, removed with the
// trays. Icons are templates: only their alpha channel is kept, tinted light for the panel.
//
// Threads: exists() from any thread; everything else on the GTK main thread, where item handlers run.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace quillon::platform {

class GtkTrays {
 public:
  GtkTrays();
  ~GtkTrays();  // removes the indicators and their icon files
  GtkTrays(const GtkTrays&) = delete;
  GtkTrays& operator=(const GtkTrays&) = delete;

  bool exists(std::string_view id) const;  // any thread

  Status create(std::string_view id, const TrayIcon& icon, const TrayMenu& menu,
                std::function<void(std::string_view item_id)> on_item);
  Status set_menu(std::string_view id, const TrayMenu& menu);
  Status set_title(std::string_view id, std::string_view title);
  std::vector<std::string> ids() const;
  void remove(std::string_view id);

  // Activates the menu's item, as a click on it would; false when there is no such item.
  bool activate_item(std::string_view id, std::string_view item_id);
  // The menu as its GTK widgets show it.
  std::optional<TrayMenu> menu(std::string_view id) const;
  // The PNG file the indicator shows.
  std::optional<std::filesystem::path> icon_file(std::string_view id) const;

  struct Tray;  // one indicator with its menu and icon file

 private:

  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> ids_;  // of the trays in trays_, under mutex_

  std::map<std::string, std::unique_ptr<Tray>, std::less<>> trays_;
  std::filesystem::path icon_folder_;
  bool icon_folder_temporary_ = false;
};

}  // namespace quillon::platform
