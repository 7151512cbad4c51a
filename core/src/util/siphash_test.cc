#include "util/siphash.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillon {
namespace {

std::vector<std::uint8_t> counting_bytes(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

TEST(SipHash, ReferenceVectorsOfSipHash24) {
  // The published vectors: key 00..0f, message 00..(n-1).
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  const std::pair<std::size_t, std::uint64_t> cases[] = {
      {0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL}, {7, 0xab0200f58b01d137ULL},
      {8, 0x93f5f5799a932462ULL}, {15, 0xa129ca6149be45e5ULL}, {63, 0x958a324ceb064572ULL}};
  for (const auto& [n, expected] : cases) {
    SipHasher h(k0, k1, 2, 4);
    const auto bytes = counting_bytes(n);
    h.write(bytes.data(), bytes.size());
    EXPECT_EQ(h.finish(), expected) << n;
  }
}

TEST(SipHash, SipHash13WithZeroKeys) {
  // Known values of SipHash-1-3 with both keys 0 (the string hash of CPython 3.11 with hashing
  // randomisation off computes the same function).
  struct Case { std::vector<std::uint8_t> bytes; std::uint64_t expected; };
  const std::vector<Case> cases = {
      {{'a'}, 0x407448d2b89b1813ULL},
      {counting_bytes(9), 0x75927f9d95124362ULL},
      {std::vector<std::uint8_t>(9, 0), 0x66b1b52b4f6ef1c4ULL},
      {counting_bytes(64), 0x75e05fd5bbc870c6ULL},
  };
  for (const Case& c : cases) {
    SipHasher h = SipHasher::sip13();
    // Fed in two pieces: the result must not depend on how the input is split.
    const std::size_t half = c.bytes.size() / 2;
    h.write(c.bytes.data(), half);
    h.write(c.bytes.data() + half, c.bytes.size() - half);
    EXPECT_EQ(h.finish(), c.expected) << c.bytes.size();
  }
  // One event record: seq 1 as 8 bytes little-endian, then status code 3.
  SipHasher h = SipHasher::sip13();
  h.write_u64_le(1);
  h.write_u8(3);
  EXPECT_EQ(h.finish(), 0x23a5d0f36a07c6bcULL);
}

TEST(SipHash, WholeWordsHashAsTheirBytes) {
  // Event records one after another cross every position within a block.
  SipHasher words = SipHasher::sip13();
  SipHasher bytes = SipHasher::sip13();
  for (std::uint64_t seq = 0; seq < 20; ++seq) {
    const std::uint64_t value = seq * 0x0123456789abcdefULL;
    words.write_u64_le(value);
    words.write_u8(static_cast<std::uint8_t>(seq));
    for (int i = 0; i < 8; ++i) {
      const auto byte = static_cast<std::uint8_t>(value >> (8 * i));
      bytes.write(&byte, 1);
    }
    const auto status = static_cast<std::uint8_t>(seq);
    bytes.write(&status, 1);
  }
  EXPECT_EQ(words.finish(), bytes.finish());
}

}  // namespace
}  // namespace quillon
