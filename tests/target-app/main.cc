// The target app: a window with an entry, a text view and a password entry that tests type, paste and
// write into. Commands arrive one per line on standard input; every command gets one JSON line back on
// standard output. At start it prints {"event":"ready","pid":...,"window":...} once its window is up.
//
//   focus <widget>                 gives the window the keyboard and the widget the focus
//   set <widget> <text>            replaces the widget's text (<text> may be a JSON string)
//   select <widget> <from> <to>    selects characters [from, to); the caret goes to <to>
//   own <json>                     owns the clipboard serving [[type, text], ...] in that order
//   own_large <type> <bytes>       owns the clipboard serving <bytes> bytes of "x" under <type>
//   dump                           {"targets": [...], "items": [[type, text], ...]} of the clipboard
//   report                         texts, selections, carets, the focused widget and the combos received
//   quit
// Widgets: entry, text, password. `--class NAME` sets the windows' WM_CLASS class (default
// "QuillonTarget"), `--title TEXT` the window title. Ctrl+Shift+V pastes into the focused widget, as
// terminals do; every key pressed with Control or Alt is reported as a combo ("ctrl+shift+v").
// `--changes FILE` appends one JSON line to FILE whenever a widget's text changes:
// {"widget": ..., "text": ..., "at_us": <CLOCK_MONOTONIC microseconds>}, so a test can time when text
// arrived without asking.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// Shared by the command handlers and the GTK callbacks. All of them run on the one thread inside
// gtk_main, so nothing here is locked; main fills in the widgets before the loop starts, and the
// handlers use them without a null check.
struct App {
  GtkWidget* window = nullptr;
  GtkWidget* entry = nullptr;
  GtkWidget* text = nullptr;
  GtkWidget* password = nullptr;
  // Never cleared, so each report repeats the earlier combos, oldest first, with the new ones
  // after them.
  std::vector<std::string> combos;
  // A window can be mapped more than once; this keeps the ready line to the first time.
  bool ready_sent = false;
  // Null without --changes, and note_change then does nothing.
  FILE* changes = nullptr;
};

App app;

// The -1 indent keeps the message on one line, with line breaks inside strings escaped, so one
// reply stays one line. Clipboard bytes need not be UTF-8: the replace handler substitutes U+FFFD
// where the default handler would throw. The flush is needed because standard output to a pipe is
// buffered in blocks and the test would wait for its answer.
void reply(const json& message) {
  std::cout << message.dump(-1, ' ', false, json::error_handler_t::replace) << '\n' << std::flush;
}

// Any other name gives null, which run_command turns into an error reply.
GtkWidget* widget_named(const std::string& name) {
  if (name == "entry") return app.entry;
  if (name == "text") return app.text;
  if (name == "password") return app.password;
  return nullptr;
}

GtkTextBuffer* buffer() { return gtk_text_view_get_buffer(GTK_TEXT_VIEW(app.text)); }

// For an entry this is the stored text, so the password comes back as typed and not as the dots on
// the screen.
std::string text_of(GtkWidget* widget) {
  if (widget == app.text) {
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer(), &start, &end);
    // The buffer hands over a new string that must be freed here; the entry below keeps ownership
    // of the one it returns, which is copied.
    gchar* text = gtk_text_buffer_get_text(buffer(), &start, &end, FALSE);
    std::string result(text);
    g_free(text);
    return result;
  }
  return gtk_entry_get_text(GTK_ENTRY(widget));
}

