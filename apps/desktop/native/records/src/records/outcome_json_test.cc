/*
 * Holds one table of outcomes with their expected JSON text and runs both encoders against it. The
 * text form must match byte for byte, and the value form must equal what parsing that text gives,
 * so each row checks that the two agree. The same loop records which variant alternatives it met
 * and compares the counts with the types, which makes a kind without a row fail. The remaining
 * tests cover lists, the key order of the value form, and string arrays.
 */
#include "records/outcome_json.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillon {
namespace {

using O = Outcome;
using nlohmann::json;

// The text is the exact output of the text encoder, compact and with fields in the order
// FieldWriter writes them; the value form is checked against the parsed text instead.
struct Row {
  Outcome outcome;
  std::string text;
};

// Returns its argument unchanged. The parameter type lets a row name an alternative in braces, as
// in block({BlockError::NoOpenBlock{}}), and pass the resulting BlockError on to the outcome kind
// of the same name.
BlockError block(BlockError error) { return error; }

// Every outcome kind, every variant of the wrapped errors, and the optional fields both ways.
const std::vector<Row>& rows() {
  // Some rows fix edge cases. 18446744073709551615 is the largest 64-bit unsigned number and must
  // come out with all its digits. An empty list stays as [], while an empty region name in a park
  // request becomes null and an empty tutorial chapter leaves the key out. An empty name in
  // VariableNameInvalid is kept as "", because that field is plain text and not optional. The rows
  // for AlreadyOpen take one heading and one other block, since only a heading is written with its
  // level and becomes an object.
  static const std::vector<Row> kRows = {
      {{O::Applied{{3, 18446744073709551615u}}}, R"({"applied":{"event_seqs":[3,18446744073709551615]}})"},
      {{O::Applied{}}, R"({"applied":{"event_seqs":[]}})"},
      {{O::Flushed{{"hey", "quill"}}}, R"({"flushed":{"tokens":["hey","quill"]}})"},
      {{O::CommandCancelled{}}, R"("command_cancelled")"},
      {{ParseError{ParseError::Kind::MacroNameReserved, "undo"}},
       R"({"parse_error":{"macro_name_reserved":{"name":"undo"}}})"},
      {{ParseError{ParseError::Kind::MacroNameCollision, "bold"}},
       R"({"parse_error":{"macro_name_collision":{"name":"bold"}}})"},
      {{ParseError{ParseError::Kind::MacroRecursion, "loop"}},
       R"({"parse_error":{"macro_recursion":{"name":"loop"}}})"},
      {{ResolveError{ResolveError::UnknownMarker{"top"}}}, R"({"resolve":{"unknown_marker":{"name":"top"}}})"},
      {{ResolveError{ResolveError::UnknownList{"x"}}}, R"({"resolve":{"unknown_list":{"name":"x"}}})"},
      {{ResolveError{ResolveError::NothingToActOn{}}}, R"({"resolve":"nothing_to_act_on"})"},
      {{ResolveError{ResolveError::NotARegion{"v"}}}, R"({"resolve":{"not_a_region":{"name":"v"}}})"},
      {{ResolveError{ResolveError::TooManySpans{37, 25}}},
       R"({"resolve":{"too_many_spans":{"matched":37,"cap":25}}})"},
      {{O::UnknownFunction{"frob"}}, R"({"unknown_function":{"name":"frob"}})"},
      {{O::NothingToUndo{}}, R"("nothing_to_undo")"},
      {{O::NothingToRedo{}}, R"("nothing_to_redo")"},
      {{O::NothingToScratch{}}, R"("nothing_to_scratch")"},
      {{O::Undone{{4, 5}}}, R"({"undone":{"event_seqs":[4,5]}})"},
      {{O::Redone{{6}}}, R"({"redone":{"event_seqs":[6]}})"},
      {{O::Scratched{{0, 2}}}, R"({"scratched":{"utterances":[0,2]}})"},
      {{O::MacroDefined{"tidy \"up\""}}, R"({"macro_defined":{"name":"tidy \"up\""}})"},
      {{O::MarkerOverwritten{"top"}}, R"({"marker_overwritten":{"name":"top"}})"},
      {{O::SelectorIgnored{"undo"}}, R"({"selector_ignored":{"func":"undo"}})"},
      {{O::ConfirmRequired{{9}}}, R"({"confirm_required":{"event_seqs":[9]}})"},
      {{O::Confirmed{{9}}}, R"({"confirmed":{"event_seqs":[9]}})"},
      {{O::PendingCancelled{{9, 10}}}, R"({"pending_cancelled":{"event_seqs":[9,10]}})"},
      {{O::NoPendingConfirm{}}, R"("no_pending_confirm")"},
      {{O::T3Pending{12}}, R"({"t3_pending":{"event_seq":12}})"},
      {{O::BlockError{block({BlockError::NoOpenBlock{}})}}, R"({"block_error":{"reason":"no_open_block"}})"},
      {{O::BlockError{block({BlockError::AlreadyOpen{BlockKind::heading(2)}})}},
       R"({"block_error":{"reason":{"already_open":{"block":{"heading":2}}}}})"},
      {{O::BlockError{block({BlockError::AlreadyOpen{BlockKind(BlockKind::Quote)}})}},
       R"({"block_error":{"reason":{"already_open":{"block":"quote"}}}})"},
      {{O::BlockError{block({BlockError::DepthExceeded{}})}}, R"({"block_error":{"reason":"depth_exceeded"}})"},
      {{O::BlockError{block({BlockError::VerbatimMustBeTopLevel{}})}},
       R"({"block_error":{"reason":"verbatim_must_be_top_level"}})"},
      {{O::BlockError{block({BlockError::VerbatimNotOpen{}})}},
       R"({"block_error":{"reason":"verbatim_not_open"}})"},
      {{O::BlockError{block({BlockError::VerbatimNeedsNamedClose{}})}},
       R"({"block_error":{"reason":"verbatim_needs_named_close"}})"},
      {{O::BlockError{block({BlockError::CodeNotOpen{}})}}, R"({"block_error":{"reason":"code_not_open"}})"},
      {{O::BlockError{block({BlockError::CodeNeedsNamedClose{}})}},
       R"({"block_error":{"reason":"code_needs_named_close"}})"},
      {{O::CommandNotRecognized{}}, R"("command_not_recognized")"},
      {{O::SendRequested{}}, R"("send_requested")"},
      {{O::DiscardRequested{}}, R"("discard_requested")"},
      {{O::IntentCaptured{"make it shorter"}}, R"({"intent_captured":{"text":"make it shorter"}})"},
      {{O::EmptyIntent{}}, R"("empty_intent")"},
      {{O::NoProgramToReference{}}, R"("no_program_to_reference")"},
      {{O::NotChainable{"send"}}, R"({"not_chainable":{"func":"send"}})"},
      {{O::ParseAborted{}}, R"("parse_aborted")"},
      {{O::UnknownVariable{"intro"}}, R"({"unknown_variable":{"name":"intro"}})"},
      {{O::VariableOverlap{"b", "a"}}, R"({"variable_overlap":{"name":"b","other":"a"}})"},
      {{O::VariableNameInvalid{"", "a region needs a name"}},
       R"({"variable_name_invalid":{"name":"","reason":"a region needs a name"}})"},
      {{O::VariableRebound{"intro"}}, R"({"variable_rebound":{"name":"intro"}})"},
      {{O::VariableShadows{"date", "builtin"}}, R"({"variable_shadows":{"name":"date","hides":"builtin"}})"},
      {{O::NotAValue{"intro"}}, R"({"not_a_value":{"name":"intro"}})"},
      {{O::JumpTo{"intro", 4}}, R"({"jump_to":{"name":"intro","at_tok":4}})"},
      {{O::VariablesListed{{{"intro", "region"}, {"sig", "library"}}}},
       R"({"variables_listed":{"entries":[["intro","region"],["sig","library"]]}})"},
      {{O::VariablesListed{}}, R"({"variables_listed":{"entries":[]}})"},
      {{O::KeepRequested{"sig", "Best,\nAnn"}}, R"({"keep_requested":{"name":"sig","content":"Best,\nAnn"}})"},
      {{O::RegionOpened{"intro"}}, R"({"region_opened":{"name":"intro"}})"},
      {{O::RegionClosed{"a", {"b", "c"}}}, R"({"region_closed":{"name":"a","also_closed":["b","c"]}})"},
      {{O::HeadingScopeTrimmed{}}, R"("heading_scope_trimmed")"},
      {{O::LinkRejected{"not a link"}}, R"({"link_rejected":{"url":"not a link"}})"},
      {{O::NoListInScope{}}, R"("no_list_in_scope")"},
      {{O::FlowChanged{}}, R"("flow_changed")"},
      {{O::RegionPinRequested{"intro", true}}, R"({"region_pin_requested":{"name":"intro","from_selection":true}})"},
      {{O::RegionUnpinRequested{"intro"}}, R"({"region_unpin_requested":{"name":"intro"}})"},
      {{O::RegionUnpinRequested{}}, R"({"region_unpin_requested":{"name":null}})"},
      {{O::RegionParkRequested{}}, R"({"region_park_requested":{"name":null}})"},
      {{O::RegionParkRequested{""}}, R"({"region_park_requested":{"name":null}})"},
      {{O::RegionSyncRequested{"notes"}}, R"({"region_sync_requested":{"name":"notes"}})"},
      {{O::RegionFocusRequested{"notes"}}, R"({"region_focus_requested":{"name":"notes"}})"},
      {{O::NoOpenRegion{}}, R"("no_open_region")"},
      {{O::VariableNotOpen{"notes"}}, R"({"variable_not_open":{"name":"notes"}})"},
      {{O::DerivedRejected{"summary"}}, R"({"derived_rejected":{"name":"summary"}})"},
      {{O::EventTextSkipped{"acme"}}, R"({"event_text_skipped":{"term":"acme"}})"},
      {{O::TemplateSaveRequested{"memo", {"to", "body"}}},
       R"({"template_save_requested":{"name":"memo","slots":["to","body"]}})"},
      {{O::TemplateEmpty{}}, R"("template_empty")"},
      {{O::TemplateStarted{"memo", {"to", "body"}, "to"}},
       R"({"template_started":{"name":"memo","slots":["to","body"],"current":"to"}})"},
      {{O::TemplateNext{"body", 1, 2}}, R"({"template_next":{"slot":"body","index":1,"total":2}})"},
      {{O::TemplateDone{"memo"}}, R"({"template_done":{"name":"memo"}})"},
      {{O::UnknownTemplate{"memo"}}, R"({"unknown_template":{"name":"memo"}})"},
      {{O::NoActiveTemplate{}}, R"("no_active_template")"},
      {{O::TutorialRequested{"formatting"}}, R"({"tutorial_requested":{"chapter":"formatting"}})"},
      {{O::TutorialRequested{}}, R"({"tutorial_requested":{}})"},
      {{O::TutorialRequested{""}}, R"({"tutorial_requested":{}})"},
  };
  // The table is a function-local static, built on the first call, so the reference stays valid
  // for later callers.
  return kRows;
}

