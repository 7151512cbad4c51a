/*
 * Holds the shell's rules that need no window or display: reading and showing chords, checking
 * sizes, positions, icons and events, wording errors, and running one command call. The checks
 * return an error naming the window, tray icon, event or chord concerned, and change nothing.
 * Nothing here keeps state between calls; the constant tables are the only shared data.
 */
#include "shell/shell_rules.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace quillon::platform {
namespace {

// Far beyond any desktop, and within what X coordinates and sizes can carry.
constexpr double kMaxWholePoints = 32767;

// The values are combined as bits, and parse_chord reads 0 as "no such modifier", so each needs
// its own nonzero bit.
constexpr std::array<std::pair<std::string_view, ChordModifier>, 4> kModifierNames{{
    {"cmd", kChordCmd},
    {"alt", kChordAlt},
    {"shift", kChordShift},
    {"ctrl", kChordCtrl},
}};

// Expects text already lowered: "A" is refused here, and parse_chord accepts it only because it
// lowers first.
bool is_key_name(std::string_view key) {
  if (key.size() == 1) return (key[0] >= 'a' && key[0] <= 'z') || (key[0] >= '0' && key[0] <= '9');
  return key == "space" || key == "enter" || key == "escape";
}

// Changes only A to Z, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through untouched.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

// Splits at each '+': every piece but the last must be a modifier, and the last must be a key.
// "Alt+Shift+Space" sets the alt and shift bits and gives the key "space". Modifiers may come in
// any order, but "alt" alone fails as an unknown key and "a+b" as an unknown modifier. Errors
// quote the text as given, not the lowered copy.
Result<Chord> parse_chord(std::string_view text) {
  const std::string lowered = lower_ascii(text);
  auto invalid = [&](std::string_view why) {
    return make_error("invalid shortcut \"" + std::string(text) + "\": " + std::string(why));
  };
  Chord out;
  std::string_view rest = lowered;
  while (true) {
    const std::size_t plus = rest.find('+');
    const std::string_view piece = rest.substr(0, plus);
    // Catches empty text, a leading or doubled '+', and a trailing one as in "alt+".
    if (piece.empty()) return invalid("empty name between '+' signs");
    if (plus == std::string_view::npos) {
      if (!is_key_name(piece)) return invalid("unknown key \"" + std::string(piece) + "\"");
      out.key = std::string(piece);
      break;
    }
    unsigned bit = 0;
    for (const auto& [name, modifier] : kModifierNames)
      if (piece == name) bit = modifier;
    if (bit == 0) return invalid("unknown modifier \"" + std::string(piece) + "\"");
    if (out.modifiers & bit) return invalid("modifier \"" + std::string(piece) + "\" given twice");
    out.modifiers |= bit;
    rest = rest.substr(plus + 1);
  }
  return out;
}

// Shared by the function that writes the error and the one that recognises it, so the wording can
// change here without the two drifting apart.
constexpr std::string_view kTakenSuffix = ": the key combination is taken by another program";

std::string shortcut_taken_error(std::string_view chord) {
  return "failed to register shortcut " + std::string(chord) + std::string(kTakenSuffix);
}

bool is_shortcut_taken_error(std::string_view error) { return error.ends_with(kTakenSuffix); }

// Does no validation: known names are replaced, other pieces get a capital first letter, and empty
// pieces stay empty. "cmd+shift+k" becomes "Super+Shift+K".
std::string chord_display_name(std::string_view chord) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kNames{{
      {"cmd", "Super"},
      {"alt", "Alt"},
      {"shift", "Shift"},
      {"ctrl", "Ctrl"},
      {"space", "Space"},
      {"enter", "Enter"},
      {"escape", "Esc"},
  }};
  const std::string lowered = lower_ascii(chord);
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = lowered.find('+', start);
    std::string piece = lowered.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    auto known = std::find_if(kNames.begin(), kNames.end(), [&](const auto& entry) { return entry.first == piece; });
    if (known != kNames.end())
      piece = std::string(known->second);
    else if (!piece.empty() && piece[0] >= 'a' && piece[0] <= 'z')
      piece[0] = static_cast<char>(piece[0] - 'a' + 'A');
    out += piece;
    if (plus == std::string::npos) break;
    out += '+';
    start = plus + 1;
  }
  return out;
}