// [start, end) of the selection and the caret, in characters.
std::pair<json, int> selection_of(GtkWidget* widget) {
  if (widget == app.text) {
    GtkTextIter start, end, caret;
    // The bounds come back in text order whichever way the selection was made, so the caret is
    // read separately from the insert mark: it may stand at either end.
    gtk_text_buffer_get_selection_bounds(buffer(), &start, &end);
    gtk_text_buffer_get_iter_at_mark(buffer(), &caret, gtk_text_buffer_get_insert(buffer()));
    return {json::array({gtk_text_iter_get_offset(&start), gtk_text_iter_get_offset(&end)}),
            gtk_text_iter_get_offset(&caret)};
  }
  gint start = 0, end = 0;
  // FALSE means nothing is selected; the range then collapses to the caret, so a caret after three
  // characters gives [3, 3].
  if (!gtk_editable_get_selection_bounds(GTK_EDITABLE(widget), &start, &end)) {
    start = end = gtk_editable_get_position(GTK_EDITABLE(widget));
  }
  return {json::array({start, end}), gtk_editable_get_position(GTK_EDITABLE(widget))};
}

// Replaces the selection when there is one, as a paste does. Lengths are passed in bytes, while
// caret positions count characters.
void insert_at_caret(GtkWidget* widget, const std::string& text) {
  if (widget == app.text) {
    gtk_text_buffer_delete_selection(buffer(), TRUE, TRUE);
    gtk_text_buffer_insert_at_cursor(buffer(), text.c_str(), static_cast<gint>(text.size()));
    return;
  }
  GtkEditable* editable = GTK_EDITABLE(widget);
  gtk_editable_delete_selection(editable);
  gint position = gtk_editable_get_position(editable);
  // Inserting moves `position` past the new text but not the entry's own caret: "xy" put into
  // "abcd" at 2 leaves position at 4, and the next call sets the caret there.
  gtk_editable_insert_text(editable, text.c_str(), static_cast<gint>(text.size()), &position);
  gtk_editable_set_position(editable, position);
}

json report() {
  json out;
  // The window remembers its focused widget even while another window is active, which is why
  // "active" is reported separately below.
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(app.window));
  out["focus"] = nullptr;
  for (const char* name : {"entry", "text", "password"}) {
    GtkWidget* widget = widget_named(name);
    out["texts"][name] = text_of(widget);
    auto [selection, caret] = selection_of(widget);
    out["selection"][name] = selection;
    out["caret"][name] = caret;
    if (focus == widget) out["focus"] = name;
  }
  out["active"] = gtk_window_is_active(GTK_WINDOW(app.window)) != FALSE;
  out["combos"] = app.combos;
  return out;
}

// These targets describe or manage the selection itself, so a dump names them under "targets" but
// never asks for their data.
bool is_meta(const std::string& type) {
  return type == "TARGETS" || type == "TIMESTAMP" || type == "MULTIPLE" || type == "SAVE_TARGETS";
}

// One dump in progress. The pending callback holds a shared pointer to it, which keeps it alive
// from one request to the next.
struct Dump {
  json targets = json::array();
  // The content types in the order the owner offered them; dump_from walks this list by index.
  std::vector<std::string> wanted;
  json items = json::array();
};

// Asks for the types one after another: GTK converts one selection at a time per requestor.
void dump_from(GtkClipboard* clipboard, std::shared_ptr<Dump> dump, std::size_t index) {
  // The only place a finished dump replies, so a clipboard without content types still gets its
  // one answer.
  if (index >= dump->wanted.size()) {
    reply(json{{"targets", dump->targets}, {"items", dump->items}});
    return;
  }
  // The C callback receives a single pointer, so the dump and its position travel in a heap object
  // that the callback takes back and deletes.
  struct Slot {
    std::shared_ptr<Dump> dump;
    std::size_t index;
  };
  const GdkAtom target = gdk_atom_intern(dump->wanted[index].c_str(), FALSE);
  gtk_clipboard_request_contents(
      clipboard, target,
      [](GtkClipboard* clipboard, GtkSelectionData* data, gpointer user) {
        std::unique_ptr<Slot> slot(static_cast<Slot*>(user));
        const gint length = gtk_selection_data_get_length(data);
        // A negative length means the owner did not deliver this type: it stays in "targets" but
        // gets no item. A length of zero is kept as an empty string.
        if (length >= 0) {
          const guchar* raw = gtk_selection_data_get_data(data);
          slot->dump->items.push_back(json::array(
              {slot->dump->wanted[slot->index],
               raw == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(raw), length)}));
        }
        dump_from(clipboard, slot->dump, slot->index + 1);
      },
      new Slot{std::move(dump), index});
}

