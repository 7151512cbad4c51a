/*
 * Checks the preview JSON, the plain string list and the line checker by comparing whole strings.
 * The previews are built by hand, so no program has to run; the line checker uses a default Engine
 * and compiles real command lines.
 */
#include "records/plan_json.h"

#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"

namespace quillon {
namespace {

// The first step has the optional members set and the second has none, so one dump shows both
// shapes. The second also shows the defaults tier 0 and destructive false, which are written all
// the same.
TEST(PlanJsonTest, PreviewIsWrittenWithSortedKeysAndOnlyTheStepMembersItHas) {
  PlanStep summarize;
  summarize.function = "summarize";
  summarize.tier = 3;
  summarize.scope_phrase = "entire session";
  summarize.destructive = true;
  summarize.instruction = "make it \"short\"";
  summarize.span = TokenRange{0, 9};
  // The arguments are given as style, then count, but come out as count, then style, since the
  // json object sorts its keys. The negative number shows that integers here are signed.
  summarize.args = {{"style", {ArgValue::Enum{"brief"}}}, {"count", {ArgValue::Int{-3}}}};
  PlanStep mark;
  mark.function = "mark";
  mark.scope_phrase = "intro";
  mark.line = 1;

  PlanPreview preview;
  preview.formed_before = "um hello";
  preview.formed_after = "Hello.";
  preview.steps = {summarize, mark};
  preview.outcomes = {Outcome{Outcome::Applied{{4, 5}}}, Outcome{Outcome::NothingToUndo{}}};
  preview.has_t3 = true;
  preview.changes_nothing = false;

  EXPECT_EQ(intent_result_to_json(preview).dump(),
            R"({"changes_nothing":false,"formed_after":"Hello.","formed_before":"um hello","has_t3":true,)"
            R"("notices":[{"applied":{"event_seqs":[4,5]}},"nothing_to_undo"],)"
            R"("steps":[{"args":{"count":{"int":-3},"style":{"enum":"brief"}},"destructive":true,"function":"summarize",)"
            R"("instruction":"make it \"short\"","line":0,"scope_phrase":"entire session","span":[0,9],"tier":3},)"
            R"({"destructive":false,"function":"mark","line":1,"scope_phrase":"intro","tier":0}]})");
  // An untouched preview still writes its seven members, with empty arrays for steps and notices,
  // and changes_nothing starts out true.
  EXPECT_EQ(intent_result_to_json(PlanPreview{}).dump(),
            R"({"changes_nothing":true,"formed_after":"","formed_before":"","has_t3":false,"notices":[],"steps":[]})");
}

TEST(PlanJsonTest, StringListsKeepTheirOrder) {
  EXPECT_EQ(string_list_to_json({}).dump(), "[]");
  EXPECT_EQ(string_list_to_json({"trim fillers", "polish \"it\""}).dump(), R"(["trim fillers","polish \"it\""])");
}

// Five lines hold two failures. The first call passes "trim fillers", fails on the cancel line and
// leaves three lines; the second passes "polish" and fails on the empty line; the third compiles
// "undo" and empties the span.
TEST(PlanJsonTest, FailingProgramLinesAreReportedOneStepAtATime) {
  const Engine engine;
  const std::vector<std::string> program = {"trim fillers", "cancel \"that\"", "polish", "", "undo"};
  std::span<const std::string> rest(program);
  const Status first = compile_program_lines(rest, engine);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), R"(line "cancel \"that\"": line contained a bare cancel)");
  EXPECT_EQ(rest.size(), 3u);
  const Status second = compile_program_lines(rest, engine);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), R"(line "": empty program)");
  EXPECT_TRUE(compile_program_lines(rest, engine));
  EXPECT_TRUE(rest.empty());

  // The same program in one call gives both messages in program order. It can be passed again
  // because the earlier steps moved only the span named rest, not the vector.
  EXPECT_EQ(program_line_errors(program, engine),
            (std::vector<std::string>{R"(line "cancel \"that\"": line contained a bare cancel)",
                                      R"(line "": empty program)"}));
  EXPECT_TRUE(program_line_errors(std::vector<std::string>{"trim fillers", "polish"}, engine).empty());
  // The tab and the newline in the line appear as escapes in the message, which keeps it on a
  // single line.
  EXPECT_EQ(program_line_errors(std::vector<std::string>{"frob\tthe\nline"}, engine),
            (std::vector<std::string>{R"(line "frob\tthe\nline": not a valid Quill command)"}));
}

}  // namespace
}  // namespace quillon
