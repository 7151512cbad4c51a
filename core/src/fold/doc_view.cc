/*
 * Merges a partial flow update into a state, leaving absent facets unchanged.
 */
#include "fold/doc_view.h"

namespace quillon {

void FlowState::apply(const FlowUpdate& update) {
  if (update.breaks) breaks = *update.breaks;
  if (update.literal) literal = *update.literal;
  if (update.numbers) numbers = *update.numbers;
}

}  // namespace quillon
