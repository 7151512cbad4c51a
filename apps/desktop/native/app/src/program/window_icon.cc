/*
 * Draws the window icon in memory as RGBA bytes. Each pixel is sampled at 16 points; a point
 * counts for the tile when it lies in the rounded square, and for the mark when it also lies in a
 * dot. The two counts set alpha and colour separately, which smooths the outer edge and the edges
 * of the dots.
 */
#include "program/window_icon.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quillon {
namespace {

struct Dot {
  double x, y, r;
};

// The small mark of the front end, in its 100 x 77 view box from y = 16.5.
constexpr std::array<Dot, 11> kSmallMark = {{
    {32, 30, 6.5}, {50, 30, 7}, {68, 30, 6.5}, {23, 47, 5.5}, {41, 47, 8}, {59, 47, 8},
    {77, 47, 5.5}, {32, 64, 6}, {50, 64, 7.5}, {68, 64, 6}, {50, 81, 5},
}};
constexpr double kViewTop = 16.5, kViewWidth = 100, kViewHeight = 77;

constexpr std::array<std::uint8_t, 3> kTile = {0x16, 0x19, 0x1e};  // the dark card colour
constexpr std::array<std::uint8_t, 3> kAccent = {0x8f, 0xb6, 0xde};  // the dark theme's accent
constexpr double kTileRadius = 7;

// Inside the rounded tile that fills the icon.
bool in_tile(double x, double y, double size) {
  // Clamping gives the nearest point of the square that lies 7 px inside the tile, so one distance
  // test covers edges and corners. From (0.1, 16) it is (7, 16), 6.9 away: inside. From (0.1, 0.1)
  // it is (7, 7), about 9.8 away: outside.
  const double cx = std::clamp(x, kTileRadius, size - kTileRadius);
  const double cy = std::clamp(y, kTileRadius, size - kTileRadius);
  return std::hypot(x - cx, y - cy) <= kTileRadius;
}

}  // namespace

platform::WindowSpec::Icon brand_window_icon() {
  constexpr int kSamples = 4;  // per axis: edges are smoothed by coverage
  const double size = kWindowIconSize;
  const double scale = (size - 8) / kViewWidth;  // 4 px of tile around the mark
  // With scale = 24 / 100 = 0.24 the mark is 18.48 px high, so top is 6.76 and the mark sits
  // centred.
  const double left = 4, top = (size - kViewHeight * scale) / 2;
  platform::WindowSpec::Icon icon;
  icon.size = kWindowIconSize;
  icon.rgba.assign(std::size_t{kWindowIconSize} * kWindowIconSize * 4, 0);
  for (std::uint32_t row = 0; row < kWindowIconSize; ++row) {
    for (std::uint32_t column = 0; column < kWindowIconSize; ++column) {
      int tile = 0, mark = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double x = column + (sx + 0.5) / kSamples, y = row + (sy + 0.5) / kSamples;
          if (!in_tile(x, y, size)) continue;
          ++tile;
          const double vx = (x - left) / scale, vy = (y - top) / scale + kViewTop;
          if (std::any_of(kSmallMark.begin(), kSmallMark.end(),
                          [&](const Dot& d) { return std::hypot(vx - d.x, vy - d.y) <= d.r; }))
            ++mark;
        }
      }
      std::uint8_t* pixel = &icon.rgba[(std::size_t{row} * kWindowIconSize + column) * 4];
      // The share is taken of the tile's samples, not of all 16, so a half-covered edge pixel
      // keeps its full colour and only its alpha drops: 8 of 16 samples give 128.
      const double lit = tile == 0 ? 0 : static_cast<double>(mark) / tile;
      for (int c = 0; c < 3; ++c)
        pixel[c] = static_cast<std::uint8_t>(std::lround(kTile[c] + (kAccent[c] - kTile[c]) * lit));
      pixel[3] = static_cast<std::uint8_t>(std::lround(255.0 * tile / (kSamples * kSamples)));
    }
  }
  return icon;
}

}  // namespace quillon