TEST(OutcomeJsonTest, EveryKindHasItsTextAndValueForm) {
  // These sets hold variant indices, so several rows for one kind count once: the five rows with a
  // ResolveError add a single entry to kinds.
  std::set<std::size_t> kinds;
  std::set<std::size_t> block_errors;
  for (const auto& row : rows()) {
    kinds.insert(row.outcome.value.index());
    // Block errors are counted one level deeper, by the alternative inside the reason, because
    // they all share one outcome kind.
    if (const auto* b = std::get_if<O::BlockError>(&row.outcome.value)) block_errors.insert(b->reason.value.index());

    JsonWriter out;
    write_outcome_json(out, row.outcome);
    EXPECT_EQ(out.text(), row.text);
    // Objects compare by key and value, so the different field order of the two forms does not
    // matter here. The printed text tells which row failed.
    EXPECT_EQ(notices_to_json(row.outcome), json::parse(row.text)) << row.text;
  }
  // Fails when a kind of outcome has no row; the next line does the same for block errors. Parse
  // and resolve errors are not counted one by one, so a new one needs a row added by hand.
  EXPECT_EQ(kinds.size(), Outcome::kKindCount);
  EXPECT_EQ(block_errors.size(), std::variant_size_v<decltype(BlockError::value)>);
}

