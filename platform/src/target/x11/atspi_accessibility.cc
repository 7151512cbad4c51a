/*
 * Reads and changes the focused field by D-Bus calls that run one job at a time on a single worker
 * thread. The public methods wrap their work in a lambda; call() queues it in jobs_ and waits, and
 * run() takes jobs from the front and hands them the State that owns the connection. State lives
 * on that thread alone and so needs no lock. A missing connection, a refused call and a time-out
 * all surface as a null reply, which the methods turn into none or an error.
 */
#include "target/x11/atspi_accessibility.h"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "util/utf8.h"

namespace quillon::target {

namespace {

// Elements one focus search may visit, over all windows together. Each visit costs at least one
// round trip, so a very large tree has to be cut off somewhere.
constexpr int kMaxSearchNodes = 4000;
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kEditableText = "org.a11y.atspi.EditableText";

// Frees a GVariant on scope exit.
struct VariantDeleter {
  void operator()(GVariant* value) const {
    if (value != nullptr) g_variant_unref(value);
  }
};
using Variant = std::unique_ptr<GVariant, VariantDeleter>;

}  // namespace

// The accessibility bus spoken directly through GDBus: every call carries its own time-out, and no
// incoming message is ever dispatched in the middle of one (libatspi's blocking calls dispatch the
// bus's signals reentrantly and can deadlock in libdbus).
struct AtspiAccessibility::State {
  GDBusConnection* bus = nullptr;
  // run() replaces this with AtspiTiming::call_timeout.
  int timeout_ms = 250;
  bool stuck = false;  // a call of the current job timed out: do not wait on that application again

  ~State() {
    if (bus != nullptr) g_object_unref(bus);
  }

  // The accessibility bus is separate from the session bus, which only tells its address. On
  // failure bus stays null and call() returns no reply from then on.
  bool connect() {
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (session == nullptr) return false;
    Variant reply(g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                              nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                                              nullptr));
    g_object_unref(session);
    if (!reply) return false;
    // "&s" borrows the string from reply, so reply must live until the connection below is open.
    const gchar* address = nullptr;
    g_variant_get(reply.get(), "(&s)", &address);
    // A message bus expects a Hello before it routes anything; the MESSAGE_BUS_CONNECTION flag
    // makes GDBus send it.
    bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    return bus != nullptr;
  }

