// The moves of an insertion on the take's delivery token. Every move is a compare-and-swap, retried
// while the value is posting or cancel requested and left alone otherwise, because the pill's abort
// races them from another thread. A null token (no take shares the insertion) allows every step.
#pragma once

#include "target_apps/insertion.h"

namespace quillon {

inline bool token_cancelled(const DeliveryToken& token) {
  if (!token) return false;
  const PostState state = token->load();
  return state == PostState::Cancelled || state == PostState::CancelRequested;
}

// Idle to posting; false when the token was anything else.
inline bool token_begin_post(const DeliveryToken& token) {
  if (!token) return true;
  PostState expected = PostState::Idle;
  return token->compare_exchange_strong(expected, PostState::Posting);
}

// Posting or cancel requested to posted: text landed (or may have).
inline void token_posted(const DeliveryToken& token) {
  if (!token) return;
  PostState state = token->load();
  while ((state == PostState::Posting || state == PostState::CancelRequested) &&
         !token->compare_exchange_weak(state, PostState::Posted)) {
  }
}

// Nothing landed: posting back to idle (the next strategy may try), cancel requested to cancelled.
inline void token_not_posted(const DeliveryToken& token) {
  if (!token) return;
  PostState state = token->load();
  while (true) {
    if (state == PostState::Posting) {
      if (token->compare_exchange_weak(state, PostState::Idle)) return;
    } else if (state == PostState::CancelRequested) {
      if (token->compare_exchange_weak(state, PostState::Cancelled)) return;
    } else {
      return;
    }
  }
}

}  // namespace quillon