// A minimum of 0 passes as no limit. An icon of size 0 must have no pixels, while size 16 needs 16
// x 16 x 4 = 1024 bytes.
Status check_window_spec(const WindowSpec& spec) {
  if (spec.label.empty()) return make_error("a window needs a label");
  if (spec.width == 0 || spec.height == 0)
    return make_error("window " + spec.label + " needs a width and a height above zero");
  if (spec.page.empty()) return make_error("window " + spec.label + " needs a page");
  if (spec.min_width > spec.width || spec.min_height > spec.height)
    return make_error("window " + spec.label + " is smaller than its minimum size");
  if (spec.icon.rgba.size() != std::size_t{spec.icon.size} * spec.icon.size * 4)
    return make_error("the icon of window " + spec.label + " needs size x size RGBA pixels");
  return ok_status();
}

Status check_size(std::string_view label, PhysicalSize size) {
  if (size.width == 0 || size.height == 0)
    return make_error("window " + std::string(label) + " needs a width and a height above zero");
  return ok_status();
}

// The finite and upper-limit tests come before the casts, because converting an out-of-range
// double to an integer is undefined behaviour.
Result<PhysicalSize> whole_points_size(std::string_view label, double width, double height) {
  if (!std::isfinite(width) || !std::isfinite(height) || width > kMaxWholePoints || height > kMaxWholePoints)
    return make_error("window " + std::string(label) + " needs a finite size");
  // Negative sizes are raised to 0 so the unsigned cast is defined; check_size then refuses them.
  // 0.4 also rounds to 0 and is refused, while 0.5 becomes 1.
  const PhysicalSize size{static_cast<std::uint32_t>(std::max(0.0, std::round(width))),
                          static_cast<std::uint32_t>(std::max(0.0, std::round(height)))};
  QUILLON_TRY(check_size(label, size));
  return size;
}

// Negative coordinates are valid, so the limit applies to the absolute value. Halves round away
// from zero: -10.5 becomes -11.
Result<PhysicalPosition> whole_points_position(std::string_view label, double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y) || std::abs(x) > kMaxWholePoints || std::abs(y) > kMaxWholePoints)
    return make_error("window " + std::string(label) + " needs a finite position");
  return PhysicalPosition{static_cast<std::int32_t>(std::round(x)), static_cast<std::int32_t>(std::round(y))};
}

// Unlike a window's icon, a tray icon cannot be left out: size 0 is an error even with no pixels.
Status check_tray_icon(std::string_view id, const TrayIcon& icon) {
  if (id.empty()) return make_error("a tray icon needs an id");
  const std::size_t expected = std::size_t{icon.size} * icon.size * 4;
  if (icon.size == 0 || icon.rgba.size() != expected)
    return make_error("tray icon " + std::string(id) + " has " + std::to_string(icon.rgba.size()) +
                      " bytes of pixels, " + std::to_string(icon.size) + " x " + std::to_string(icon.size) +
                      " RGBA needs " + std::to_string(expected));
  return ok_status();
}

// With an explicit length, g_utf8_validate also refuses a name containing a NUL byte. The payload
// must be a complete JSON text, so an empty one fails; accept() reports that without throwing.
Status check_event(std::string_view event, std::string_view payload_json) {
  if (event.empty() || !g_utf8_validate(event.data(), static_cast<gssize>(event.size()), nullptr))
    return make_error("an event needs a UTF-8 name");
  if (!nlohmann::json::accept(payload_json))
    return make_error("the payload of event " + std::string(event) + " is not JSON");
  return ok_status();
}

std::string no_window_error(std::string_view label) { return "no window labelled " + std::string(label); }

std::string no_tray_error(std::string_view id) { return "no tray icon " + std::string(id); }

std::string loop_not_running_error() { return "the shell's loop is not running"; }

// Wraps `deliver` so that every answer passes the JSON check first, whether it comes during the
// handler or later.
void run_command_call(const CommandHandler& handler, std::string_view label, std::string_view command,
                      std::string_view args_json, CommandResponder::Deliver deliver) {
  // The answer may come after this call has returned, when the view `command` may no longer be
  // valid, so the callback keeps its own copy of the name.
  std::string name(command);
  CommandResponder responder(name, [name, deliver = std::move(deliver)](CommandReply reply) {
    // Only successful replies are parsed; an error is plain text and goes through as it is.
    if (reply.ok && !nlohmann::json::accept(reply.json_or_error))
      reply = {false, "command " + name + " answered with invalid JSON"};
    deliver(std::move(reply));
  });
  if (!handler) {
    responder.reject("no command handler");
    return;
  }
  // A handler that returned false but had already answered keeps its answer. One that returned
  // true may still be pending, and is left to answer later.
  if (!handler(label, command, args_json, responder) && responder.pending())
    responder.reject("Command " + name + " not found");
}

}  // namespace quillon::platform