  // Consumes floating `parameters` on both paths. GDBus checks the answer against `reply_type` and
  // treats a mismatch as an error, so a non-null reply can be unpacked with the matching format
  // without another check.
  Variant call(const ElementId& id, const char* interface, const char* method, GVariant* parameters,
               const char* reply_type) {
    if (bus == nullptr || stuck) {
      // No call is made that would take over the floating parameters; sinking and dropping the
      // reference frees them.
      if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
      return nullptr;
    }
    GError* error = nullptr;
    Variant reply(g_dbus_connection_call_sync(bus, id.bus_name.c_str(), id.path.c_str(), interface, method,
                                              parameters, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                              timeout_ms, nullptr, &error));
    if (error != nullptr) {
      // Only a time-out marks the application as stuck. Any other error came as an answer, so
      // later calls are still worth making. At the default 250 ms, four silent calls would use up
      // the caller's whole 1000 ms.
      if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) stuck = true;
      g_error_free(error);
    }
    return reply;
  }
  // Unwraps the variant that Get puts around the value; the result owns its own reference. The
  // inner type is whatever the application sent, so callers check it before reading.
  Variant property(const ElementId& id, const char* interface, const char* name) {
    Variant reply = call(id, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name), "(v)");
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    return Variant(value);
  }

  // Joins the 32-bit words of the state set, low word first: state 33 is bit 1 of the second word
  // and becomes bit 33 here. No reply gives 0, which reads as not focused, not showing and not
  // editable.
  std::uint64_t states(const ElementId& id) {
    Variant reply = call(id, kAccessible, "GetState", nullptr, "(au)");
    if (!reply) return 0;
    GVariantIter* words = nullptr;
    g_variant_get(reply.get(), "(au)", &words);
    std::uint64_t bits = 0;
    guint32 word = 0;
    // Ends after two words, since shifting a 64-bit value by 64 is undefined; a shorter array
    // leaves the high bits zero.
    for (int shift = 0; shift < 64 && g_variant_iter_next(words, "u", &word); shift += 32)
      bits |= static_cast<std::uint64_t>(word) << shift;
    g_variant_iter_free(words);
    return bits;
  }
  static bool has(std::uint64_t states, AtspiStateType state) { return (states >> state) & 1; }

  std::optional<std::uint32_t> role(const ElementId& id) {
    Variant reply = call(id, kAccessible, "GetRole", nullptr, "(u)");
    if (!reply) return std::nullopt;
    guint32 value = 0;
    g_variant_get(reply.get(), "(u)", &value);
    return value;
  }
  // No reply gives an empty list, just like an element without children; `stuck` tells a time-out
  // apart.
  std::vector<ElementId> children(const ElementId& id) {
    std::vector<ElementId> out;
    Variant reply = call(id, kAccessible, "GetChildren", nullptr, "(a(so))");
    if (!reply) return out;
    GVariantIter* items = nullptr;
    g_variant_get(reply.get(), "(a(so))", &items);
    const gchar* name = nullptr;
    const gchar* path = nullptr;
    while (g_variant_iter_next(items, "(&s&o)", &name, &path)) out.push_back(ElementId{name, path});
    g_variant_iter_free(items);
    return out;
  }
  bool has_interface(const ElementId& id, const char* interface) {
    Variant reply = call(id, kAccessible, "GetInterfaces", nullptr, "(as)");
    if (!reply) return false;
    GVariantIter* names = nullptr;
    g_variant_get(reply.get(), "(as)", &names);
    bool found = false;
    const gchar* name = nullptr;
    while (!found && g_variant_iter_next(names, "&s", &name)) found = std::string_view(name) == interface;
    g_variant_iter_free(names);
    return found;
  }
  // Asks the bus daemon rather than the application, so the answer does not depend on the
  // application responding.
  std::optional<std::int32_t> process_of(const std::string& bus_name) {
    Variant reply = call(ElementId{"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", g_variant_new("(s)", bus_name.c_str()), "(u)");
    if (!reply) return std::nullopt;
    guint32 pid = 0;
    g_variant_get(reply.get(), "(u)", &pid);
    return static_cast<std::int32_t>(pid);
  }

  // Depth-first: the element itself, then the subtree of each showing child. `budget` is shared by
  // reference across the search, and once it falls below zero every level of the recursion
  // returns.
  std::optional<ElementId> focused_below(const ElementId& root, int& budget) {
    if (--budget < 0 || stuck) return std::nullopt;
    if (has(states(root), ATSPI_STATE_FOCUSED)) return root;
    for (const ElementId& child : children(root)) {
      if (budget < 0 || stuck) break;
      // A child that is not showing is skipped with its whole subtree, which saves the calls below
      // it.
      if (!has(states(child), ATSPI_STATE_SHOWING)) continue;
      if (auto found = focused_below(child, budget)) return found;
    }
    return std::nullopt;
  }

  std::optional<FocusedElement> focused(std::int32_t pid) {
    const ElementId registry{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
    std::optional<ElementId> app;
    // The registry's children are the applications on the bus. A candidate whose process is
    // unknown yields none, which equals no pid.
    for (const ElementId& candidate : children(registry)) {
      if (process_of(candidate.bus_name) == pid) {
        app = candidate;
        break;
      }
    }
    if (!app) return std::nullopt;
    // The active window first, then the others.
    std::vector<ElementId> windows = children(*app);
    // The first focused element found wins, so this order decides between windows that each report
    // one. The partition is stable: the other windows keep the application's order.
    std::stable_partition(windows.begin(), windows.end(),
                          [&](const ElementId& window) { return has(states(window), ATSPI_STATE_ACTIVE); });
    int budget = kMaxSearchNodes;
    for (const ElementId& window : windows) {
      const std::optional<ElementId> element = focused_below(window, budget);
      if (!element) {
        // None means either that this window has no focus or that the search was cut short. In the
        // second case the remaining windows would fail at once too.
        if (budget < 0 || stuck) return std::nullopt;
        continue;
      }
      FocusedElement focused;
      focused.id = *element;
      focused.window = window.key();
      focused.password = role(*element) == ATSPI_ROLE_PASSWORD_TEXT;
      // The state and the interface are both needed: InsertText belongs to EditableText, and an
      // element may have one without the other. write_text() tests again, as the field can change
      // in between.
      focused.editable = !focused.password && has(states(*element), ATSPI_STATE_EDITABLE) &&
                         has_interface(*element, kEditableText);
      return focused;
    }
    return std::nullopt;
  }

  // The selection, or the caret as an empty range.
  std::optional<TextRange> selection_of(const ElementId& id) {
    Variant count = call(id, kText, "GetNSelections", nullptr, "(i)");
    if (!count) return std::nullopt;
    gint selections = 0;
    g_variant_get(count.get(), "(i)", &selections);
    // Where a field has several selections, only the first counts.
    if (selections > 0) {
      Variant range = call(id, kText, "GetSelection", g_variant_new("(i)", 0), "(ii)");
      if (!range) return std::nullopt;
      gint start = 0, end = 0;
      g_variant_get(range.get(), "(ii)", &start, &end);
      // The ends can arrive in either order: 7 and 3 give {3, 7}. An empty selection falls through
      // to the caret.
      if (start != end) return TextRange{std::min(start, end), std::max(start, end)};
    }
    Variant caret = property(id, kText, "CaretOffset");
    if (!caret || !g_variant_is_of_type(caret.get(), G_VARIANT_TYPE_INT32)) return std::nullopt;
    const gint offset = g_variant_get_int32(caret.get());
    if (offset < 0) return std::nullopt;
    return TextRange{offset, offset};
  }
  // A role that cannot be read counts as a password, so selected_text() and write_text() turn the
  // element away when in doubt.
  bool is_password(const ElementId& id) {
    const std::optional<std::uint32_t> value = role(id);
    return !value || *value == ATSPI_ROLE_PASSWORD_TEXT;
  }
};

// An empty result means no answer in time. Where T is itself optional, an empty inner value means
// the job ran and found nothing; the public methods fold both into none.
template <typename T>
std::optional<T> AtspiAccessibility::call(std::function<T(State&)> job) {
  struct Answer {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<T> value;
    bool given = false;
    bool abandoned = false;  // the caller stopped waiting before the job began: skip it
  };
  // Shared ownership, because a caller that gives up returns while the queued or running job still
  // refers to the answer.
  auto answer = std::make_shared<Answer>();
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back([job = std::move(job), answer](State& state) {
      {
        // The lock is released before the job runs; otherwise the caller could not return from its
        // timed wait until the job ended. A job past this check runs to its end, so a write can
        // still take effect after its caller reported no answer.
        std::lock_guard lock(answer->mutex);
        if (answer->abandoned) return;
      }
      T value = job(state);
      std::lock_guard lock(answer->mutex);
      answer->value = std::move(value);
      answer->given = true;
      answer->changed.notify_all();
    });
  }
  wake_.notify_all();
  std::unique_lock lock(answer->mutex);
  answer->changed.wait_for(lock, timing_.caller_bound, [&] { return answer->given; });
  answer->abandoned = !answer->given;
  return std::move(answer->value);
}

