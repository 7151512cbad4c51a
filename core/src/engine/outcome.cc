/*
 * Gives each outcome and each block refusal a fixed snake_case tag. Both functions use the index
 * of the active variant alternative as a position in a table of names, so the tables must follow
 * the order in which the alternatives are declared. The static_asserts compare the sizes during
 * compilation.
 */
#include "engine/outcome.h"

#include <iterator>

namespace quillon {
namespace {

// Adding a kind means changing the variant, kKindCount and this table together, with the name at
// the same position as its alternative. The front end recognises kinds by these strings, so
// renaming one changes what it must match.
constexpr std::string_view kOutcomeKindNames[] = {
    "applied",                 // 0
    "flushed",                 // 1
    "command_cancelled",       // 2
    "parse_error",             // 3
    "resolve",                 // 4
    "unknown_function",        // 5
    "nothing_to_undo",         // 6
    "nothing_to_redo",         // 7
    "nothing_to_scratch",      // 8
    "undone",                  // 9
    "redone",                  // 10
    "scratched",               // 11
    "macro_defined",           // 12
    "marker_overwritten",      // 13
    "selector_ignored",        // 14
    "confirm_required",        // 15
    "confirmed",               // 16
    "pending_cancelled",       // 17
    "no_pending_confirm",      // 18
    "t3_pending",              // 19
    "block_error",             // 20
    "command_not_recognized",  // 21
    "send_requested",          // 22
    "discard_requested",       // 23
    "intent_captured",         // 24
    "empty_intent",            // 25
    "no_program_to_reference", // 26
    "not_chainable",           // 27
    "parse_aborted",           // 28
    "unknown_variable",        // 29
    "variable_overlap",        // 30
    "variable_name_invalid",   // 31
    "variable_rebound",        // 32
    "variable_shadows",        // 33
    "not_a_value",             // 34
    "jump_to",                 // 35
    "variables_listed",        // 36
    "keep_requested",          // 37
    "region_opened",           // 38
    "region_closed",           // 39
    "heading_scope_trimmed",   // 40
    "link_rejected",           // 41
    "no_list_in_scope",        // 42
    "flow_changed",            // 43
    "region_pin_requested",    // 44
    "region_unpin_requested",  // 45
    "region_park_requested",   // 46
    "region_sync_requested",   // 47
    "region_focus_requested",  // 48
    "no_open_region",          // 49
    "variable_not_open",       // 50
    "derived_rejected",        // 51
    "event_text_skipped",      // 52
    "template_save_requested", // 53
    "template_empty",          // 54
    "template_started",        // 55
    "template_next",           // 56
    "template_done",           // 57
    "unknown_template",        // 58
    "no_active_template",      // 59
    "tutorial_requested",      // 60
};

// Same order as the alternatives of BlockError::value; for example DepthExceeded has index 2 and
// reads "depth_exceeded".
constexpr std::string_view kBlockErrorNames[] = {
    "no_open_block",
    "already_open",
    "depth_exceeded",
    "verbatim_must_be_top_level",
    "verbatim_not_open",
    "verbatim_needs_named_close",
    "code_not_open",
    "code_needs_named_close",
};

// These catch a missing or extra entry, but not two names in swapped places, since only the counts
// are compared.
static_assert(std::variant_size_v<decltype(Outcome::value)> == Outcome::kKindCount);
static_assert(std::size(kOutcomeKindNames) == Outcome::kKindCount);
static_assert(std::size(kBlockErrorNames) == std::variant_size_v<decltype(BlockError::value)>);

}  // namespace

// Reads only the index: a T3Pending has index 19 and gives "t3_pending". None of the outcome's
// data enters the name, so the name of a LinkRejected does not reveal its url. The view points at
// a string literal and outlives the outcome.
std::string_view outcome_kind_name(const Outcome& outcome) { return kOutcomeKindNames[outcome.value.index()]; }

// AlreadyOpen gives "already_open" whichever block it holds; a caller that wants the block must
// read it from the variant.
std::string_view block_error_name(const BlockError& error) { return kBlockErrorNames[error.value.index()]; }

}  // namespace quillon
