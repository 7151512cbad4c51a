#include "target/x11/x11_clipboard.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <optional>
#include <vector>

// Xlib last: it defines macros such as None, Bool and Status.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#undef Status

#include "concurrency/handover.h"
#include "memory/library_kept.h"

namespace quillon::target {

struct X11Clipboard::Watch {
  Display* display = nullptr;
  int event_base = 0;
  ~Watch() {
    if (display != nullptr) XCloseDisplay(display);
  }
};

// What the GTK main thread and the callers share; outlives both through shared pointers.
struct X11Clipboard::Shared {
  std::atomic<unsigned long> own_owner{0};  // the window GTK owns the clipboard with
  std::atomic<int> pending_releases{0};     // our releases whose notification is still to come
  std::atomic<bool> primary_taken{false};   // we took PRIMARY and have not given it up since
  std::mutex served_mutex;
  std::condition_variable served_changed;
  std::uint64_t served[2] = {0, 0};  // requests answered, by Selection; under served_mutex

  void note_served(Selection selection) {
    std::lock_guard lock(served_mutex);
    ++served[static_cast<int>(selection)];
    served_changed.notify_all();
  }
};

namespace {

bool is_meta_type(const std::string& type) {
  static const char* const kMeta[] = {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE",
                                      "INSERT_SELECTION", "INSERT_PROPERTY"};
  for (const char* meta : kMeta)
    if (type == meta) return true;
  return type == kTypeTransient;
}

// One answer passed from the GTK main thread to a waiting caller.
template <typename T>
struct Answer {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<T> value;
  bool abandoned = false;  // the caller stopped waiting: do nothing more

  void give(T result) {
    std::lock_guard lock(mutex);
    value = std::move(result);
    changed.notify_all();
  }
  std::optional<T> wait(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, bound, [&] { return value.has_value(); });
    abandoned = !value.has_value();
    return std::move(value);
  }
};

// Runs `body` on the GTK main thread and waits up to `bound` for its answer; none when it did not come
// in time (the body then does not run, or its answer is dropped).
template <typename T>
std::optional<T> on_main_thread(std::function<T()> body, std::chrono::milliseconds bound) {
  if (g_main_context_is_owner(g_main_context_default())) return body();
  struct Call {
    std::function<T()> body;
    std::shared_ptr<Answer<T>> answer;
  };
  auto answer = std::make_shared<Answer<T>>();
  auto* call = new Call{std::move(body), answer};
  platform::hand_over(call);
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        platform::take_over(data);
        auto* call = static_cast<Call*>(data);
        {
          std::lock_guard lock(call->answer->mutex);
          if (call->answer->abandoned) return G_SOURCE_REMOVE;
        }
        call->answer->give(call->body());
        return G_SOURCE_REMOVE;
      },
      call, [](gpointer data) { delete static_cast<Call*>(data); });
  return answer->wait(bound);
}

::GtkClipboard* the_clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

// When bytes of a selection last reached this process (steady clock, nanoseconds): each answer, and
// each part of an incremental transfer, which arrives as a new value of the requestor's property.
std::atomic<std::int64_t> last_selection_progress{0};

void note_selection_progress() {
  last_selection_progress = std::chrono::steady_clock::now().time_since_epoch().count();
}

#if defined(__SANITIZE_ADDRESS__)
// GTK drops the buffer of an incremental transfer's closing empty part (one byte from
// gdk_selection_property_get) without freeing it. Under LeakSanitizer, GTK's handling of that one event
// runs in a kept-allocations scope, which ends once the event's dispatch returned.
void keep_closing_part_allocations(const XPropertyEvent& event) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  const int read = XGetWindowProperty(event.display, event.window, event.atom, 0, 0, False, AnyPropertyType, &type,
                                      &format, &items, &remaining, &data);
  if (data != nullptr) XFree(data);
  if (read != Success || remaining != 0) return;
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer scope) {
        delete static_cast<platform::LibraryKeptAllocations*>(scope);
        return G_SOURCE_REMOVE;
      },
      new platform::LibraryKeptAllocations, nullptr);
}
#endif

