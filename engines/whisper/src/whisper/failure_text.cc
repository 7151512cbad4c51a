/*
 * Turns decode return codes and unusable strings into error messages. User-provided text is
 * searched for a NUL byte, while text from whisper.cpp is checked for a null pointer and then for
 * well-formed UTF-8, with the offset and length of the first fault written into the message. No
 * state is kept between calls.
 */
#include "whisper/failure_text.h"

#include <cstdint>
#include <cstring>

namespace quillon {
namespace {

struct Utf8Fault {
  // Equals the text's size when there is no fault.
  std::size_t valid_up_to = 0;
  std::size_t bad_length = 0;  // 0: none
};

// The first ill-formed sequence: its offset and its length as the maximal subpart of a well-formed
// sequence (one byte for a byte that cannot start one). A sequence cut off by the end of the text
// counts as bad up to the end.
Utf8Fault find_utf8_fault(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t size = text.size();
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t lead = bytes[at];
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead < 0x80) {
      ++at;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // Only the second byte has a narrower range: these bounds rule out overlong forms (E0, F0),
      // surrogates (ED) and values above U+10FFFF (F4).
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return Utf8Fault{at, 1};
    }
    for (std::size_t k = 1; k < length; ++k) {
      if (at + k >= size) return Utf8Fault{at, size - at};
      const std::uint8_t next = bytes[at + k];
      // The k bytes before the mismatch are the bad part: E2 82 41 gives length 2, and scanning
      // would resume at 41.
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return Utf8Fault{at, k};
    }
    at += length;
  }
  return Utf8Fault{size, 0};
}

}  // namespace

std::string null_byte_description(std::size_t index) {
  return "A null byte was detected in a user-provided string. Index: " + std::to_string(index);
}

std::string decode_failure_description(int code) {
  switch (code) {
    case 0:
      return {};
    case -1:
      return "Failed to calculate the spectrogram for some reason.";
    case 7:
      return "Failed to run the encoder.";
    case 8:
      return "Failed to run the decoder.";
    default:
      return "Generic whisper error. Varies depending on the function. Error code: " + std::to_string(code);
  }
}

// The view borrows `text` without copying, so it is valid only as long as that buffer is.
Result<std::string_view> checked_whisper_text(const char* text) {
  if (text == nullptr) return make_error(std::string(kNullPointer));
  const std::string_view view(text, std::strlen(text));
  const Utf8Fault fault = find_utf8_fault(view);
  if (fault.bad_length != 0) {
    return make_error("Invalid UTF-8 detected in a string from Whisper. Index: " + std::to_string(fault.valid_up_to) +
                      ", Length: " + std::to_string(fault.bad_length) + ".");
  }
  return view;
}

Status check_no_nul(std::string_view text) {
  // The index is a zero-based byte offset; a C string would end there and lose the rest.
  if (const std::size_t at = text.find('\0'); at != std::string_view::npos) {
    return make_error(null_byte_description(at));
  }
  return ok_status();
}

}  // namespace quillon