void dump_clipboard() {
  // The request is asynchronous, so run_command may return before the reply is out, and a command
  // sent meanwhile may be answered first. A count of zero or less skips the loop and leaves both
  // lists empty.
  gtk_clipboard_request_targets(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard* clipboard, GdkAtom* atoms, gint count, gpointer) {
        auto dump = std::make_shared<Dump>();
        for (gint i = 0; i < count; ++i) {
          gchar* name = gdk_atom_name(atoms[i]);
          dump->targets.push_back(name);
          if (!is_meta(name)) dump->wanted.push_back(name);
          g_free(name);
        }
        dump_from(clipboard, dump, 0);
      },
      nullptr);
}

// Each pair's index becomes the `info` number of its target, and GTK hands that number back when
// someone asks for the type, which leads straight to the bytes.
void own_clipboard(const json& pairs) {
  // On the heap because requests arrive long after this function returns; the clear callback
  // deletes it once the clipboard gets new contents. It is filled completely before the targets
  // are built, since they point into its strings and a growing vector would move them.
  auto* items = new std::vector<std::pair<std::string, std::string>>();
  for (const json& pair : pairs) items->emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
  std::vector<GtkTargetEntry> targets;
  for (std::size_t i = 0; i < items->size(); ++i)
    targets.push_back(GtkTargetEntry{const_cast<gchar*>((*items)[i].first.c_str()), 0, static_cast<guint>(i)});
  gtk_clipboard_set_with_data(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), targets.data(), static_cast<guint>(targets.size()),
      [](GtkClipboard*, GtkSelectionData* data, guint info, gpointer user) {
        const auto& items = *static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
        const auto& [type, bytes] = items.at(info);
        // Format 8 means units of 8 bits, so the length is a plain byte count.
        gtk_selection_data_set(data, gdk_atom_intern(type.c_str(), FALSE), 8,
                               reinterpret_cast<const guchar*>(bytes.data()), static_cast<gint>(bytes.size()));
      },
      [](GtkClipboard*, gpointer user) { delete static_cast<std::vector<std::pair<std::string, std::string>>*>(user); },
      items);
}

// The rest of a command line as text: a JSON string when it is one, else as it stands.
std::string text_argument(const std::string& rest) {
  // The quoted form carries what a bare line cannot, such as line breaks or leading blanks.
  // Malformed JSON throws, and on_input turns that into an error reply.
  if (!rest.empty() && rest.front() == '"') return json::parse(rest).get<std::string>();
  return rest;
}

