/*
 * Shows tray icons through AppIndicator, each with a menu whose clicks are passed to a callback by
 * item id. Creating a tray writes its tinted icon as a PNG into a private folder, because the
 * indicator takes its icon by name from a folder, and then builds a GTK menu whose entries carry
 * their ids. The trays themselves are kept without a lock and belong to the GTK main thread; a
 * second set of ids under a mutex answers the existence question for other threads. Dropping a
 * tray releases its widgets and deletes its icon file.
 */
#include "shell/gtk_tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "shell/shell_rules.h"

namespace quillon::platform {

namespace fs = std::filesystem;

// Menu entries hold a plain pointer to this object as signal data, so it must keep its address
// while its menu lives; it is therefore held through a unique_ptr.
struct GtkTrays::Tray {
  std::string id;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;  // our reference
  std::function<void(std::string_view)> on_item;
  fs::path icon_file;

  // Also runs for a tray whose creation failed halfway, hence the null checks. Destroying the menu
  // takes its entries and their handlers along; the unref then gives up our own reference.
  ~Tray() {
    if (indicator != nullptr) g_object_unref(indicator);
    if (menu != nullptr) {
      gtk_widget_destroy(menu);
      g_object_unref(menu);
    }
    // The overload with an error code does not throw for a file that cannot be removed, which
    // matters in a destructor.
    std::error_code ignored;
    fs::remove(icon_file, ignored);
  }
};

namespace {

// Puts `folder` on GTK's icon search path unless it is there. Without a status-notifier host the
// indicator falls back to a status icon, which looks for its theme folder in that path with a loop that
// reads past the end of the list when the folder is missing (a crash, now and then); with the folder
// already there the loop stops at it.
void add_icon_search_folder(const std::filesystem::path& folder) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  gchar** paths = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(theme, &paths, &count);
  bool present = false;
  for (gint i = 0; i < count && !present; ++i) present = g_strcmp0(paths[i], folder.c_str()) == 0;
  g_strfreev(paths);
  if (!present) gtk_icon_theme_append_search_path(theme, folder.c_str());
}

// The colour template icons are tinted with: light, for the dark panels of most desktops.
constexpr guint8 kTrayTint = 0xF2;

// The key under which an entry carries its item id; separators have nothing stored there.
const char* kItemIdKey = "quillon-item-id";

// The flag decides about removal at the end: a folder under the runtime directory stays, since
// other processes may keep icons in it.
struct IconFolder {
  fs::path path;
  bool temporary = false;  // made here, removed with the trays
};

// An owner-only folder for the files other programs must read (tray icons): $XDG_RUNTIME_DIR/quillon
// when it is ours and private, else a fresh private folder under the temporary directory.
Result<IconFolder> private_runtime_folder() {
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && g_path_is_absolute(runtime)) {
    const fs::path folder = fs::path(runtime) / "quillon";
    struct stat info{};
    // An existing folder is accepted only after the checks. lstat does not follow a symbolic link,
    // so a link fails S_ISDIR; mode 0750 fails because 0750 & 077 is 050.
    if ((mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) && lstat(folder.c_str(), &info) == 0 &&
        S_ISDIR(info.st_mode) && info.st_uid == getuid() && (info.st_mode & 077) == 0)
      return IconFolder{folder, false};
  }
  GError* failure = nullptr;
  // GLib replaces the X's with random characters and creates the folder for the owner only.
  char* made = g_dir_make_tmp("quillon-XXXXXX", &failure);
  if (made == nullptr) {
    std::string error = std::string("cannot create a folder for the tray icon: ") + failure->message;
    g_error_free(failure);
    return make_error(std::move(error));
  }
  IconFolder folder{made, true};
  g_free(made);
  return folder;
}

