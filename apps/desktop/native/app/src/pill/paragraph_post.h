// Paragraph auto-commit: with `insert_per_paragraph` on, each finished paragraph of a tap pill is
// inserted shortly after the next one begins, so a long dictation lands piece by piece. One thread per
// grace waits out the grace and hands the finished paragraphs to a posting worker; the paragraphs that
// landed are kept in the pill (count and texts) and left out of the final delivery.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.h"
#include "pill/pill_environment.h"
#include "pill_interface/pill_operations.h"
#include "pill_state/pill_state.h"

namespace quillon {

// What the pill logs and hints when a command changed paragraphs the target already has.
inline constexpr std::string_view kCommittedRevisedLine = "pill: committed paragraphs revised";
inline constexpr std::string_view kCommittedRevisedHint =
    "already-inserted paragraphs were changed here \u2014 the target keeps them as they were";

// The paragraphs of `current` that the target does not have yet, given the `committed` texts already
// inserted. While `current` begins with `committed`, that is everything after them and `revised` is
// false. Otherwise a command revised, merged or deleted a committed paragraph: `revised` is true and
// the result is everything after the last paragraph still equal to a committed one (all of `current`
// when none is). Committed paragraphs are matched in order, and only among the first
// `committed.size()` paragraphs of `current`: revisions, merges and deletions only move them earlier,
// so a later paragraph that happens to repeat an inserted one is new text.
std::vector<std::string> paragraphs_after_committed(const std::vector<std::string>& current,
                                                    const std::vector<std::string>& committed, bool& revised);

// Starts the auto-commit thread of an opened grace: after 2 s, if the grace is still current and the
// pill still open, the complete paragraphs up to the grace's bound that the target lacks are posted on
// a worker of their own. Fills PillOperations::start_paragraph_autocommit.
void start_paragraph_autocommit(const Application& app, const PillEnvironment& env, const PillGrace& grace);

// Called with "pill lock" held (finalize, the summon checks): moves the ListenId on, so every item of
// the running backend is stale; takes the post in flight and its cancel token out of the pill and
// cancels through the token (a post already under way keeps a sticky cancel request; a post that has
// landed is fact); clears `warming_since` and the kept error text.
void abort_pill_post(PillState& pill, const std::function<void(std::string_view line)>& log);

// Paragraphs as one text, a blank line between each two.
std::string join_paragraphs(const std::vector<std::string>& paragraphs);

}  // namespace quillon
