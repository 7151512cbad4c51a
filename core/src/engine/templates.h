// Templates: named lists of slots the user fills in by voice, one after the other. Starting a slot
// appends events (a heading block around the heading words, a content block, a flow change, the
// region open) and adds the heading words as session tokens; nothing here edits text already there.
//
// Every event these functions append is applied: only the region-open seq reaches the statement's
// seqs, so a pending close or flow event could never be confirmed and would stay pending for good.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/outcome.h"
#include "events/session_records.h"
#include "syntax/types.h"
#include "util/result.h"

namespace quillon {

// The SaveTemplate statement: every region of the current document, open or closed, becomes a slot
// (heading "auto", level 2), ordered by start token and then by name. Stores the slots in
// `engine.templates` and answers template_save_requested; appends no event. Fails with
// variable_name_invalid for a bad name, template_empty when the document has no region.
std::vector<Outcome> save_template(Engine& engine, const std::string& name);

// The function `template`: starts the template named by the call's `name` argument at its first slot,
// replacing (without closing anything of) a run already in progress. Fails with unknown_template. A
// stored template without slots answers template_empty and changes nothing.
Result<Engine::VariableActionResult, Outcome> template_apply(Engine& engine, const Call& call);

// The function `next`: closes what the current slot opened (its region, its block unless already
// closed, its flow facets back to their earlier values) and opens the following slot, or ends the
// run with template_done. Fails with no_active_template.
Result<Engine::VariableActionResult, Outcome> template_next(Engine& engine);

// Starts one slot and returns the seq of its region-open event. While a run is active, records in it
// the block the slot opened and the flow facets to restore.
std::uint64_t open_template_slot(Engine& engine, const TemplateSlot& slot);

// The heading text of a slot: none for "" or "none", the name with each word capitalised for "auto",
// otherwise the heading text itself.
std::optional<std::string> parse_none_auto_spec(const TemplateSlot& slot);

}  // namespace quillon
