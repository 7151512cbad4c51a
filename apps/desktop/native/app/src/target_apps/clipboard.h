// Reading the desktop clipboard's text for the built-in value "clipboard".
#pragma once

#include <optional>
#include <string>

namespace quillon {

class ClipboardReader {
 public:
  virtual ~ClipboardReader() = default;
  // The clipboard's text; none when it holds no text or cannot be read.
  virtual std::optional<std::string> read_text() = 0;
};

// The program's clipboard.
ClipboardReader& clipboard_reader();

}  // namespace quillon