// Handles the commands without a widget first; whatever is left must name a widget as its second
// word.
void run_command(const std::string& line) {
  std::istringstream words(line);
  std::string command, name;
  words >> command;
  if (command == "quit") {
    // Answered before the loop is told to stop, so quit gets its reply line as well.
    reply(json{{"ok", true}});
    gtk_main_quit();
    return;
  }
  if (command == "report") return reply(report());
  if (command == "dump") return dump_clipboard();
  if (command == "own_large") {
    std::string type;
    std::size_t bytes = 0;
    words >> type >> bytes;
    own_clipboard(json::array({json::array({type, std::string(bytes, 'x')})}));
    return reply(json{{"ok", true}});
  }
  if (command == "own") {
    std::string rest;
    // std::ws drops the blanks after the command; getline then keeps the rest whole, inner blanks
    // included.
    std::getline(words >> std::ws, rest);
    own_clipboard(json::parse(rest));
    return reply(json{{"ok", true}});
  }
  words >> name;
  GtkWidget* widget = widget_named(name);
  // An unknown command usually ends here, since its second word is no widget; one followed by a
  // valid widget name reaches the last line of the function.
  if (widget == nullptr) return reply(json{{"error", "unknown widget or command: " + line}});
  if (command == "focus") {
    // Three separate things are asked for: raising the window, giving it the X input focus, and
    // choosing the widget inside it. The window manager acts in its own time, so the reply does
    // not prove the window is active; "active" in the report does.
    gtk_window_present_with_time(GTK_WINDOW(app.window), GDK_CURRENT_TIME);
    gdk_window_focus(gtk_widget_get_window(app.window), GDK_CURRENT_TIME);
    gtk_widget_grab_focus(widget);
    return reply(json{{"ok", true}});
  }
  if (command == "set") {
    std::string rest;
    std::getline(words >> std::ws, rest);
    const std::string text = text_argument(rest);
    if (widget == app.text) {
      gtk_text_buffer_set_text(buffer(), text.c_str(), static_cast<gint>(text.size()));
    } else {
      gtk_entry_set_text(GTK_ENTRY(widget), text.c_str());
    }
    return reply(json{{"ok", true}});
  }
  if (command == "select") {
    int from = 0, to = 0;
    if (!(words >> from >> to)) return reply(json{{"error", "select needs <from> <to>"}});
    if (widget == app.text) {
      GtkTextIter start, end;
      gtk_text_buffer_get_iter_at_offset(buffer(), &start, from);
      gtk_text_buffer_get_iter_at_offset(buffer(), &end, to);
      // The first position given is where the caret goes, hence end before start: "select text 2
      // 5" puts the caret at 5 and the other end at 2.
      gtk_text_buffer_select_range(buffer(), &end, &start);
    } else {
      gtk_editable_select_region(GTK_EDITABLE(widget), from, to);
    }
    return reply(json{{"ok", true}});
  }
  reply(json{{"error", "unknown command: " + line}});
}

// Input is looked at before hang-up, so commands already in the pipe still run when the test
// closes its end. One line is handled per call; GLib calls again while its buffer holds more.
gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer) {
  if ((condition & G_IO_IN) != 0) {
    gchar* line = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_NORMAL && line != nullptr) {
      std::string command(line, length);
      g_free(line);
      while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.pop_back();
      // An exception must not unwind through GTK's C main loop. Caught here, a failed parse or a
      // wrong JSON type becomes an error reply and the app goes on.
      try {
        if (!command.empty()) run_command(command);
      } catch (const std::exception& error) {
        reply(json{{"error", std::string("bad command: ") + error.what()}});
      }
      return G_SOURCE_CONTINUE;
    }
    g_free(line);
    // No full line is available yet, which is not the end of the input.
    if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
  }
  gtk_main_quit();  // standard input closed: the test is gone
  return G_SOURCE_REMOVE;
}

// Runs after the change, so the text is the new content. Replacing text can be noted in two steps,
// the removal and then the insertion. Each line is flushed at once, as a test reads the file while
// the app runs.
void note_change(const char* widget) {
  if (app.changes == nullptr) return;
  const json line{{"widget", widget}, {"text", text_of(widget_named(widget))}, {"at_us", g_get_monotonic_time()}};
  std::fprintf(app.changes, "%s\n", line.dump().c_str());
  std::fflush(app.changes);
}

