#include "cloud/realtime.h"

#include <gtest/gtest.h>

#include <string>

namespace quillon {
namespace {

// This build has no realtime client: a take that asks for a stream hears why, and nothing else of the
// live side can be reached.
TEST(RealtimeServices, TheProgramsOpenerAnswersThatLiveStreamingIsNotAvailable) {
  const RealtimeServices& services = program_realtime_services();
  ASSERT_TRUE(services.make_opener);
  const std::shared_ptr<RealtimeOpener> opener =
      services.make_opener(RealtimeRequest{{}, "rt-1", std::nullopt, RealtimeByok{"key"}, std::nullopt});
  ASSERT_NE(opener, nullptr);
  Result<std::unique_ptr<RealtimeConnection>> connection = opener->open();
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error(), "cloud realtime: live streaming is not available in this build");
  EXPECT_FALSE(services.spawn_pump);
  EXPECT_FALSE(services.make_arbiter);
}

}  // namespace
}  // namespace quillon
