// The Parakeet `vocab.txt` as a downloaded model could hold it. A vocabulary that reads has its blank
// among its ids (or is empty with blank 0), and writing its pieces back one "{piece} {id}" a line reads
// to the same pieces.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "parakeet/parakeet_vocab.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillon;
  const Result<ParakeetVocab, ParakeetError> vocab = parse_parakeet_vocab_text(fuzzing::as_text(data, size));
  if (!vocab) return 0;
  FUZZ_CHECK(vocab->pieces.size() <= std::size_t{kMaxParakeetTokenId} + 1);
  FUZZ_CHECK(vocab->pieces.empty() ? vocab->blank_id == 0 : vocab->blank_id < vocab->pieces.size());
  // A large id makes a large table; the rewrite is checked on the small ones.
  if (vocab->pieces.size() > 4096) return 0;
  std::string rewritten;
  for (std::size_t id = 0; id < vocab->pieces.size(); ++id) {
    FUZZ_CHECK(vocab->pieces[id].find('\n') == std::string::npos);
    rewritten += vocab->pieces[id] + " " + std::to_string(id) + "\n";
  }
  const Result<ParakeetVocab, ParakeetError> reread = parse_parakeet_vocab_text(rewritten);
  FUZZ_CHECK(reread.ok());
  FUZZ_CHECK(reread->pieces == vocab->pieces);
  return 0;
}
