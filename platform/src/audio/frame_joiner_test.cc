/*
 * Tests that frames come out complete, in order and aligned however the input bytes are cut,
 * including across a run of silence. One Delivered object collects the output of each joiner: it
 * appends the bytes, counts the buffers and notes whether they held whole frames, so a test can
 * compare the joined result with its input.
 */
#include "audio/frame_joiner.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillon {
namespace {

constexpr std::size_t kFrameBytes = 4;

struct Delivered {
  std::vector<std::byte> bytes;
  int buffers = 0;
  bool whole_frames = true;

  void operator()(const InputBuffer& buffer) {
    whole_frames = whole_frames && buffer.frames > 0 && buffer.bytes.size() == buffer.frames * kFrameBytes;
    bytes.insert(bytes.end(), buffer.bytes.begin(), buffer.bytes.end());
    ++buffers;
  }
};

TEST(FrameJoinerTest, PiecesCutAnywhereGiveTheWholeFramesInOrder) {
  std::vector<std::byte> stream(42);  // ten frames and two bytes of the eleventh
  // Bytes 1 to 42 are all different, so a lost, repeated or swapped byte shows in the comparison.
  for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = std::byte(i + 1);
  // With {5, 7, 30}, the first push delivers one frame and holds 1 byte, the second completes that
  // frame with 3 bytes and delivers another from the remaining 4, and the third delivers seven and
  // holds 2.
  const std::vector<std::vector<std::size_t>> cuts = {
      {42}, {1, 41}, {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}, {5, 7, 30}, {2, 2, 38}, {4, 4, 34}, {41, 1},
  };
  for (const auto& pieces : cuts) {
    FrameJoiner joiner(kFrameBytes);
    Delivered delivered;
    std::size_t at = 0;
    for (std::size_t size : pieces) {
      int before = delivered.buffers;
      joiner.push(std::span(stream).subspan(at, size), delivered);
      EXPECT_LE(delivered.buffers - before, 2);
      at += size;
    }
    ASSERT_EQ(at, stream.size());
    EXPECT_TRUE(delivered.whole_frames);
    EXPECT_EQ(delivered.bytes, std::vector<std::byte>(stream.begin(), stream.begin() + 40))
        << "first piece " << pieces.front();
  }
}

TEST(FrameJoinerTest, SilenceKeepsTheFrameAlignment) {
  FrameJoiner joiner(kFrameBytes);
  Delivered delivered;
  const std::byte a{1}, b{2}, c{3}, d{4};
  std::vector<std::byte> head = {a, b, c}, tail = {d};
  joiner.push(head, delivered);
  // The first zero completes the frame begun by a, b and c; 5004 bytes in total make 1251 frames.
  joiner.push_silence(5000, delivered);  // more than one chunk of zeros, not a whole number of frames
  joiner.push(tail, delivered);

  ASSERT_EQ(delivered.bytes.size(), 3u + 5000u + 1u);
  EXPECT_TRUE(delivered.whole_frames);
  EXPECT_EQ(delivered.bytes.front(), a);
  EXPECT_EQ(delivered.bytes[2], c);
  EXPECT_EQ(delivered.bytes[3], std::byte{0});
  EXPECT_EQ(delivered.bytes.back(), d);
}

}  // namespace
}  // namespace quillon
