/*
 * Types text and posts key combinations as XTEST events on a private Xlib connection. Typing turns
 * characters into keysyms, looks them up in a snapshot of the keyboard map and borrows empty key
 * codes for those not found. A combo uses only keys that already exist. Both hold mutex_ while
 * they use the display and release held modifiers before pressing anything. Requests are buffered,
 * so XSync marks the points where the server must have handled them before a pause or a return.
 */
#include "target/x11/xtest_keys.h"

#include <algorithm>
#include <map>
#include <thread>
#include <vector>

#include "util/utf8.h"

// Xlib last: it defines macros such as None, Bool and Status.
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace quillon::target {

// Closes the display on every exit, including the early returns of open; the null test covers a
// display that never opened.
struct XTestKeys::Connection {
  Display* display = nullptr;
  int min_keycode = 0, max_keycode = 0;
  ~Connection() {
    if (display != nullptr) XCloseDisplay(display);
  }
};

namespace {

// Printable Latin-1 characters have keysyms equal to their code points. Others carry the Unicode
// flag: U+20AC becomes 0x010020AC. Line ends and tabs need the named keys, since they have no
// printable keysym.
KeySym keysym_for(char32_t c) {
  if (c == U'\n' || c == U'\r') return XK_Return;
  if (c == U'\t') return XK_Tab;
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<KeySym>(c);
  return static_cast<KeySym>(0x01000000 | c);
}

// The keyboard map as the core protocol gives it, with the key codes it leaves empty.
struct KeyMap {
  // The symbols of a key code start at (code - min_keycode) * per_keycode, one column per shift
  // level or group.
  int min_keycode = 0;
  int per_keycode = 0;
  std::vector<KeySym> symbols;
  std::vector<KeyCode> spare;

  static KeyMap read(Display* display, int min_keycode, int max_keycode) {
    KeyMap map;
    map.min_keycode = min_keycode;
    const int count = max_keycode - min_keycode + 1;
    KeySym* symbols = XGetKeyboardMapping(display, static_cast<KeyCode>(min_keycode), count, &map.per_keycode);
    // With no symbols and no spare codes, find answers none and nothing can be borrowed.
    if (symbols == nullptr) return map;
    map.symbols.assign(symbols, symbols + count * map.per_keycode);
    XFree(symbols);
    for (int i = 0; i < count; ++i) {
      bool empty = true;
      // A code counts as spare only if all its columns are empty, so borrowing never overwrites a
      // symbol in use.
      for (int k = 0; k < map.per_keycode && empty; ++k) empty = map.symbols[i * map.per_keycode + k] == NoSymbol;
      if (empty) map.spare.push_back(static_cast<KeyCode>(min_keycode + i));
    }
    return map;
  }
  // The key producing `symbol` unshifted (preferred) or shifted; none when no key does.
  std::optional<std::pair<KeyCode, bool>> find(KeySym symbol) const {
    if (per_keycode == 0) return std::nullopt;
    const std::size_t count = symbols.size() / per_keycode;
    // Columns form the outer loop so that an unshifted match on a high key code wins over a
    // shifted match on a lower one.
    for (int column : {0, 1}) {
      if (column >= per_keycode) break;
      for (std::size_t i = 0; i < count; ++i) {
        if (symbols[i * per_keycode + column] == symbol)
          return std::pair{static_cast<KeyCode>(min_keycode + i), column == 1};
      }
    }
    return std::nullopt;
  }
};

bool fake_key(Display* display, KeyCode keycode, bool down) {
  // CurrentTime is 0 and stands in the delay argument here, so the event is posted without delay.
  return XTestFakeKeyEvent(display, keycode, down ? True : False, CurrentTime) != 0;
}

// Releases every modifier key that is down now, so that what we post carries only its own modifiers.
void release_held_modifiers(Display* display) {
  // One bit per key code, 256 in all: code 50 is bit 2 of byte 6.
  char keys[32] = {};
  XQueryKeymap(display, keys);
  XModifierKeymap* modifiers = XGetModifierMapping(display);
  if (modifiers == nullptr) return;
  // The map has eight modifiers with max_keypermod slots each; a slot holding 0 is unused.
  for (int i = 0; i < 8 * modifiers->max_keypermod; ++i) {
    const KeyCode keycode = modifiers->modifiermap[i];
    if (keycode != 0 && (keys[keycode / 8] & (1 << (keycode % 8))) != 0) fake_key(display, keycode, false);
  }
  XFreeModifiermap(modifiers);
  XSync(display, False);
}

void map_key(Display* display, KeyCode keycode, KeySym symbol) {
  // Both shift levels get the symbol, so a borrowed key gives the same character with or without
  // Shift. Passing NoSymbol empties the code again.
  KeySym symbols[2] = {symbol, symbol};
  XChangeKeyboardMapping(display, keycode, 2, symbols, 1);
}

}  // namespace

Result<std::unique_ptr<XTestKeys>> XTestKeys::open(const std::string& display_name, KeyTiming timing, KeySleep sleep) {
  auto connection = std::make_unique<Connection>();
  connection->display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (connection->display == nullptr) return make_error(std::string("cannot open the X display"));
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (XTestQueryExtension(connection->display, &event_base, &error_base, &major, &minor) == 0)
    return make_error(std::string("the X display has no XTEST extension"));
  XDisplayKeycodes(connection->display, &connection->min_keycode, &connection->max_keycode);
  // An empty sleep function would throw when called, so the real one takes its place.
  if (!sleep) sleep = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
  return std::unique_ptr<XTestKeys>(new XTestKeys(std::move(connection), timing, std::move(sleep)));
}

XTestKeys::XTestKeys(std::unique_ptr<Connection> connection, KeyTiming timing, KeySleep sleep)
    : connection_(std::move(connection)), timing_(timing), sleep_(std::move(sleep)) {}
XTestKeys::~XTestKeys() = default;

Status XTestKeys::type_text(std::string_view text) {
  QUILLON_TRY_ASSIGN(const std::vector<std::string> chunks, type_chunks(text));
  if (chunks.empty()) return ok_status();
  std::lock_guard lock(mutex_);
  Display* display = connection_->display;
  release_held_modifiers(display);
  // Read before anything is borrowed and not refreshed, so map.spare stays the full list of free
  // codes throughout the call and borrowed keys must be looked up separately.
  const KeyMap map = KeyMap::read(display, connection_->min_keycode, connection_->max_keycode);
  const std::optional<std::pair<KeyCode, bool>> shift = map.find(XK_Shift_L);

  // Characters no key produces borrow the free key codes. All of them are mapped before the first key
  // goes out, so the target sees one map change instead of one per chunk; a text with more such
  // characters than free keys maps them batch by batch.
  std::vector<std::u32string> characters;
  // The dereference requires that every chunk from type_chunks decodes as UTF-8.
  for (const std::string& chunk : chunks) characters.push_back(*decode_utf8(chunk));
  std::map<KeySym, KeyCode> borrowed;
  // Lets the target finish reading the keys already sent before their codes are emptied. Clearing
  // borrowed makes the whole spare list available to the next batch, and a second call does
  // nothing.
  auto put_back = [&] {
    if (borrowed.empty()) return;
    XSync(display, False);
    sleep_(timing_.settle);
    for (const auto& [symbol, keycode] : borrowed) map_key(display, keycode, NoSymbol);
    XSync(display, False);
    borrowed.clear();
  };
  // Borrows keys for the characters missing from the chunks at and after `from`, as many as there are
  // free keys.
  auto borrow_from = [&](std::size_t from) {
    for (std::size_t index = from; index < characters.size(); ++index) {
      for (char32_t c : characters[index]) {
        const KeySym symbol = keysym_for(c);
        // A repeated character takes one key code only.
        if (map.find(symbol) || borrowed.contains(symbol)) continue;
        if (borrowed.size() == map.spare.size()) return;
        // The size of borrowed is also the index of the next free code, which holds because
        // entries are only added between two calls of put_back.
        const KeyCode keycode = map.spare[borrowed.size()];
        map_key(display, keycode, symbol);
        borrowed[symbol] = keycode;
      }
    }
  };
  // Borrowed keys come first and never ask for Shift; the snapshot answers for the rest.
  auto key_for = [&](KeySym symbol) -> std::optional<std::pair<KeyCode, bool>> {
    if (const auto found = borrowed.find(symbol); found != borrowed.end()) return std::pair{found->second, false};
    return map.find(symbol);
  };

  Status status = ok_status();
  for (std::size_t index = 0; index < characters.size() && status.ok(); ++index) {
    bool ready = true;
    for (char32_t c : characters[index]) ready = ready && key_for(keysym_for(c)).has_value();
    // Entered when a chunk needs a symbol not mapped yet. With two free keys and chunks needing A,
    // then B and C, the first batch maps A and B; the second chunk lacks C, so both codes are
    // emptied and B and C are mapped. Batches start at a chunk boundary, so no remapping happens
    // inside a chunk.
    if (!ready) {
      put_back();
      borrow_from(index);
      // The new map must be in force, and the target given time to pick it up, before keys rely on
      // it.
      XSync(display, False);
      sleep_(timing_.settle);
      ready = true;
      for (char32_t c : characters[index]) ready = ready && key_for(keysym_for(c)).has_value();
      // Still not ready after starting with all free keys: this single chunk needs more distinct
      // symbols than there are spare codes.
      if (!ready) {
        status = make_error(std::string("the keyboard map has too few free keys"));
        break;
      }
    }
    for (char32_t c : characters[index]) {
      const std::pair<KeyCode, bool> key = *key_for(keysym_for(c));
      const bool shifted = key.second && shift;
      const bool posted = (!shifted || fake_key(display, shift->first, true)) && fake_key(display, key.first, true) &&
                          fake_key(display, key.first, false) && (!shifted || fake_key(display, shift->first, false));
      if (!posted) {
        status = make_error(std::string("keyboard event"));
        break;
      }
    }
    XSync(display, False);
    sleep_(timing_.chunk_pause);
  }
  // Reached after errors too, so borrowed codes are emptied whatever the outcome.
  put_back();
  return status;
}

Status XTestKeys::post_combo(const KeyCombo& combo) {
  // Takes an X keysym name such as "Return", not a character to type.
  const KeySym symbol = XStringToKeysym(combo.key.c_str());
  if (symbol == NoSymbol) return make_error("unknown key " + combo.key);
  std::lock_guard lock(mutex_);
  Display* display = connection_->display;
  const KeyCode keycode = XKeysymToKeycode(display, symbol);
  if (keycode == 0) return make_error("no key for " + combo.key);
  // Key codes are collected before any event is posted, so a missing modifier returns with nothing
  // pressed.
  std::vector<KeyCode> modifiers;
  for (auto [wanted, modifier] : {std::pair{combo.control, XK_Control_L}, std::pair{combo.shift, XK_Shift_L},
                                  std::pair{combo.alt, XK_Alt_L}}) {
    if (!wanted) continue;
    const KeyCode modifier_code = XKeysymToKeycode(display, modifier);
    if (modifier_code == 0) return make_error(std::string("no modifier key on the keyboard map"));
    modifiers.push_back(modifier_code);
  }
  release_held_modifiers(display);
  bool posted = true;
  for (KeyCode modifier : modifiers) posted = posted && fake_key(display, modifier, true);
  posted = posted && fake_key(display, keycode, true) && fake_key(display, keycode, false);
  // Releases run in reverse order: Control and Shift go down in that order and come up Shift
  // first. fake_key stands before the && so that each release is attempted even when an earlier
  // event failed, while posted still remembers the failure.
  for (auto modifier = modifiers.rbegin(); modifier != modifiers.rend(); ++modifier)
    posted = fake_key(display, *modifier, false) && posted;
  XSync(display, False);
  if (!posted) return make_error(std::string("keyboard event"));
  return ok_status();
}

}  // namespace quillon::target
