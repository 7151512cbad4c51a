// Whole interleaved frames out of a byte stream that may be cut anywhere, without allocating: a
// frame split across two pieces is kept in a small fixed buffer until its last byte arrives.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <span>

#include "audio/audio_input.h"

namespace quillon {

class FrameJoiner {
 public:
  // 32 channels (PulseAudio's limit) of the widest sample.
  static constexpr std::size_t kMaxFrameBytes = 32 * 8;

  // `frame_bytes` is at most kMaxFrameBytes and not 0.
  explicit FrameJoiner(std::size_t frame_bytes) : frame_bytes_(frame_bytes) {}

  // Hands every frame completed by `bytes` to `deliver(const InputBuffer&)`, at most twice per call:
  // first the frame finished from earlier pieces, then the whole frames inside `bytes`.
  template <typename Deliver>
  void push(std::span<const std::byte> bytes, Deliver&& deliver) {
    if (held_ > 0) {
      std::size_t take = std::min(frame_bytes_ - held_, bytes.size());
      std::memcpy(partial_.data() + held_, bytes.data(), take);
      held_ += take;
      bytes = bytes.subspan(take);
      if (held_ < frame_bytes_) return;
      held_ = 0;
      deliver(InputBuffer{std::span<const std::byte>(partial_.data(), frame_bytes_), 1});
    }
    std::size_t frames = bytes.size() / frame_bytes_;
    if (frames > 0) deliver(InputBuffer{bytes.first(frames * frame_bytes_), frames});
    std::span<const std::byte> rest = bytes.subspan(frames * frame_bytes_);
    std::memcpy(partial_.data(), rest.data(), rest.size());
    held_ = rest.size();
  }

  // `count` bytes of silence (all-zero bytes are silence in every signed and float format): keeps
  // the time line and the frame alignment across samples the layer lost.
  template <typename Deliver>
  void push_silence(std::size_t count, Deliver&& deliver) {
    static constexpr std::array<std::byte, 4096> kZeros{};
    while (count > 0) {
      std::size_t take = std::min(count, kZeros.size());
      push(std::span<const std::byte>(kZeros.data(), take), deliver);
      count -= take;
    }
  }

 private:
  std::size_t frame_bytes_;
  std::size_t held_ = 0;
  std::array<std::byte, kMaxFrameBytes> partial_{};
};

}  // namespace quillon