AtspiAccessibility::AtspiAccessibility(FrontAppSource& front, AtspiTiming timing) : front_(front), timing_(timing) {
  // Started in the constructor's body, once every member exists, since run() uses the queue and
  // its lock right away.
  workers_.start("ql-atspi", "start the accessibility thread", [this](std::stop_token stop) { run(stop); });
}

AtspiAccessibility::~AtspiAccessibility() {
  workers_.stop_and_join();
}

void AtspiAccessibility::run(std::stop_token stop) {
  State state;
  state.timeout_ms = static_cast<int>(timing_.call_timeout.count());
  // Tried once, on this thread. Jobs queued meanwhile wait in jobs_ while their callers' bound is
  // already running. After a failure jobs are still taken and answered, just with null replies.
  const bool connected = state.connect();
  while (!stop.stop_requested()) {
    std::function<void(State&)> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, stop, [&] { return !jobs_.empty(); });
      // A stop request also ends the wait, with the queue possibly empty; the loop condition then
      // ends the thread.
      if (jobs_.empty()) continue;
      // The job leaves the queue and the lock is dropped before it runs, so callers can queue more
      // during a slow one.
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    if (!connected) state.bus = nullptr;
    // A time-out counts for one job only: the next may concern another application, or the same
    // one after it recovered.
    state.stuck = false;
    job(state);
  }
}

std::optional<FocusedElement> AtspiAccessibility::focused_element() {
  // Asked on the caller's thread, so the job needs only the pid. A pid of 0 could not be matched
  // to an application on the bus.
  const std::optional<TargetApp> app = front_.front_app();
  if (!app || app->pid <= 0) return std::nullopt;
  const std::int32_t pid = app->pid;
  auto answer = call<std::optional<FocusedElement>>([pid](State& state) { return state.focused(pid); });
  return answer ? *answer : std::nullopt;
}

std::optional<TextRange> AtspiAccessibility::selection(const ElementId& id) {
  auto answer = call<std::optional<TextRange>>([id](State& state) { return state.selection_of(id); });
  return answer ? *answer : std::nullopt;
}

std::optional<std::string> AtspiAccessibility::selected_text(const ElementId& id) {
  auto answer = call<std::optional<std::string>>([id](State& state) -> std::optional<std::string> {
    // Checked before anything else, so a password's text is never requested.
    if (state.is_password(id)) return std::nullopt;
    const std::optional<TextRange> range = state.selection_of(id);
    if (!range || range->start == range->end) return std::nullopt;
    Variant reply = state.call(id, kText, "GetText",
                               g_variant_new("(ii)", static_cast<gint>(range->start), static_cast<gint>(range->end)),
                               "(s)");
    if (!reply) return std::nullopt;
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    if (text == nullptr || *text == '\0') return std::nullopt;
    return std::string(text);
  });
  return answer ? *answer : std::nullopt;
}

