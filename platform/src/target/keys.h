// Synthetic keyboard input into whatever window has the keyboard: text typed as key presses, and key
// combinations. Keys that happen to be held (the user's modifiers) are released first, so a combination
// carries exactly its own modifiers and typed letters come out unshifted.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace quillon::target {

struct KeyCombo {
  bool control = false;
  bool shift = false;
  bool alt = false;
  std::string key;  // a key name: a lower-case letter ("v"), or "Return", "Tab", "Escape"...
  friend bool operator==(const KeyCombo&, const KeyCombo&) = default;
};

// "ctrl+shift+v": modifiers in the order ctrl, shift, alt, then the key.
std::string combo_text(const KeyCombo& combo);

inline KeyCombo paste_combo(bool terminal) { return KeyCombo{true, terminal, false, "v"}; }
inline KeyCombo copy_combo(bool terminal) { return KeyCombo{true, terminal, false, "c"}; }

// Typing goes in chunks of at most this many UTF-16 code units, a character never split across two,
// with a pause after each chunk.
inline constexpr std::size_t kTypeChunkUnits = 20;
inline constexpr std::chrono::milliseconds kTypeChunkPause{2};

// The chunks `text` (UTF-8) is typed in; invalid UTF-8 is an error.
Result<std::vector<std::string>> type_chunks(std::string_view text);

// Sleeps for the duration; injected so tests do not wait on the clock.
using KeySleep = std::function<void(std::chrono::milliseconds)>;

class KeyPoster {
 public:
  virtual ~KeyPoster() = default;
  // Types `text` (UTF-8; "\n" is Return, "\t" Tab). An error after the first chunk may leave a prefix
  // in the target.
  virtual Status type_text(std::string_view text) = 0;
  // One press and one release of the key with exactly the combination's modifiers.
  virtual Status post_combo(const KeyCombo& combo) = 0;
};

}  // namespace quillon::target
