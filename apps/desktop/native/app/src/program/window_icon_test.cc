#include "program/window_icon.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(BrandWindowIcon, IsASymmetricMarkOnARoundedTile) {
  const platform::WindowSpec::Icon icon = brand_window_icon();
  ASSERT_EQ(icon.size, 32u);
  ASSERT_EQ(icon.rgba.size(), 32u * 32u * 4u);
  const auto pixel = [&](int x, int y, int channel) { return icon.rgba[(y * 32 + x) * 4 + channel]; };
  // Rounded corners: the very corner is clear, the edge's middle is solid.
  EXPECT_EQ(pixel(0, 0, 3), 0);
  EXPECT_EQ(pixel(31, 31, 3), 0);
  EXPECT_EQ(pixel(16, 0, 3), 255);
  // The tile is the dark card colour where no dot lies; the middle dot of the mark is lit.
  EXPECT_EQ(pixel(1, 16, 0), 0x16);
  EXPECT_GT(pixel(16, 17, 2), 0xc0);
  // Mirror-symmetric about the vertical middle, like the mark.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 16; ++x)
      for (int c = 0; c < 4; ++c) ASSERT_EQ(pixel(x, y, c), pixel(31 - x, y, c)) << x << "," << y;
}

}  // namespace
}  // namespace quillon