GdkFilterReturn watch_selection_progress(GdkXEvent* native, GdkEvent*, gpointer) {
  const auto* event = static_cast<const XEvent*>(native);
  static const Atom property = gdk_x11_get_xatom_by_name("GDK_SELECTION");
  if (event->type == SelectionNotify ||
      (event->type == PropertyNotify && event->xproperty.state == PropertyNewValue && event->xproperty.atom == property)) {
    note_selection_progress();
#if defined(__SANITIZE_ADDRESS__)
    if (event->type == PropertyNotify) keep_closing_part_allocations(event->xproperty);
#endif
  }
  return GDK_FILTER_CONTINUE;
}

// Installs the watch once, on the GTK main thread.
void install_progress_watch() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  gdk_window_add_filter(nullptr, watch_selection_progress, nullptr);
}

unsigned long clipboard_owner_xid() {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  return XGetSelectionOwner(display, gdk_x11_get_xatom_by_name("CLIPBOARD"));
}

// What one ownership serves, and where answered requests are counted.
template <typename SharedState>
struct Served {
  ClipboardItems items;
  std::shared_ptr<SharedState> shared;
  Selection selection = Selection::Clipboard;
};

// Serves `items` as the owner of `selection` (CLIPBOARD or PRIMARY), counting each answered request in
// `shared`. On the GTK main thread.
template <typename SharedState>
bool own_with(::GtkClipboard* selection_clipboard, const ClipboardItems& items, std::shared_ptr<SharedState> shared) {
  std::vector<GtkTargetEntry> targets;
  for (std::size_t i = 0; i < items.size(); ++i)
    targets.push_back(GtkTargetEntry{const_cast<gchar*>(items[i].type.c_str()), 0, static_cast<guint>(i)});
  auto* served = new Served<SharedState>{items, std::move(shared), Selection::Clipboard};
  const gboolean owned = gtk_clipboard_set_with_data(
      selection_clipboard, targets.data(), static_cast<guint>(targets.size()),
      [](::GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
        const auto& served = *static_cast<Served<SharedState>*>(data);
        if (info >= served.items.size()) return;
        const ClipboardItem& item = served.items[info];
        gtk_selection_data_set(selection, gdk_atom_intern(item.type.c_str(), FALSE), 8,
                               reinterpret_cast<const guchar*>(item.bytes.data()), static_cast<gint>(item.bytes.size()));
        served.shared->note_served(served.selection);
      },
      [](::GtkClipboard*, gpointer data) { delete static_cast<Served<SharedState>*>(data); }, served);
  if (!owned) delete served;
  return owned != FALSE;
}

// Gathers a snapshot on the GTK main thread, answer by answer.
struct Gathering {
  std::mutex mutex;
  std::condition_variable changed;
  bool listed = false;                                     // the types arrived
  std::vector<std::optional<ClipboardItem>> items;        // one per wanted type, in order
  std::size_t answered = 0;
  bool copying = false;    // an answer came and is being copied: our time, not the owner's
  bool abandoned = false;  // the caller stopped waiting: ask for nothing more
};

}  // namespace

Result<std::unique_ptr<X11Clipboard>> X11Clipboard::open(const std::string& display, ClipboardTiming timing) {
  auto watch = std::make_unique<Watch>();
  watch->display = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (watch->display == nullptr) return make_error(std::string("cannot open the X display"));
  int error_base = 0;
  if (XFixesQueryExtension(watch->display, &watch->event_base, &error_base) == 0)
    return make_error(std::string("the X display has no XFIXES extension"));
  XFixesSelectSelectionInput(watch->display, DefaultRootWindow(watch->display),
                             XInternAtom(watch->display, "CLIPBOARD", False),
                             XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  XSync(watch->display, False);
  return std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(watch), timing));
}

X11Clipboard::X11Clipboard(std::unique_ptr<Watch> watch, ClipboardTiming timing)
    : watch_(std::move(watch)), shared_(std::make_shared<Shared>()), timing_(timing) {}
X11Clipboard::~X11Clipboard() = default;

void X11Clipboard::drain_locked() {
  Display* display = watch_->display;
  XSync(display, False);
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != watch_->event_base + XFixesSelectionNotify) continue;
    const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
    if (notify.subtype == XFixesSetSelectionOwnerNotify) {
      if (notify.owner != 0 && notify.owner == shared_->own_owner.load()) continue;
      if (notify.owner == 0) {
        int pending = shared_->pending_releases.load();
        if (pending > 0 && shared_->pending_releases.compare_exchange_strong(pending, pending - 1)) continue;
      }
    }
    ++count_;
  }
}

std::int64_t X11Clipboard::change_count() {
  std::lock_guard lock(count_mutex_);
  drain_locked();
  return count_;
}

