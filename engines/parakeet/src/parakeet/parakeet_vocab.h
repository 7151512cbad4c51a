// The Parakeet vocabulary: `vocab.txt`, one "{piece} {id}" a line, U+2581 marking the start of a word.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "parakeet/parakeet_error.h"
#include "util/result.h"

namespace quillon {

struct ParakeetVocab {
  // Token texts by id, the word-start marker already turned into a space; an id no line names is "".
  std::vector<std::string> pieces;
  std::uint32_t blank_id = 0;

  friend bool operator==(const ParakeetVocab&, const ParakeetVocab&) = default;
};

// Ids above this are taken for a broken file: the table is sized by the largest id.
inline constexpr std::uint32_t kMaxParakeetTokenId = (1u << 20) - 1;

// Lines that are not "{piece} {unsigned decimal}" (a leading "+" allowed) are skipped; a later line
// with the same id wins; the blank is the last "<blk>" line's id, else the last id. Fails only for an
// id beyond kMaxParakeetTokenId.
Result<ParakeetVocab, ParakeetError> parse_parakeet_vocab_text(std::string_view text);

// Reads the file whole ("io: {system error}" when it cannot) and parses it.
Result<ParakeetVocab, ParakeetError> parse_parakeet_vocab(const std::filesystem::path& path);

}  // namespace quillon
