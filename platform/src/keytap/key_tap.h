// A listen-only watch on the keyboard of the whole session, for keys no global shortcut can be bound to
// (a lone modifier). Events come in the classic keyboard event model the application's key names are
// defined in: a key-down for an ordinary key, a flags-changed event for a modifier (its key code and the
// modifier flags after the change), and a notice when the system stopped the tap.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>

namespace quillon::platform {

enum class KeyTapEventType : std::uint32_t {
  KeyDown = 10,
  FlagsChanged = 12,
  DisabledByTimeout = 0xFFFFFFFEu,
  DisabledByUserInput = 0xFFFFFFFFu,
};

// The key codes and flag bits of the three keys a user can pick as a lone dictation key.
inline constexpr std::uint32_t kFnKeyCode = 63;
inline constexpr std::uint32_t kRightSuperKeyCode = 54;
inline constexpr std::uint32_t kRightAltKeyCode = 61;
inline constexpr std::uint64_t kFnFlag = 0x800000;
inline constexpr std::uint64_t kRightSuperFlag = 0x10;
inline constexpr std::uint64_t kRightAltFlag = 0x40;

// Every other modifier reports its own key code plus this, so that no key code of the desktop can pass
// for one of the three above (a byte-sized code never matches).
inline constexpr std::uint32_t kOtherModifierCodeBase = 0x100;

struct KeyTapEvent {
  KeyTapEventType type = KeyTapEventType::KeyDown;
  std::uint32_t key_code = 0;  // 0 in a key-down: ordinary keys are not identified
  std::uint64_t flags = 0;     // the flag bits of the watched keys held down after this event
  bool operator==(const KeyTapEvent&) const = default;
};

using KeyTapCallback = std::function<void(const KeyTapEvent& event)>;

// One tap. Thread-safe: set_enabled and is_enabled may be called from any thread, the callback
// included; the callback runs on the thread of run() and must return at once.
class KeyTap {
 public:
  virtual ~KeyTap() = default;
  // Starts or stops the delivery of events.
  virtual void set_enabled(bool enabled) = 0;
  // Whether events are being delivered: the watch is in place.
  virtual bool is_enabled() const = 0;
  // Delivers events to the callback until stop is requested.
  virtual void run(std::stop_token stop) = 0;
};

}  // namespace quillon::platform