Result<std::int64_t> X11Clipboard::write(const ClipboardItems& items) {
  std::lock_guard lock(count_mutex_);
  drain_locked();
  std::shared_ptr<Shared> shared = shared_;
  const std::optional<bool> done = on_main_thread<bool>(
      [items, shared]() -> bool {
        if (items.empty()) {
          // Owning first makes the release ours even when another program held the clipboard.
          if (!own_with(the_clipboard(), {ClipboardItem{"UTF8_STRING", ""}}, shared)) return false;
          shared->own_owner = clipboard_owner_xid();
          shared->pending_releases.fetch_add(1);
          gtk_clipboard_clear(the_clipboard());
          gdk_display_flush(gdk_display_get_default());
          return true;
        }
        if (!own_with(the_clipboard(), items, shared)) return false;
        shared->own_owner = clipboard_owner_xid();
        return true;
      },
      timing_.main_thread);
  if (!done) return make_error(std::string("the clipboard did not answer in time"));
  if (!*done) return make_error(std::string("the clipboard refused the write"));
  return ++count_;
}

Status X11Clipboard::own_primary(const ClipboardItems& items) {
  // PRIMARY serves the plain text under every text type (STRING and COMPOUND_TEXT too: xterm outside a
  // UTF-8 locale asks for those).
  std::string text;
  for (const ClipboardItem& item : items)
    if (item.type == kTypeUtf8String) text = item.bytes;
  std::shared_ptr<Shared> shared = shared_;
  const std::optional<bool> done = on_main_thread<bool>(
      [text = std::move(text), shared]() -> bool {
        GtkTargetList* list = gtk_target_list_new(nullptr, 0);
        gtk_target_list_add_text_targets(list, 0);
        gint count = 0;
        GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
        gtk_target_list_unref(list);
        auto* served = new Served<Shared>{{ClipboardItem{std::string(kTypeUtf8String), text}}, shared, Selection::Primary};
        const gboolean owned = gtk_clipboard_set_with_data(
            gtk_clipboard_get(GDK_SELECTION_PRIMARY), targets, static_cast<guint>(count),
            [](::GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
              const auto& served = *static_cast<Served<Shared>*>(data);
              const std::string& bytes = served.items.front().bytes;
              gtk_selection_data_set_text(selection, bytes.c_str(), static_cast<gint>(bytes.size()));
              served.shared->note_served(served.selection);
            },
            [](::GtkClipboard*, gpointer data) { delete static_cast<Served<Shared>*>(data); }, served);
        gtk_target_table_free(targets, count);
        if (!owned) {
          delete served;
          return false;
        }
        shared->primary_taken = true;
        gdk_display_flush(gdk_display_get_default());
        return true;
      },
      timing_.main_thread);
  if (!done) return make_error(std::string("the clipboard did not answer in time"));
  if (!*done) return make_error(std::string("the primary selection refused the write"));
  return ok_status();
}

void X11Clipboard::release_primary() {
  if (!shared_->primary_taken.exchange(false)) return;
  (void)on_main_thread<bool>(
      []() -> bool {
        // GTK clears only a selection this process still owns.
        gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_PRIMARY));
        gdk_display_sync(gdk_display_get_default());
        return true;
      },
      timing_.main_thread);
}

std::uint64_t X11Clipboard::requests_served(Selection selection) {
  std::lock_guard lock(shared_->served_mutex);
  return shared_->served[static_cast<int>(selection)];
}

bool X11Clipboard::await_request_served(Selection selection, std::uint64_t seen, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::unique_lock lock(shared_->served_mutex);
  const auto answered = [&] { return shared_->served[static_cast<int>(selection)] > seen; };
  if (g_main_context_is_owner(g_main_context_default())) {
    // The requests are answered by this thread's own loop: turn it while waiting.
    while (!answered() && std::chrono::steady_clock::now() < deadline) {
      lock.unlock();
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
      lock.lock();
    }
    return answered();
  }
  return shared_->served_changed.wait_until(lock, deadline, answered);
}

