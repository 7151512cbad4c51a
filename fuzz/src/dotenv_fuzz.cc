// `.env` text as a file in any parent folder could hold it. Every pair read is a usable variable (a key
// without "=", neither part empty, blank at either end or holding a line end or NUL), and writing the
// pairs back as "key=value" lines reads to the same pairs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dotenv/dotenv.h"
#include "fuzz_check.h"

namespace {

bool blank_at_ends(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  return blank(text.front()) || blank(text.back());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillon;
  const std::vector<std::pair<std::string, std::string>> pairs = parse_dotenv(fuzzing::as_text(data, size));

  std::string rewritten;
  for (const auto& [key, value] : pairs) {
    FUZZ_CHECK(!key.empty() && !value.empty());
    FUZZ_CHECK(!blank_at_ends(key) && !blank_at_ends(value));
    FUZZ_CHECK(key.find('=') == std::string::npos && key.front() != '#');
    for (const std::string& part : {key, value}) {
      FUZZ_CHECK(part.find('\n') == std::string::npos && part.find('\0') == std::string::npos);
    }
    (void)dotenv_may_set(key);
    rewritten += key + "=" + value + "\n";
  }
  FUZZ_CHECK(parse_dotenv(rewritten) == pairs);
  return 0;
}
