// How long the cloud service took for the last utterance whose cloud answer was used, in
// milliseconds; 0 after a fallback to the local engine and when listening starts. The dictation report
// falls back to it when a take recorded no engine time. Process-wide; any thread may read or write it.
#pragma once

#include <cstdint>

namespace quillon {

std::uint64_t last_provider_ms();
void set_last_provider_ms(std::uint64_t ms);

}  // namespace quillon
