// One stored word of a session: text, position and time on the engine's own clock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

enum class TokenKind : std::uint8_t {
  Speech = 0,       // ordinary text, spoken or typed
  FlushedWake = 1,  // words of a command attempt that formed no command; still document text
};

struct Token {
  std::string text;  // as recognised or typed, case and punctuation kept
  std::uint64_t seq = 0;  // index in the engine's token list
  std::uint64_t t_start_ms = 0;
  std::uint64_t t_end_ms = 0;
  std::uint64_t utterance_id = 0;
  float conf = 1.0f;
  TokenKind kind = TokenKind::Speech;

  bool operator==(const Token&) const = default;
};

// "speech" or "flushed_wake", the stored form of the kind.
std::string_view token_kind_name(TokenKind kind);

// The raw transcript: the tokens' texts in order joined with one space.
std::string join_token_texts(const std::vector<Token>& tokens);

}  // namespace quillon
