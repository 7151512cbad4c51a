// The engine console: reads steps (one JSON object a line) or, with --say, lines of spoken words,
// drives the command library and writes one JSON line per step.
//
// Exit status: 0 when every line was a valid step (a command that fails is an outcome, not an
// error); 2 after writing a one-line message naming the line to `err` for a line that is not valid
// JSON or not a known step. Blank lines are skipped.
#pragma once

#include <iosfwd>

namespace quillon::console {

struct Options {
  bool say = false;  // every line is spoken words rather than a JSON step
};

int run(std::istream& in, std::ostream& out, std::ostream& err, const Options& options);

}  // namespace quillon::console
