// The Markdown-subset check of a rewrite reply at its largest: a 400-line reply of 65,536 bytes with
// headings, bullets, checklist and numbered items, quotes, bold, links, a code fence and dividers
// (accepted, at most 512 parts; at least 50 MB/s), and one 65,536-byte line of alternating "*" and
// "[" (every star opens or closes italic, no "[" opens a link; refused for its part count). The line
// takes at most four times the reply's time: the inline scan looks ahead through forward cursors,
// never by reading the rest of the line again.
#include <benchmark/benchmark.h>

#include <string>

#include "llm/markdown_subset.h"

namespace quillon {
namespace {

constexpr std::size_t kReplyBytes = 65536;

std::string bench_reply() {
  const std::string filler = " the quick brown fox jumps over the lazy dog while a < b holds and [x]y stays";
  std::string reply;
  for (int i = 0; i < 399; ++i) {
    std::string line;
    switch (i % 8) {
      case 0: line = "## Section " + std::to_string(i); break;
      case 1: line = "- **Item " + std::to_string(i) + "**" + filler; break;
      case 2: line = "- [x] done" + filler; break;
      case 3: line = std::to_string(i) + ". step" + filler; break;
      case 4: line = "> quoted" + filler; break;
      case 5: line = "[the site](https://example.com/" + std::to_string(i) + ")" + filler; break;
      case 6: line = i == 6 ? "```text" : i == 14 ? "```" : "plain" + filler; break;
      default: line = "---"; break;
    }
    if (line.substr(0, 3) != "```" && line != "---") {
      while (line.size() < 150) line += " more words";
    }
    reply += line + "\n";
  }
  // The last line fills the reply to its size.
  reply += "plain" + filler;
  reply.resize(kReplyBytes - 1, 'x');
  reply += "\n";
  return reply;
}

std::string bench_star_bracket_line() {
  std::string line;
  while (line.size() < kReplyBytes) line += "*[";
  return line;
}

void BM_ValidateReply(benchmark::State& state) {
  const std::string reply = bench_reply();
  if (!validate_structured_reply(reply).ok()) {
    state.SkipWithError(validate_structured_reply(reply).error().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(validate_structured_reply(reply));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_ValidateReply)->Unit(benchmark::kMicrosecond);

void BM_ValidateStarBracketLine(benchmark::State& state) {
  const std::string line = bench_star_bracket_line();
  for (auto _ : state) benchmark::DoNotOptimize(validate_structured_reply(line));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ValidateStarBracketLine)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillon

BENCHMARK_MAIN();
