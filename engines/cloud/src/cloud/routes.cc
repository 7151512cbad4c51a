/*
 * Looks up a route's log label by the variant's active index, so the table must keep the order of
 * the alternatives.
 */
#include "cloud/routes.h"

#include <array>

namespace quillon {

std::string_view realtime_route_label(const RealtimeRoute& route) {
  static constexpr std::array<std::string_view, std::variant_size_v<RealtimeRoute>> kLabels = {"byok", "token",
                                                                                                "managed"};
  return kLabels[route.index()];
}

}  // namespace quillon
