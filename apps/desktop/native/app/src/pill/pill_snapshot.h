// The pill's view of its take: event `pill` of kind "doc", the snapshot the pill window redraws from,
// and the post-ingest variant that also decides the long-take nudge and the paragraph grace.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.h"
#include "pill/pill_environment.h"
#include "pill_interface/pill_operations.h"
#include "pill_state/pill_state.h"

namespace quillon {

// The paragraphs of a pill buffer: the text cut at every "\n\n" (scanning from the start, without
// overlap), pieces that are only white space left out, the others kept as they are. Unlike
// model/paragraphs.h's `split_paragraphs` the pieces are not trimmed, so a piece after three line
// feeds begins with one; the snapshot, finalize, auto-commit and the region moves all count with it.
std::vector<std::string> split_pill_paragraphs(std::string_view text);

// The "doc" payload of the take: formed text and its counts, the phase, target, lens, variables, flow
// state and region. `gen` is written when given (the post-ingest snapshot). Call with "pill lock" held.
std::string pill_snapshot_payload(const PillState& pill, std::optional<AttemptId> gen = std::nullopt);

// Sends the take's snapshot (without `gen`) to the pill window. Builds it under "pill lock" and emits
// after releasing it.
void emit_pill_snapshot(const Application& app);

// The snapshot after a word batch of take `origin`: with `gen`, and whether to show the long-take nudge
// and open a paragraph grace. None (with a log line) when the take moved on since `origin`. Takes
// "settings lock", then "pill lock"; emits nothing.
std::optional<PostIngestSnapshot> post_ingest_snapshot(const Application& app, const PillEnvironment& env,
                                                       std::optional<PillOrigin> origin);

}  // namespace quillon
