#include "capture/sample_ring.h"

#include <algorithm>

namespace quillon {

SampleRing::SampleRing() : slots_(std::make_unique<float[]>(kCapacity)) {}

std::uint64_t SampleRing::read_into(std::vector<float>& out) {
  const std::uint64_t read = read_.load(std::memory_order_acquire);
  const std::uint64_t end = std::min(write_.load(std::memory_order_acquire), hold_.load(std::memory_order_acquire));
  if (end <= read) return 0;
  const std::uint64_t count = end - read;
  const std::uint64_t first = read & (kCapacity - 1);
  // At most two runs: up to the end of the buffer, then from its start.
  const std::uint64_t run = std::min(count, kCapacity - first);
  out.insert(out.end(), slots_.get() + first, slots_.get() + first + run);
  out.insert(out.end(), slots_.get(), slots_.get() + (count - run));
  read_.store(end, std::memory_order_release);
  return count;
}

}  // namespace quillon
