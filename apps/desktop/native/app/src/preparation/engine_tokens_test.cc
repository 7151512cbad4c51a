// The program links both speech engines: each engine's decoder names its own token record, so one
// file can hold both and neither definition stands in for the other.
#include <gtest/gtest.h>

#include <type_traits>

#include "parakeet/parakeet_decode.h"
#include "whisper/decode_backend.h"

namespace quillon {
namespace {

TEST(EngineTokens, EachEngineHasItsOwnTokenRecord) {
  static_assert(!std::is_same_v<ParakeetToken, WhisperTokenData>);
  const ParakeetToken parakeet{.id = 7, .frame = 2, .probability = 0.5f};
  const WhisperTokenData whisper{.probability = 0.25f, .t0 = 10, .t1 = -1};
  EXPECT_EQ(parakeet, (ParakeetToken{7, 2, 0.5f}));
  EXPECT_EQ(whisper.t1, -1);
}

}  // namespace
}  // namespace quillon