TEST(OutcomeJsonTest, ListIsOneArrayInOrder) {
  // No outcomes must still give a valid array, not empty text.
  EXPECT_EQ(outcomes_json({}), "[]");
  // Mixes objects with a bare string, to show that commas go between elements whatever their form
  // and that the list's order is kept.
  const std::vector<Outcome> list = {{O::PendingCancelled{{7}}}, {O::T3Pending{8}}, {O::FlowChanged{}}};
  EXPECT_EQ(outcomes_json(list), R"([{"pending_cancelled":{"event_seqs":[7]}},{"t3_pending":{"event_seq":8}},"flow_changed"])");
}

TEST(OutcomeJsonTest, ValueFormListsFieldsInKeyOrder) {
  // FieldWriter writes name before hides, yet the dump starts with hides, because the value keeps
  // its keys sorted.
  EXPECT_EQ(notices_to_json({O::VariableShadows{"date", "builtin"}}).dump(),
            R"({"variable_shadows":{"hides":"builtin","name":"date"}})");
  // Here the written order slot, index, total becomes index, slot, total.
  EXPECT_EQ(notices_to_json({O::TemplateNext{"body", 1, 2}}).dump(),
            R"({"template_next":{"index":1,"slot":"body","total":2}})");
}

TEST(OutcomeJsonTest, StringArray) {
  JsonWriter out;
  // The writer starts empty, so the array is the whole text. The quote inside the second string
  // shows that elements go through the escaping.
  write_json_array(out, {"a", "b\"c"});
  EXPECT_EQ(out.text(), R"(["a","b\"c"])");
}

}  // namespace
}  // namespace quillon
