/*
 * Writes a combination as text and cuts UTF-8 text into pieces for typing; both functions depend
 * on their arguments alone.
 */
#include "target/keys.h"

#include "util/utf8.h"

namespace quillon::target {

std::string combo_text(const KeyCombo& combo) {
  std::string text;
  if (combo.control) text += "ctrl+";
  if (combo.shift) text += "shift+";
  if (combo.alt) text += "alt+";
  return text + combo.key;
}

Result<std::vector<std::string>> type_chunks(std::string_view text) {
  const std::optional<std::u32string> characters = decode_utf8(text);
  if (!characters) return make_error(std::string("the text is not valid UTF-8"));
  std::vector<std::string> chunks;
  std::string chunk;
  std::size_t units = 0;
  for (char32_t c : *characters) {
    const std::size_t width = c >= 0x10000 ? 2 : 1;
    // Cuts before the character that would overflow: after 19 units a two-unit character would
    // make 21, so it opens the next chunk.
    if (units + width > kTypeChunkUnits) {
      chunks.push_back(std::move(chunk));
      chunk.clear();
      units = 0;
    }
    append_utf8(chunk, c);
    units += width;
  }
  if (!chunk.empty()) chunks.push_back(std::move(chunk));
  return chunks;
}

}  // namespace quillon::target
