// The moves of an insertion on the take's delivery token. Every move is a compare-and-swap, retried
// while the value is posting or cancel requested and left alone otherwise, because the pill's abort
// races them from another thread. A null token (no take shares the insertion) allows every step.
#pragma once

#include <cstdint>

#include "target_apps/insertion.h"

namespace quillon {

inline constexpr std::uint8_t kTokenIdle = 0;
inline constexpr std::uint8_t kTokenPosting = 1;
inline constexpr std::uint8_t kTokenPosted = 2;
inline constexpr std::uint8_t kTokenCancelled = 3;
inline constexpr std::uint8_t kTokenCancelRequested = 4;

inline bool token_cancelled(const DeliveryToken& token) {
  if (!token) return false;
  const std::uint8_t state = token->load();
  return state == kTokenCancelled || state == kTokenCancelRequested;
}

// Idle to posting; false when the token was anything else.
inline bool token_begin_post(const DeliveryToken& token) {
  if (!token) return true;
  std::uint8_t expected = kTokenIdle;
  return token->compare_exchange_strong(expected, kTokenPosting);
}

// Posting or cancel requested to posted: text landed (or may have).
inline void token_posted(const DeliveryToken& token) {
  if (!token) return;
  std::uint8_t state = token->load();
  while ((state == kTokenPosting || state == kTokenCancelRequested) &&
         !token->compare_exchange_weak(state, kTokenPosted)) {
  }
}

// Nothing landed: posting back to idle (the next strategy may try), cancel requested to cancelled.
inline void token_not_posted(const DeliveryToken& token) {
  if (!token) return;
  std::uint8_t state = token->load();
  while (true) {
    if (state == kTokenPosting) {
      if (token->compare_exchange_weak(state, kTokenIdle)) return;
    } else if (state == kTokenCancelRequested) {
      if (token->compare_exchange_weak(state, kTokenCancelled)) return;
    } else {
      return;
    }
  }
}

}  // namespace quillon
