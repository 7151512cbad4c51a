// `models.lock.json` / `parakeet.lock.json` as a model folder could hold them. A lock that reads writes
// back to a text that reads to the same digests, and nothing escapes the reader.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "models/model_lock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillon;
  const LockFile lock = parse_lock_text(fuzzing::as_text(data, size));
  FUZZ_CHECK(parse_lock_text(lock_text(lock)).sha256 == lock.sha256);
  return 0;
}