// Asks the owner for the bytes of `wanted[index]`, then of the next type once that answer came: GTK
// converts one selection at a time per requestor, so parallel requests would fail. On the GTK main thread.
static void request_from(::GtkClipboard* clipboard, std::shared_ptr<Gathering> gathering, std::vector<GdkAtom> wanted,
                  std::size_t index) {
  if (index >= wanted.size()) return;
  struct Slot {
    std::shared_ptr<Gathering> gathering;
    std::vector<GdkAtom> wanted;
    std::size_t index;
  };
  const GdkAtom target = wanted[index];
  gtk_clipboard_request_contents(
      clipboard, target,
      [](::GtkClipboard* clipboard, GtkSelectionData* selection, gpointer data) {
        std::unique_ptr<Slot> slot(static_cast<Slot*>(data));
        note_selection_progress();
        {
          std::lock_guard lock(slot->gathering->mutex);
          slot->gathering->copying = true;
        }
        std::optional<ClipboardItem> item;
        const gint length = gtk_selection_data_get_length(selection);
        if (length >= 0) {
          gchar* type = gdk_atom_name(slot->wanted[slot->index]);
          const guchar* bytes = gtk_selection_data_get_data(selection);
          item = ClipboardItem{type, bytes == nullptr ? std::string()
                                                      : std::string(reinterpret_cast<const char*>(bytes),
                                                                    static_cast<std::size_t>(length))};
          g_free(type);
        }
        // The wait for the next answer starts once this one is copied.
        note_selection_progress();
        bool abandoned = false;
        {
          std::lock_guard lock(slot->gathering->mutex);
          slot->gathering->copying = false;
          slot->gathering->items[slot->index] = std::move(item);
          ++slot->gathering->answered;
          abandoned = slot->gathering->abandoned;
          slot->gathering->changed.notify_all();
        }
        if (!abandoned) request_from(clipboard, slot->gathering, std::move(slot->wanted), slot->index + 1);
      },
      new Slot{std::move(gathering), std::move(wanted), index});
}

Result<ClipboardItems> X11Clipboard::snapshot() {
  auto gathering = std::make_shared<Gathering>();
  const std::optional<bool> asked = on_main_thread<bool>(
      [gathering]() -> bool {
        install_progress_watch();
        note_selection_progress();
        auto* holder = new std::shared_ptr<Gathering>(gathering);
        gtk_clipboard_request_targets(
            the_clipboard(),
            [](::GtkClipboard* clipboard, GdkAtom* atoms, gint count, gpointer data) {
              note_selection_progress();
              std::shared_ptr<Gathering> gathering = std::move(*static_cast<std::shared_ptr<Gathering>*>(data));
              delete static_cast<std::shared_ptr<Gathering>*>(data);
              std::vector<GdkAtom> wanted;
              for (gint i = 0; i < count; ++i) {
                gchar* name = gdk_atom_name(atoms[i]);
                if (!is_meta_type(name)) wanted.push_back(atoms[i]);
                g_free(name);
              }
              {
                std::lock_guard lock(gathering->mutex);
                gathering->items.resize(wanted.size());
                gathering->listed = true;
                gathering->changed.notify_all();
              }
              request_from(clipboard, std::move(gathering), std::move(wanted), 0);
            },
            holder);
        return true;
      },
      timing_.main_thread);
  if (!asked) return make_error(std::string("the clipboard did not answer in time"));
  const auto complete = [&] { return gathering->listed && gathering->answered == gathering->items.size(); };
  const auto cap = std::chrono::steady_clock::now() + timing_.snapshot_cap;
  // Waiting ends when the next bytes are overdue, or at the cap.
  const auto deadline = [&] {
    const std::chrono::steady_clock::time_point progress{
        std::chrono::steady_clock::duration(last_selection_progress.load())};
    return std::min(cap, progress + timing_.owner_answer);
  };
  std::unique_lock lock(gathering->mutex);
  if (g_main_context_is_owner(g_main_context_default())) {
    // The answers arrive through this thread's own loop: turn it while waiting.
    while (!complete() && std::chrono::steady_clock::now() < deadline()) {
      lock.unlock();
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
      lock.lock();
    }
  } else {
    // Copying many megabytes takes a while, under a sanitizer more than the owner's wait: the owner
    // is not overdue while we copy, only the cap applies.
    while (!complete()) {
      const auto until = gathering->copying ? cap : deadline();
      if (std::chrono::steady_clock::now() >= until) break;
      gathering->changed.wait_until(lock, until);
    }
  }
  gathering->abandoned = true;
  if (!complete()) return make_error(std::string("the clipboard's owner stopped sending before all of it came"));
  ClipboardItems items;
  for (const auto& item : gathering->items)
    if (item) items.push_back(*item);
  return items;
}

}  // namespace quillon::target
