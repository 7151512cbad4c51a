// The built-in editing operations: one call of an invocation over one target becomes a list of patch
// actions for one op event. Chosen by the function's canonical name; none of them changes tokens or
// existing events (the fold applies the patches later).
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "engine/outcome.h"
#include "events/payloads.h"
#include "fold/doc_view.h"
#include "resolve/scope_resolution.h"
#include "syntax/types.h"
#include "util/result.h"

namespace quillon {

class Engine;

struct OperationInput {
  const Engine& engine;
  const Call& call;
  const DocView& doc;  // the fresh document of this call
  std::optional<std::pair<std::size_t, std::size_t>> range;  // document-token indices, both inclusive
  const std::optional<std::vector<bool>>& selector;          // one flag per token of the range
  const SentenceStarts& sentence_starts;                  // over all document tokens
  const std::vector<Outcome>& outcomes_so_far;               // of the statement
};

struct OperationResult {
  std::vector<PatchAction> patches;
  std::optional<Outcome> own;  // pushed before the op event is appended
};

// Runs the operation named by `function` (not "mark", which appends a marker event of its own).
// A failure is one outcome; a name that is no built-in operation fails with unknown_function.
Result<OperationResult, Outcome> run_builtin_operation(const std::string& function, const OperationInput& input);

// The text of an argument: a phrase, word or enum gives its text; an int or a missing one, "".
std::string argument_text(const Call& call, const std::string& name);

}  // namespace quillon