gboolean on_key(GtkWidget*, GdkEventKey* key, gpointer) {
  // Pressing Control or Shift itself also arrives as a key event and is no combo.
  if (key->is_modifier) return FALSE;
  // The mask drops Caps Lock and Num Lock, which would otherwise count as modifiers.
  const GdkModifierType mods = static_cast<GdkModifierType>(key->state & gtk_accelerator_get_default_mod_mask());
  if ((mods & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) == 0) return FALSE;
  std::string combo;
  // The order is fixed whatever order the keys went down in, so Alt then Control with x is always
  // "ctrl+alt+x".
  if (mods & GDK_CONTROL_MASK) combo += "ctrl+";
  if (mods & GDK_SHIFT_MASK) combo += "shift+";
  if (mods & GDK_MOD1_MASK) combo += "alt+";
  // With Shift held the key value is "V"; lowering it gives the "v" that the comparison below
  // expects.
  const char* name = gdk_keyval_name(gdk_keyval_to_lower(key->keyval));
  combo += name != nullptr ? name : "?";
  app.combos.push_back(combo);
  if (combo == "ctrl+shift+v") {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(app.window));
    // Waits in a nested main loop until the clipboard's owner answers, so other events, commands
    // included, can be handled before this returns.
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (focus != nullptr && text != nullptr) insert_at_caret(focus, text);
    g_free(text);
    // TRUE ends the handling here, so the focused widget does not act on the same key press as
    // well.
    return TRUE;
  }
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  std::string app_class = "QuillonTarget";
  std::string title = "Quillon target";
  // Options come in pairs. A last flag without its value is not visited here but makes argc even:
  // "--class X --title" gives argc 4 and is refused after the loop.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--class") {
      app_class = argv[i + 1];
    } else if (flag == "--title") {
      title = argv[i + 1];
    } else if (flag == "--changes") {
      // Appending keeps the lines of an earlier run in the same file.
      app.changes = std::fopen(argv[i + 1], "a");
      if (app.changes == nullptr) {
        std::fprintf(stderr, "cannot open %s\n", argv[i + 1]);
        return 2;
      }
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (argc % 2 == 0) {
    std::fprintf(stderr, "usage: %s [--class NAME] [--title TEXT] [--changes FILE]\n", argv[0]);
    return 2;
  }
  g_set_prgname("quillon-target-app");
  gtk_init(&argc, &argv);
  // Has to come before the window is realised, as GDK writes WM_CLASS at that point.
  gdk_set_program_class(app_class.c_str());

  app.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(app.window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(app.window), 480, 360);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  app.entry = gtk_entry_new();
  app.text = gtk_text_view_new();
  app.password = gtk_entry_new();
  // Hides the characters on the screen only; the purpose set next tells input methods that this is
  // a password.
  gtk_entry_set_visibility(GTK_ENTRY(app.password), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(app.password), GTK_INPUT_PURPOSE_PASSWORD);
  gtk_widget_set_size_request(app.text, -1, 200);
  gtk_box_pack_start(GTK_BOX(box), app.entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), app.text, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), app.password, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(app.window), box);
  // A handler on the window runs before the window passes the key to the focused widget, so on_key
  // sees every key first.
  g_signal_connect(app.window, "key-press-event", G_CALLBACK(on_key), nullptr);
  // The plus sign turns the lambda into a plain function pointer, which the G_CALLBACK cast needs.
  g_signal_connect(app.entry, "changed", G_CALLBACK(+[](GtkEditable*, gpointer) { note_change("entry"); }), nullptr);
  g_signal_connect(app.password, "changed", G_CALLBACK(+[](GtkEditable*, gpointer) { note_change("password"); }),
                   nullptr);
  // A text view has no "changed" signal of its own; its buffer has.
  g_signal_connect(buffer(), "changed", G_CALLBACK(+[](GtkTextBuffer*, gpointer) { note_change("text"); }), nullptr);
  g_signal_connect(app.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // By the map event the X window exists, so its id can be reported to the test.
  g_signal_connect(app.window, "map-event", G_CALLBACK(+[](GtkWidget* window, GdkEvent*, gpointer) -> gboolean {
                     if (!app.ready_sent) {
                       app.ready_sent = true;
                       reply(json{{"event", "ready"},
                                  {"pid", static_cast<long>(getpid())},
                                  {"window", static_cast<unsigned long>(gdk_x11_window_get_xid(gtk_widget_get_window(window)))}});
                     }
                     return FALSE;
                   }),
                   nullptr);
  // Shown only after the signals are connected, so the first map event is not missed.
  gtk_widget_show_all(app.window);

  GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
  gtk_main();
  g_io_channel_unref(input);
  return 0;
}
