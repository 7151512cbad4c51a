#include "model/token.h"

namespace quillon {

std::string_view token_kind_name(TokenKind kind) {
  return kind == TokenKind::FlushedWake ? "flushed_wake" : "speech";
}

std::string join_token_texts(const std::vector<Token>& tokens) {
  std::string out;
  for (const Token& token : tokens) {
    if (!out.empty() || &token != &tokens.front()) out += ' ';
    out += token.text;
  }
  return out;
}

}  // namespace quillon