// Keeps only the alpha of the icon and paints each pixel in the tint, so 10 00 00 FF becomes F2 F2
// F2 FF. Expects size * size * 4 bytes: 1024 for a side of 16.
Status write_tray_png(const TrayIcon& icon, const fs::path& file) {
  std::vector<guint8> pixels(icon.rgba.size());
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = pixels[i + 1] = pixels[i + 2] = kTrayTint;
    pixels[i + 3] = icon.rgba[i + 3];
  }
  const int side = static_cast<int>(icon.size);
  // The pixbuf borrows the memory of `pixels` without copying it, so the vector must live until
  // the pixbuf is released.
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, side, side, side * 4, nullptr, nullptr);
  GError* failure = nullptr;
  const gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &failure, nullptr);
  g_object_unref(pixbuf);
  if (saved) return ok_status();
  std::string error = "cannot write the tray icon " + file.string() + ": " + failure->message;
  g_error_free(failure);
  return make_error(std::move(error));
}

// Keeps ASCII letters, digits, '-' and '_', and turns each other byte into '_': "my tray/1"
// becomes "my_tray_1".
std::string file_safe(std::string_view id) {
  std::string out;
  for (char c : id) out += g_ascii_isalnum(c) || c == '-' || c == '_' ? c : '_';
  return out;
}

void on_menu_item(GtkMenuItem* item, gpointer data) {
  auto* tray = static_cast<GtkTrays::Tray*>(data);
  // The id is copied, because the callback may replace the menu and so free the entry that owns
  // the string.
  const std::string id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
  // Copied for the same reason: the callback may remove the tray, and with it the function being
  // run.
  auto on_item = tray->on_item;
  if (on_item) on_item(id);
}

GtkWidget* build_menu(GtkTrays::Tray& tray, const TrayMenu& items) {
  GtkWidget* menu = gtk_menu_new();
  // A new menu has a floating reference; sinking it makes it ours, to be destroyed and released by
  // whoever drops the menu.
  g_object_ref_sink(menu);
  for (const TrayMenuItem& item : items) {
    GtkWidget* entry = nullptr;
    if (item.separator) {
      entry = gtk_separator_menu_item_new();
    } else {
      entry = gtk_menu_item_new_with_label(item.text.c_str());
      // The entry owns this copy of the id and frees it when it goes, so `items` need not outlive
      // the call.
      g_object_set_data_full(G_OBJECT(entry), kItemIdKey, g_strdup(item.id.c_str()), g_free);
      g_signal_connect(entry, "activate", G_CALLBACK(on_menu_item), &tray);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);
  return menu;
}

}  // namespace

GtkTrays::GtkTrays() = default;

// The trays go first, since each still deletes its icon file in the folder that is removed next.
GtkTrays::~GtkTrays() {
  trays_.clear();
  if (icon_folder_temporary_) {
    std::error_code ignored;
    fs::remove_all(icon_folder_, ignored);
  }
}

// Reads the locked id set and leaves trays_ alone, so it does not depend on the main thread.
bool GtkTrays::exists(std::string_view id) const {
  std::lock_guard lock(mutex_);
  return ids_.contains(id);
}

