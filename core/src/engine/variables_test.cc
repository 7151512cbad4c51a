/*
 * Runs variable commands against an Engine and checks the outcomes they return and the history
 * they leave behind. A test typically builds a small document whose token numbers are known, adds
 * markers or variables as events, then speaks commands to the same engine, so each command sees
 * what the earlier ones bound and the order of lines matters. Effects are read back from the
 * formed text, from the folded variable map, or from the patches of the newest event.
 */
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "core_testing/test_support.h"
#include "engine/variables.h"

namespace quillon {
namespace {

using testing_support::kinds;

// Needs a log whose newest event is an op; std::get throws for another payload. The reference
// points into the engine's own events, so it is read before another command appends.
const OpPayload& last_op(const Engine& engine) { return std::get<OpPayload>(engine.events.back().payload.value); }

// The name in the outcome is the normalised one, as "Clean  Up" gives "clean up". When normalising
// leaves nothing, the raw text is reported instead, which is why "..." comes back unchanged.
TEST(VariableNames, Reasons) {
  Engine engine;
  // A macro with no calls is enough to reserve its name.
  engine.user_macros["wrapup"] = {};
  struct Case { const char* raw; std::string name; std::string reason; };
  for (const Case& c : {
           Case{"", "", "empty"},
           Case{"...", "...", "empty"},
           Case{"Intro list", "intro list", "\u201clist\u201d already means something in Quill"},
           Case{"last intro", "last intro", "\u201clast\u201d is a reserved word"},
           Case{"my quill notes", "my quill notes", "contains the wake word"},
           Case{"polish", "polish", "already means something in Quill"},
           Case{"wrapup", "wrapup", "already means something in Quill"},
           Case{"Clean  Up", "clean up", "already means something in Quill"},  // a whole surface
           Case{"Go To", "go to", "\u201cto\u201d is a reserved word"},
       }) {
    // The assertion must end the test here on success, because error() is read next.
    const auto result = check_variable_name(engine, c.raw);
    ASSERT_FALSE(result.ok()) << c.raw;
    EXPECT_EQ(result.error(), (Outcome{Outcome::VariableNameInvalid{c.name, c.reason}})) << c.raw;
  }
  for (const char* ok : {"bold move", "Meeting, notes!", "greeting"}) EXPECT_TRUE(check_variable_name(engine, ok).ok()) << ok;
  // Case, punctuation and extra spaces all go, so differently typed forms lead to one stored name.
  EXPECT_EQ(check_variable_name(engine, "  Meeting,  notes! ").value(), "meeting notes");
  EXPECT_EQ(normalize_phrase(" The  Intro, "), "the intro");
}

// A session of five paragraphs of two words each: tokens 0..9, paragraph k holds tokens 2k, 2k+1.
Engine five_paragraphs() {
  Engine engine;
  for (const char* text : {"p0a p0b", "p1a p1b", "p2a p2b", "p3a p3b", "p4a p4b"}) engine.push_typed_text(text);
  return engine;
}

// Appends the event directly, without a spoken scope, so a test can choose the exact tokens. Both
// ends are included: 2, 5 covers four tokens, two paragraphs of the document above.
void bind(Engine& engine, const std::string& name, std::uint64_t from, std::uint64_t to) {
  engine.append_event(EventKind::Variable, EventPayload{VarAction{VarAction::Bind{name, from, to}}}, TokenRange{from, to},
                      EventStatus::Applied);
}

// Two regions may nest or stand apart but not cross. The cases share one engine, so each is judged
// against the regions bound by those before it.
TEST(Variables, BindingOverlapAndWarnings) {
  Engine engine = five_paragraphs();
  bind(engine, "alpha", 2, 5);  // paragraphs 1 and 2
  engine.append_event(EventKind::Marker, EventPayload{EventPayload::Marker{"m", 4}}, std::nullopt, EventStatus::Applied);
  struct Case { const char* command; std::string expected; };
  for (const Case& c : {
           // Marker m is at token 4, so the scope runs 4..9 while alpha holds 2..5: it shares 4
           // and 5 and leaves 2 and 3 out. Nothing is bound on refusal. The later "today" case
           // warns although no date is set, so shadowing depends on the name and not on a present
           // value.
           Case{"name this inner since marker m", "variable_overlap"},      // starts inside alpha, ends after it
           Case{"name this outer entire session", "applied"},               // encloses alpha
           Case{"name this nested between alpha and here", "applied"},      // after alpha
           Case{"name this alpha entire session", "variable_rebound applied"},  // alpha's own entry is skipped
           Case{"name this today last paragraph", "variable_shadows applied"},
       }) {
    EXPECT_EQ(kinds(engine.run_command(c.command)), c.expected) << c.command;
  }
  engine.library["greeting"] = LibraryEntry{"Hi!", true};
  const auto outcomes = engine.run_command("name this greeting last paragraph");
  // The warning comes ahead of the result and doesn't stop the binding.
  EXPECT_EQ(outcomes.front(), (Outcome{Outcome::VariableShadows{"greeting", "a library entry"}}));

  // An open region reaches the end of the document.
  Engine open = five_paragraphs();
  // Ten tokens exist at this point, so draft begins at token 10 and, while open, counts as ending
  // at the largest position. The session is then 0..11, which starts before draft and ends inside
  // it: a crossing, not an enclosure.
  open.append_event(EventKind::Variable, EventPayload{VarAction{VarAction::Open{"draft"}}}, std::nullopt, EventStatus::Applied);
  open.push_typed_text("p5a p5b");
  bind(open, "early", 9, 9);
  // The refusal is the sole outcome, with no warning beside it.
  EXPECT_EQ(open.run_command("name this crossing entire session").size(), 1u);
  EXPECT_EQ(kinds(open.run_command("name this crossing entire session")), "variable_overlap");
}

TEST(Variables, ListingGoToKeepRenameForget) {
  Engine engine = five_paragraphs();
  engine.append_event(EventKind::Marker, EventPayload{EventPayload::Marker{"spot", 9}}, std::nullopt, EventStatus::Applied);
  bind(engine, "block", 4, 5);
  engine.append_event(EventKind::Variable, EventPayload{VarAction{VarAction::SetDerived{"calc", {}, std::nullopt, "p"}}},
                      std::nullopt, EventStatus::Applied);
  engine.append_event(EventKind::Variable, EventPayload{VarAction{VarAction::SetValue{"note", "kept"}}}, std::nullopt,
                      EventStatus::Applied);
  engine.library["sig"] = LibraryEntry{"Best", false};
  engine.library["note"] = LibraryEntry{"hidden", false};
  // Regions and points are listed ahead of derived and plain values, and library entries come
  // last. The library's own "note" is left out because the document variable of that name hides
  // it.
  EXPECT_EQ(engine.run_command("variables"),
            (std::vector<Outcome>{Outcome{Outcome::VariablesListed{
                {{"block", "region"}, {"spot", "point"}, {"calc", "derived"}, {"note", "value"}, {"sig", "library"}}}}}));
  EXPECT_EQ(engine.run_command("go to spot"), (std::vector<Outcome>{Outcome{Outcome::JumpTo{"spot", 9}}}));
  // A region is entered at its first token, 4 of 4..5.
  EXPECT_EQ(engine.run_command("go to block"), (std::vector<Outcome>{Outcome{Outcome::JumpTo{"block", 4}}}));
  // A plain value has no place in the document to jump to.
  EXPECT_EQ(kinds(engine.run_command("go to note")), "resolve");
  EXPECT_EQ(engine.run_command("keep note"), (std::vector<Outcome>{Outcome{Outcome::KeepRequested{"note", "kept"}}}));
  EXPECT_EQ(kinds(engine.run_command("keep spot")), "not_a_value");
  EXPECT_EQ(kinds(engine.run_command("keep nothing")), "unknown_variable");
  // Both names are bad here, and the outcome shows that the new name is checked before the old one
  // is looked up. With a valid new name, the next line gets unknown_variable.
  EXPECT_EQ(kinds(engine.run_command("rename nothing to my list")), "variable_name_invalid");
  EXPECT_EQ(kinds(engine.run_command("rename nothing to other")), "unknown_variable");
  // Renaming onto a taken name replaces its holder with a warning, so "block" is now the kept
  // value and the region is gone.
  EXPECT_EQ(kinds(engine.run_command("rename note to block")), "variable_rebound applied");
  EXPECT_EQ(kinds(engine.run_command("forget block")), "applied");
  // Forgetting the value doesn't bring the replaced region back.
  EXPECT_FALSE(engine.folded()->variables.contains("block"));
  EXPECT_EQ(engine.run_command("teach me"), (std::vector<Outcome>{Outcome{Outcome::TutorialRequested{}}}));
}

// A document variable wins over a library entry, which wins over a built-in. The same command runs
// after each source is added, and the final text holds all three answers, since a finished
// insertion keeps its text when the name later means something else.
TEST(Variables, ValuesAndTheirPrecedence) {
  Engine engine;
  engine.push_typed_text("Start.");
  // A built-in that has not been set is treated as an unknown name.
  EXPECT_EQ(kinds(engine.run_command("insert today")), "unknown_variable");
  engine.builtins.date = "16 December";
  engine.run_command("insert today");
  EXPECT_EQ(engine.formed_text(), "Start.\n\n16 December");
  engine.library["today"] = LibraryEntry{"library day", false};
  engine.run_command("insert today");
  engine.append_event(EventKind::Variable, EventPayload{VarAction{VarAction::SetValue{"today", "document day"}}},
                      std::nullopt, EventStatus::Applied);
  engine.run_command("insert today");
  EXPECT_EQ(engine.formed_text(), "Start.\n\n16 December\n\nlibrary day\n\ndocument day");
}

// The counter follows the live history: undoing the third insertion frees its number, so the next
// one gives 3 again and not 4.
TEST(Variables, CounterAcrossUndo) {
  Engine engine;
  engine.push_typed_text("Items:");
  for (int i = 0; i < 3; ++i) engine.run_command("insert count");
  EXPECT_EQ(engine.formed_text(), "Items:\n\n1\n\n2\n\n3");
  engine.run_command("undo");
  engine.run_command("insert count");
  EXPECT_EQ(engine.formed_text(), "Items:\n\n1\n\n2\n\n3");
  // A document variable named "count" takes the counter's place.
  engine.append_event(EventKind::Variable, EventPayload{VarAction{VarAction::SetValue{"count", "many"}}}, std::nullopt,
                      EventStatus::Applied);
  engine.run_command("insert count");
  EXPECT_EQ(engine.formed_text(), "Items:\n\n1\n\n2\n\n3\n\nmany");
}

// Each case adds another op to one document. Expected anchors still hold because they name tokens,
// and a token keeps its number when text is inserted or moved around it.
TEST(Variables, PlacementForms) {
  Engine engine = five_paragraphs();
  bind(engine, "closing", 6, 7);
  engine.append_event(EventKind::Marker, EventPayload{EventPayload::Marker{"spot", 3}}, std::nullopt, EventStatus::Applied);
  engine.append_event(EventKind::Variable, EventPayload{VarAction{VarAction::SetValue{"sig", "S"}}}, std::nullopt,
                      EventStatus::Applied);
  const SpanAnchor before6{SpanAnchor::BeforeTok{6}}, after7{SpanAnchor::AfterTok{7}}, start{SpanAnchor::Start{}},
      end{SpanAnchor::End{}}, before3{SpanAnchor::BeforeTok{3}};
  struct Case { const char* command; SpanAnchor anchor; };
  // A bare region name means before its first token (6) for insert and copy.
  for (const Case& c : {
           Case{"insert sig", end},
           Case{"insert sig at closing", before6},
           Case{"insert sig at after the closing", after7},
           Case{"copy sig to closing", before6},
           Case{"copy sig to the top", start},
           Case{"copy sig to bottom", end},
           Case{"insert sig at after spot", before3},  // a marker is a point: before it either way
           Case{"move closing to the start", start},
           Case{"move closing to beginning", start},
           Case{"move closing to closing", after7},  // a move goes after a region by default
           Case{"move closing to before closing", before6},
       }) {
    const std::string result = kinds(engine.run_command(c.command));
    // Stops at a refused command, since last_op would then read an event that isn't this
    // command's.
    ASSERT_EQ(result, "applied") << c.command;
    const PatchAction& patch = last_op(engine).result_patch.at(0);
    const SpanAnchor anchor = std::visit(
        [](const auto& p) -> SpanAnchor {
          // Picks the anchor by member name: an inserted text has "at", a moved span has "to". Any
          // other patch yields the default anchor, which is Start.
          if constexpr (requires { p.at; }) return p.at;
          else if constexpr (requires { p.to; }) return p.to;
          else return SpanAnchor{};
        },
        patch.value);
    EXPECT_EQ(anchor, c.anchor) << c.command;
  }
  EXPECT_EQ(engine.run_command("insert sig at nowhere"), (std::vector<Outcome>{Outcome{Outcome::UnknownVariable{"nowhere"}}}));
  // A move needs tokens to carry, and a value has none; the next check is the reverse, a point
  // that has no text to insert.
  EXPECT_EQ(engine.run_command("move sig to the end"),
            (std::vector<Outcome>{Outcome{ResolveError{ResolveError::NotARegion{"sig"}}}}));
  EXPECT_EQ(kinds(engine.run_command("insert spot")), "not_a_value");
}

// The switch is two moves: the region standing later goes before the earlier one, then the earlier
// one goes where the later one ended.
TEST(Variables, SwitchTwoRegions) {
  Engine engine = five_paragraphs();
  bind(engine, "intro", 0, 1);
  bind(engine, "closing", 8, 9);
  bind(engine, "middle", 4, 5);
  engine.append_event(EventKind::Variable, EventPayload{VarAction{VarAction::SetValue{"v", "x"}}}, std::nullopt,
                      EventStatus::Applied);
  EXPECT_EQ(kinds(engine.run_command("switch closing and intro")), "applied");
  const auto& patches = last_op(engine).result_patch;
  ASSERT_EQ(patches.size(), 2u);
  // Although closing is spoken first, intro stands earlier and so supplies the target, token 0.
  // Closing ended the document, so intro's target is End and not a token.
  EXPECT_EQ(patches[0], (PatchAction{PatchAction::MoveSpan{8, 9, SpanAnchor{SpanAnchor::BeforeTok{0}}}}));
  EXPECT_EQ(patches[1], (PatchAction{PatchAction::MoveSpan{0, 1, SpanAnchor{SpanAnchor::End{}}}}));
  // The label keeps the spoken order even though the patches follow document order.
  EXPECT_EQ(last_op(engine).scope_phrase, "closing and intro");
  EXPECT_EQ(engine.formed_text(), "p4a p4b\n\np1a p1b\n\np2a p2b\n\np3a p3b\n\np0a p0b");

  // Now intro stands last: middle comes first in the document, so intro moves before middle and
  // middle goes where intro ended, the end.
  engine.run_command("switch intro and middle");
  EXPECT_EQ(last_op(engine).result_patch[0], (PatchAction{PatchAction::MoveSpan{0, 1, SpanAnchor{SpanAnchor::BeforeTok{4}}}}));
  EXPECT_EQ(last_op(engine).result_patch[1], (PatchAction{PatchAction::MoveSpan{4, 5, SpanAnchor{SpanAnchor::End{}}}}));
  const std::size_t events = engine.events.size();
  EXPECT_EQ(engine.run_command("switch intro and v"), (std::vector<Outcome>{Outcome{ResolveError{ResolveError::NotARegion{"v"}}}}));
  // Both names are resolved before anything is appended, so a refused switch leaves no half-done
  // move.
  EXPECT_EQ(engine.events.size(), events);
}

TEST(Variables, SaveAddAndDerived) {
  Engine engine;
  engine.push_typed_text("First words.");
  EXPECT_EQ(kinds(engine.run_command("save last sentence as summary")), "applied");
  // Appending puts a blank line between the pieces; adding to an unused name creates the value.
  EXPECT_EQ(kinds(engine.run_command("add last sentence to summary")), "applied");
  EXPECT_EQ(kinds(engine.run_command("add last sentence to fresh")), "applied");
  const auto& vars = engine.folded()->variables;
  EXPECT_EQ(vars.at("summary"), (VarEntry{VarEntry::Value{"First words.\n\nFirst words."}}));
  EXPECT_EQ(vars.at("fresh"), (VarEntry{VarEntry::Value{"First words."}}));

  // Add-to a closed region moves the words after it; into an open region, to the document end.
  engine.run_command("begin box");
  engine.push_typed_text("inside");
  engine.run_command("close box");
  engine.push_typed_text("Later words.");
  EXPECT_EQ(kinds(engine.run_command("add last sentence to box")), "applied");
  // The sentence already stood right after the box, so the text looks the same with or without the
  // move. The patch check below is what shows it: "inside" is token 2, and tokens 3..4 go after
  // it.
  EXPECT_EQ(engine.formed_text(), "First words.\n\ninside\n\nLater words.");
  EXPECT_EQ(last_op(engine).result_patch[0], (PatchAction{PatchAction::MoveSpan{3, 4, SpanAnchor{SpanAnchor::AfterTok{2}}}}));

  // The refusal reaches through the macro, whose body is a single polish call.
  engine.user_macros["smooth"] = {Call{"polish", {}}};
  EXPECT_EQ(engine.run_command("set nicer to smooth entire session"),
            (std::vector<Outcome>{Outcome{Outcome::DerivedRejected{"nicer"}}}));
  EXPECT_EQ(kinds(engine.run_command("set loud to capitalize upper last sentence")), "applied");
  const auto& derived = std::get<VarEntry::Derived>(engine.folded()->variables.at("loud").value);
  // The stored program is the command text after "to", kept beside the parsed chain.
  EXPECT_EQ(derived.program, "capitalize upper last sentence");
  // The chain works on the text of its scope and only the result is inserted, so the original
  // sentence keeps its case.
  engine.run_command("insert loud");
  EXPECT_EQ(engine.formed_text(), "First words.\n\ninside\n\nLater words.\n\nLATER WORDS.");
  // A derived value whose chain deletes its whole scope has no text (and such a definition is
  // refused when spoken, since its one trial run finds nothing).
  EXPECT_EQ(engine.run_command("set gone to delete last sentence"),
            (std::vector<Outcome>{Outcome{ResolveError{ResolveError::NothingToActOn{}}}}));
  // Appended directly because the spoken definition was just refused; inserting it meets the same
  // outcome.
  engine.append_event(EventKind::Variable,
                      EventPayload{VarAction{VarAction::SetDerived{"gone", {Call{"delete", {}}},
                                                                   ScopePhrase{ScopePhrase::LastSentence{}}, "delete"}}},
                      std::nullopt, EventStatus::Applied);
  EXPECT_EQ(engine.run_command("insert gone"), (std::vector<Outcome>{Outcome{ResolveError{ResolveError::NothingToActOn{}}}}));
}

TEST(Variables, DerivedValuesThatNeedEachOtherStop) {
  Engine engine;
  engine.push_typed_text("Some words.");
  engine.run_command("save last sentence as x");
  // Accepted because x is still a plain value when y gets its trial run.
  EXPECT_EQ(kinds(engine.run_command("set y to insert x entire session")), "applied");
  // Now x becomes derived from y, which is derived from x: the derivation must stop, not recurse.
  engine.append_event(EventKind::Variable,
                      EventPayload{VarAction{VarAction::SetDerived{"x", {Call{"insert", {{"name", ArgValue{ArgValue::Phrase{"y"}}}}}},
                                                                   ScopePhrase{ScopePhrase::EntireSession{}}, "insert y"}}},
                      std::nullopt, EventStatus::Applied);
  // The cycle ends as an ordinary outcome carrying the depth message, and nothing is inserted.
  EXPECT_EQ(engine.run_command("insert x"),
            (std::vector<Outcome>{Outcome{Outcome::UnknownFunction{"derived depth exceeded"}}}));
  // The trial run takes place before z exists, so self-reference fails as an unknown name and
  // never reaches the depth limit.
  EXPECT_EQ(engine.run_command("set z to insert z entire session"),
            (std::vector<Outcome>{Outcome{Outcome::UnknownVariable{"z"}}}));
}

}  // namespace
}  // namespace quillon
