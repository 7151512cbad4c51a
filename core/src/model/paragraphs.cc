#include "model/paragraphs.h"

#include "model/words.h"

namespace quillon {

std::vector<std::string> split_paragraphs(std::string_view text) {
  std::vector<std::string> paragraphs;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find("\n\n", start);
    const std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const std::string_view trimmed = trim_white_space(piece);
    if (!trimmed.empty()) paragraphs.emplace_back(trimmed);
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  return paragraphs;
}

}  // namespace quillon