// Nothing is registered until each step that can fail has succeeded. On an early return the
// unfinished Tray cleans up after itself, including a partly written file.
Status GtkTrays::create(std::string_view id, const TrayIcon& icon, const TrayMenu& menu,
                        std::function<void(std::string_view)> on_item) {
  QUILLON_TRY(check_tray_icon(id, icon));
  if (trays_.contains(id)) return make_error("a tray icon " + std::string(id) + " exists already");
  // Chosen once and shared by later trays. After a failure the path is still empty, so the next
  // call tries again.
  if (icon_folder_.empty()) {
    QUILLON_TRY_ASSIGN(IconFolder folder, private_runtime_folder());
    icon_folder_ = std::move(folder.path);
    icon_folder_temporary_ = folder.temporary;
  }
  auto tray = std::make_unique<Tray>();
  tray->id = std::string(id);
  tray->on_item = std::move(on_item);
  // The process id keeps two running instances apart in a shared folder: id "main" in process 1234
  // gives tray-main-1234.png.
  const std::string icon_name = "tray-" + file_safe(id) + "-" + std::to_string(getpid());
  tray->icon_file = icon_folder_ / (icon_name + ".png");
  QUILLON_TRY(write_tray_png(icon, tray->icon_file));

  // Done before the indicator exists, so its fallback status icon finds the folder in the list.
  add_icon_search_folder(icon_folder_);
  tray->indicator =
      app_indicator_new(tray->id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_icon_theme_path(tray->indicator, icon_folder_.c_str());
  app_indicator_set_icon_full(tray->indicator, icon_name.c_str(), "Quillon");
  tray->menu = build_menu(*tray, menu);
  app_indicator_set_menu(tray->indicator, GTK_MENU(tray->menu));
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
  trays_.emplace(tray->id, std::move(tray));
  // Locked for the insertion alone; no GTK call is made while the mutex is held.
  std::lock_guard lock(mutex_);
  ids_.insert(std::string(id));
  return ok_status();
}

Status GtkTrays::set_menu(std::string_view id, const TrayMenu& menu) {
  auto it = trays_.find(id);
  if (it == trays_.end()) return make_error(no_tray_error(id));
  Tray& tray = *it->second;
  GtkWidget* old = tray.menu;
  // The new menu is handed to the indicator before the old one is destroyed, so the indicator does
  // not refer to a dead menu in between.
  tray.menu = build_menu(tray, menu);
  app_indicator_set_menu(tray.indicator, GTK_MENU(tray.menu));
  gtk_widget_destroy(old);
  g_object_unref(old);
  return ok_status();
}

Status GtkTrays::set_title(std::string_view id, std::string_view title) {
  auto it = trays_.find(id);
  if (it == trays_.end()) return make_error(no_tray_error(id));
  // The view need not end in a null character, which the C call requires.
  const std::string text(title);
  // The second text is the guide by which a panel can reserve width; the title serves as its own.
  app_indicator_set_label(it->second->indicator, text.c_str(), text.c_str());
  return ok_status();
}

std::vector<std::string> GtkTrays::ids() const {
  std::vector<std::string> out;
  for (const auto& entry : trays_) out.push_back(entry.first);
  return out;
}

// An unknown id is ignored. Erasing the entry runs the Tray destructor, so the icon file is
// deleted before the id leaves the locked set.
void GtkTrays::remove(std::string_view id) {
  auto it = trays_.find(id);
  if (it == trays_.end()) return;
  trays_.erase(it);
  std::lock_guard lock(mutex_);
  if (auto entry = ids_.find(id); entry != ids_.end()) ids_.erase(entry);
}

bool GtkTrays::activate_item(std::string_view id, std::string_view item_id) {
  auto it = trays_.find(id);
  if (it == trays_.end()) return false;
  GList* children = gtk_container_get_children(GTK_CONTAINER(it->second->menu));
  GtkWidget* target = nullptr;
  for (GList* child = children; child != nullptr && target == nullptr; child = child->next) {
    // Null for separators, which are therefore never chosen.
    const auto* item = static_cast<const char*>(g_object_get_data(G_OBJECT(child->data), kItemIdKey));
    if (item != nullptr && item_id == item) target = GTK_WIDGET(child->data);
  }
  // Frees the list cells only; the widgets still belong to the menu.
  g_list_free(children);
  if (target == nullptr) return false;
  // Emits the same signal as a real click, so the callback has run by the time this returns.
  gtk_menu_item_activate(GTK_MENU_ITEM(target));
  return true;
}

// Rebuilt from the live widgets rather than from a stored copy, so it shows what the indicator was
// given.
std::optional<TrayMenu> GtkTrays::menu(std::string_view id) const {
  auto it = trays_.find(id);
  if (it == trays_.end()) return std::nullopt;
  TrayMenu out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(it->second->menu));
  for (GList* child = children; child != nullptr; child = child->next) {
    if (GTK_IS_SEPARATOR_MENU_ITEM(child->data)) {
      out.push_back({"", "", true});
      continue;
    }
    const auto* item = static_cast<const char*>(g_object_get_data(G_OBJECT(child->data), kItemIdKey));
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(child->data));
    out.push_back({item != nullptr ? item : "", label != nullptr ? label : ""});
  }
  g_list_free(children);
  return out;
}

std::optional<fs::path> GtkTrays::icon_file(std::string_view id) const {
  auto it = trays_.find(id);
  if (it == trays_.end()) return std::nullopt;
  return it->second->icon_file;
}

}  // namespace quillon::platform