std::optional<Extents> AtspiAccessibility::selection_extents(const ElementId& id) {
  auto answer = call<std::optional<Extents>>([id](State& state) -> std::optional<Extents> {
    const std::optional<TextRange> range = state.selection_of(id);
    if (!range) return std::nullopt;
    // A caret covers no characters, so its place is taken from the box of the character at its
    // offset; a real selection gets the box around its range. Both are in screen coordinates.
    Variant reply =
        range->start == range->end
            ? state.call(id, kText, "GetCharacterExtents",
                         g_variant_new("(iu)", static_cast<gint>(range->start), guint32{ATSPI_COORD_TYPE_SCREEN}),
                         "(iiii)")
            : state.call(id, kText, "GetRangeExtents",
                         g_variant_new("(iiu)", static_cast<gint>(range->start), static_cast<gint>(range->end),
                                       guint32{ATSPI_COORD_TYPE_SCREEN}),
                         "(iiii)");
    if (!reply) return std::nullopt;
    gint x = 0, y = 0, width = 0, height = 0;
    g_variant_get(reply.get(), "(iiii)", &x, &y, &width, &height);
    return Extents{double(x), double(y), double(width), double(height)};
  });
  return answer ? *answer : std::nullopt;
}

Status AtspiAccessibility::set_selection(const ElementId& id, TextRange range) {
  auto answer = call<Status>([id, range](State& state) -> Status {
    const auto start = static_cast<gint>(range.start);
    const auto end = static_cast<gint>(range.end);
    Variant reply;
    // An empty range moves the caret instead of making a selection.
    if (start == end) {
      reply = state.call(id, kText, "SetCaretOffset", g_variant_new("(i)", start), "(b)");
    } else {
      Variant count = state.call(id, kText, "GetNSelections", nullptr, "(i)");
      gint selections = 0;
      if (count) g_variant_get(count.get(), "(i)", &selections);
      // SetSelection changes an existing selection, here number 0, while AddSelection creates the
      // first one. A count that could not be read is taken as zero.
      reply = selections > 0 ? state.call(id, kText, "SetSelection", g_variant_new("(iii)", 0, start, end), "(b)")
                             : state.call(id, kText, "AddSelection", g_variant_new("(ii)", start, end), "(b)");
    }
    // Stays FALSE without a reply, so silence and refusal share the error path and `stuck` picks
    // the message.
    gboolean ok = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &ok);
    if (!ok) return make_error(std::string(state.stuck ? "the application did not answer" : "the field refused the selection"));
    return ok_status();
  });
  if (!answer) return make_error(std::string("the application did not answer"));
  return std::move(*answer);
}

Status AtspiAccessibility::write_text(const ElementId& id, std::string_view text) {
  if (!decode_utf8(text)) return make_error(std::string("the text is not valid UTF-8"));
  // The text is copied into the job, because the job can outlive the caller's view when the wait
  // runs out.
  auto answer = call<Status>([id, text = std::string(text)](State& state) -> Status {
    if (state.is_password(id) || !State::has(state.states(id), ATSPI_STATE_EDITABLE) ||
        !state.has_interface(id, kEditableText))
      return make_error(std::string(kNotEditable));
    const std::optional<TextRange> range = state.selection_of(id);
    if (!range) return make_error(std::string("the field's selection cannot be read"));
    // Replacing takes two calls: with {1, 2} in "abcd", "b" is deleted and the new text goes in at
    // 1. An insertion that fails comes after the deletion has already happened.
    if (range->start != range->end) {
      Variant deleted = state.call(id, kEditableText, "DeleteText",
                                   g_variant_new("(ii)", static_cast<gint>(range->start), static_cast<gint>(range->end)),
                                   "(b)");
      gboolean ok = FALSE;
      if (deleted) g_variant_get(deleted.get(), "(b)", &ok);
      if (!ok) return make_error(std::string("the field refused the write"));
    }
    // The position counts characters, the length counts the bytes of the UTF-8 text.
    Variant inserted = state.call(
        id, kEditableText, "InsertText",
        g_variant_new("(isi)", static_cast<gint>(range->start), text.c_str(), static_cast<gint>(text.size())), "(b)");
    gboolean ok = FALSE;
    if (inserted) g_variant_get(inserted.get(), "(b)", &ok);
    if (!ok) return make_error(std::string(state.stuck ? "the application did not answer" : "the field refused the write"));
    return ok_status();
  });
  if (!answer) return make_error(std::string("the application did not answer"));
  return std::move(*answer);
}

}  // namespace quillon::target
