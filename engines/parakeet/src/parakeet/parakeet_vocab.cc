/*
 * Turns vocabulary text into a table of token texts indexed by id, and picks the blank token's id.
 * The path version reads the whole file and hands its text to the text version, which takes one
 * line at a time, splits it at the last space, parses the right part as the id and converts the
 * word markers in the left part. An id over the limit ends the parse before the table can grow to
 * it.
 */
#include "parakeet/parakeet_vocab.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>

namespace quillon {
namespace {

constexpr std::string_view kWordStart = "\xE2\x96\x81";  // U+2581
constexpr std::string_view kBlankPiece = "<blk>";

enum class IdParse { Ok, NotANumber, TooLarge };

// An unsigned decimal with at most one leading "+" and nothing else.
IdParse parse_id(std::string_view text, std::uint32_t& id) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return IdParse::NotANumber;
  // Checking all characters first means that a long run of digits ending in a letter is
  // NotANumber, so its line is skipped, and not TooLarge, which would fail the parse.
  for (const char c : text) {
    if (c < '0' || c > '9') return IdParse::NotANumber;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    // Clamping at one past the limit keeps the product from overflowing, however many digits
    // follow: 99999999999999999999999 sticks at 1048576 and comes out as TooLarge.
    value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(c - '0'), kMaxParakeetTokenId + 1ull);
  }
  if (value > kMaxParakeetTokenId) return IdParse::TooLarge;
  id = static_cast<std::uint32_t>(value);
  return IdParse::Ok;
}

std::string piece_text(std::string_view raw) {
  std::string piece;
  piece.reserve(raw.size());
  while (!raw.empty()) {
    if (raw.substr(0, kWordStart.size()) == kWordStart) {
      piece.push_back(' ');
      raw.remove_prefix(kWordStart.size());
    } else {
      piece.push_back(raw.front());
      raw.remove_prefix(1);
    }
  }
  return piece;
}

}  // namespace

Result<ParakeetVocab, ParakeetError> parse_parakeet_vocab_text(std::string_view text) {
  ParakeetVocab vocab;
  // Optional because 0 is a valid blank id and must differ from "no <blk> line seen".
  std::optional<std::uint32_t> blank;
  std::size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // With npos, end + 1 would wrap to 0 and the loop would never finish an unterminated last
    // line.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    const std::size_t space = line.rfind(' ');
    if (space == std::string_view::npos) continue;
    std::uint32_t id = 0;
    switch (parse_id(line.substr(space + 1), id)) {
      case IdParse::NotANumber:
        continue;
      case IdParse::TooLarge:
        return make_error(ParakeetError::model("vocabulary line " + std::to_string(line_number) +
                                               " has a token id above " + std::to_string(kMaxParakeetTokenId)));
      case IdParse::Ok:
        break;
    }
    std::string piece = piece_text(line.substr(0, space));
    if (piece == kBlankPiece) blank = id;
    if (id >= vocab.pieces.size()) vocab.pieces.resize(static_cast<std::size_t>(id) + 1);
    vocab.pieces[id] = std::move(piece);
  }
  if (blank) {
    vocab.blank_id = *blank;
  } else {
    // The fallback is the largest id, not the last line's: "a 3" followed by "b 0" gives 3.
    vocab.blank_id = vocab.pieces.empty() ? 0 : static_cast<std::uint32_t>(vocab.pieces.size() - 1);
  }
  return vocab;
}

Result<ParakeetVocab, ParakeetError> parse_parakeet_vocab(const std::filesystem::path& path) {
  const auto io_error = [](int error) {
    return make_error(ParakeetError::model("io: " + std::generic_category().message(error)));
  };
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return io_error(errno);
  std::string text;
  char buffer[65536];
  while (true) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    text.append(buffer, n);
    // A short read means end of file or an error, and only ferror tells them apart. A directory
    // can open for reading and fail here.
    if (n < sizeof buffer) {
      if (std::ferror(file.get())) return io_error(errno);
      break;
    }
  }
  return parse_parakeet_vocab_text(text);
}

}  // namespace quillon
