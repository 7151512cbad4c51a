/*
 * Maps an error to its fixed name by variant index, so kNames must follow the order of the
 * alternatives.
 */
#include "resolve/resolve_error.h"

namespace quillon {

std::string_view stored_name(const ResolveError& error) {
  static constexpr std::string_view kNames[] = {"unknown_marker", "unknown_list", "nothing_to_act_on", "not_a_region",
                                                "too_many_spans"};
  return kNames[error.value.index()];
}

}  // namespace quillon
