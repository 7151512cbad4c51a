/*
 * Checks each alternative's label, since a reordered variant or label table would still compile
 * and put wrong names in logs.
 */
#include "cloud/routes.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(RealtimeRoute, LabelsFollowTheVariants) {
  EXPECT_EQ(realtime_route_label(RealtimeByok{"k"}), "byok");
  EXPECT_EQ(realtime_route_label(RealtimeToken{"t"}), "token");
  EXPECT_EQ(realtime_route_label(RealtimeManaged{"https://proxy.example", "t"}), "managed");
}

}  // namespace
}  // namespace quillon
