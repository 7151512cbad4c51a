// The desktop clipboard (CLIPBOARD) as an ordered list of (type, bytes) items, with a count of its
// changes of owner so that a write by someone else between two looks can be told apart from our own.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace quillon::target {

// The types a rendered text goes on the clipboard under, and the empty marker that tells clipboard
// managers our paste content is transient.
inline constexpr std::string_view kTypeRtf = "text/rtf";
inline constexpr std::string_view kTypeHtml = "text/html";
inline constexpr std::string_view kTypeUtf8String = "UTF8_STRING";
inline constexpr std::string_view kTypePlainUtf8 = "text/plain;charset=utf-8";
inline constexpr std::string_view kTypeTransient = "org.nspasteboard.TransientType";

// The two selections a paste can come from: CLIPBOARD (Ctrl+V, Ctrl+Shift+V) and PRIMARY (Shift+Insert in
// xterm and urxvt).
enum class Selection { Clipboard, Primary };

struct ClipboardItem {
  std::string type;
  std::string bytes;
  friend bool operator==(const ClipboardItem&, const ClipboardItem&) = default;
};
using ClipboardItems = std::vector<ClipboardItem>;

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // How many times the clipboard changed owner since this object began watching; moves on with every
  // write, ours included.
  virtual std::int64_t change_count() = 0;
  // Makes us the clipboard's owner serving exactly `items` (in this order); with none, gives the
  // clipboard up so that it is empty. Returns the change count including this change.
  virtual Result<std::int64_t> write(const ClipboardItems& items) = 0;
  // Every type the clipboard offers with its bytes, in the owner's order: the meta types (TARGETS,
  // TIMESTAMP, MULTIPLE, SAVE_TARGETS...) and the transient marker left out, as is a type the owner
  // refused. Empty when the clipboard is empty. An error when it could not be read whole: the owner
  // stopped sending (no byte for a while) before every type had come.
  virtual Result<ClipboardItems> snapshot() = 0;

  // Makes us the owner of PRIMARY too, serving the same items: the selection xterm and urxvt paste on
  // Shift+Insert. PRIMARY's owner changes are not counted.
  virtual Status own_primary(const ClipboardItems& items) = 0;
  // Gives PRIMARY up when we still own it (a selection made since is left alone).
  virtual void release_primary() = 0;
  // How many requests for the content we own as `selection` were answered so far (a request for the
  // list of types alone does not count).
  virtual std::uint64_t requests_served(Selection selection) = 0;
  // Waits up to `bound` until more than `seen` requests for `selection` were answered; whether they were.
  virtual bool await_request_served(Selection selection, std::uint64_t seen, std::chrono::milliseconds bound) = 0;
};

}  // namespace quillon::target
