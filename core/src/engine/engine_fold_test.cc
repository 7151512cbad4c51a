/*
 * Checks that the document an engine hands out equals a fold of the whole session from scratch,
 * whether it came from the cache, was carried forward or was refolded from a checkpoint. Two
 * seeded generators push words and events into an engine, and the tests then compare folded() with
 * fold_session over the same tokens, events and paragraph gap. Each comparison also leaves a
 * cached document behind, and that is what the next step puts to the test. Code here that calls
 * push_token advances clock_ms itself, because push_token leaves the clock alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "engine/engine.h"
#include "fold/fold.h"
#include "model/words.h"
#include "resolve/scope_resolution.h"

namespace quillon {
namespace {

EventPayload marker(std::string name, std::uint64_t at) { return EventPayload{EventPayload::Marker{std::move(name), at}}; }

// Builds an op event straight from patches, without the parser, so a test can give the fold ranges
// that no command would produce. Tier 1 by default keeps a pending one out of pending_t3_seqs.
EventPayload op(std::vector<PatchAction> patches, std::uint8_t tier = 1) {
  OpPayload payload;
  payload.function = "test";
  payload.tier = tier;
  payload.result_patch = std::move(patches);
  return EventPayload{std::move(payload)};
}

// Names each word after the current token count, so later calls continue the numbering. Each word
// is a separate typed text and so starts the paragraph gap + 500 ms after the clock, which puts it
// in its own paragraph: hence "word1\n\nword2" below once word0 is hidden.
void add_words(Engine& engine, int count) {
  for (int i = 0; i < count; ++i) engine.push_typed_text("word" + std::to_string(engine.tokens.size()));
}

TEST(FoldCache, ReusesTheDocumentUntilTheKeyChanges) {
  Engine engine;
  add_words(engine, 3);
  engine.append_event(EventKind::Op, op({PatchAction{PatchAction::Hide{0}}}), std::nullopt, EventStatus::Applied);
  // The assertions on first, second and third compare pointers, not contents: equal means the
  // cache was reused. Keeping the old pointers alive matters, since a freed document's address
  // could be handed out again and make a new document look like the old one.
  const auto first = engine.folded();
  EXPECT_EQ(engine.folded(), first);
  EXPECT_EQ(engine.formed_text(), "word1\n\nword2");

  // Event 0 is the Hide op. Cancelling it changes only a status, with the token and event counts
  // as before, so the key has to cover statuses too. word0 then returns, giving three runs instead
  // of two.
  engine.cancel_pending({0}, EventStatus::Cancelled);
  const auto second = engine.folded();
  EXPECT_NE(second, first);
  EXPECT_EQ(first->runs.size(), 2u);  // a held document does not change with the engine
  EXPECT_EQ(second->runs.size(), 3u);

  engine.push_token("more", 100000, 100300, 9);
  const auto third = engine.folded();
  EXPECT_NE(third, second);
  // Only the setting changes here, no token or event, so a key built from the log alone would
  // wrongly return the third document.
  engine.pause_rules.paragraph_gap_ms = 1;
  EXPECT_NE(engine.folded(), third);
  // view() gives an owned copy, so clearing it must leave the engine's document with its four
  // runs: three typed words and "more".
  DocView snapshot = engine.view();
  snapshot.runs.clear();
  EXPECT_EQ(engine.folded()->runs.size(), 4u);
}

// Random sessions: words interleaved with every kind of event, undo and redo of earlier events,
// pending events settled later. Whatever the log, the cached refold from a checkpoint must equal the
// fold of the whole session, and a clone must fold the same.
class RandomSession {
 public:
  explicit RandomSession(unsigned seed) : rng_(seed) {}

  void step(Engine& engine) {
    const int choice = pick(100);
    const std::uint64_t n = engine.tokens.size();
    // Picks a token number from 0 to n + 1, so up to two past the last token: with 5 tokens, 5 and
    // 6 name no token yet. The fold has to give the same result for such patches on every path.
    auto tok = [&] { return n == 0 ? 0 : static_cast<std::uint64_t>(pick(static_cast<int>(n) + 2)); };
    // Choices 0 to 29 add words. The remaining 70 values fall evenly on the 14 event cases through
    // the remainder, five values each, so a new case needs the divisor changed as well.
    if (choice < 30) {
      std::string text;
      const int words = 1 + pick(4);
      for (int i = 0; i < words; ++i) text += (pick(5) == 0 ? "twenty " : "w" + std::to_string(pick(50)) + " ");
      if (pick(3) == 0) {
        engine.push_typed_text(text);
      } else {
        for (std::string_view w : split_words(text)) {
          // The gap before a spoken word is 100 to 2599 ms, counted from the end of the previous
          // one. The clock then moves past the word's 300 ms so that times keep ascending.
          engine.clock_ms += 100 + static_cast<std::uint64_t>(pick(2500));
          engine.push_token(std::string(w), engine.clock_ms, engine.clock_ms + 300, engine.utterance_counter);
          engine.clock_ms += 300;
        }
        // Raised once after the loop, so all words of a spoken batch share one utterance.
        engine.utterance_counter += 1;
      }
      return;
    }
    const EventStatus status = pick(6) == 0 ? EventStatus::Pending : EventStatus::Applied;
    std::vector<PatchAction> patches;
    // The two are drawn independently, so a range can run backwards, such as a = 6 and b = 2, and
    // the patches below pass it on unsorted.
    const std::uint64_t a = tok(), b = tok();
    switch (choice % 14) {
      case 0: patches = {PatchAction{PatchAction::Hide{a}}}; break;
      case 1: patches = {PatchAction{PatchAction::Replace{a, "R"}}}; break;
      case 2: patches = {PatchAction{PatchAction::InsertBreak{pick(2) ? BreakKind::Para : BreakKind::Line, a}}}; break;
      // The cast yields kind values 0 to 10; a kind with a higher value would not be generated
      // until this bound is raised.
      case 3: patches = {PatchAction{PatchAction::Wrap{BlockKind(static_cast<BlockKind::Kind>(pick(11)), 1), a, b}}}; break;
      case 4: patches = {PatchAction{PatchAction::ReplaceSpan{a, b, "S"}}}; break;
      case 5:
        patches = {PatchAction{PatchAction::ReplaceSpanRich{a, b, {RichPart{"P", {}, {}, false, false},
                                                                  RichPart{"Q", {BlockKind(BlockKind::Bold)}, "https://q", true, false}}}}};
        break;
      // The anchor is a third independent draw, so it can lie inside the span being moved or past
      // the last token.
      case 6: patches = {PatchAction{PatchAction::MoveSpan{a, b, SpanAnchor{SpanAnchor::AfterTok{tok()}}}}}; break;
      case 7: patches = {PatchAction{PatchAction::InsertText{"I", SpanAnchor{SpanAnchor::BeforeTok{a}}}}}; break;
      // Three patches in one event, applied as a unit by undo or cancel. ClearFormat takes the
      // ends swapped, so whenever a and b differ, exactly one of the link and clear ranges runs
      // backwards.
      case 8: patches = {PatchAction{PatchAction::SetLink{a, b, pick(2) ? "https://x" : ""}},
                         PatchAction{PatchAction::Divider{a}}, PatchAction{PatchAction::ClearFormat{b, a}}};
        break;
      case 9:
        engine.append_event(EventKind::Marker, marker("m" + std::to_string(pick(4)), a), std::nullopt, status);
        return;
      case 10: {
        const FlowUpdate update{pick(2) ? std::optional(BreakMode::Spoken) : std::nullopt, pick(2) == 0,
                                pick(2) ? std::optional(NumberMode::Digits) : std::optional(NumberMode::Spoken)};
        engine.append_event(EventKind::Flow, EventPayload{update}, std::nullopt, status);
        return;
      }
      case 11: {
        // The number runs from 0 to the current event count, so an open may repeat an id and a
        // close may name a block that was never opened or is already closed. The + 1 also keeps
        // pick's argument above zero on an empty log.
        const std::string id = "blk-" + std::to_string(pick(static_cast<int>(engine.events.size()) + 1));
        if (pick(2)) {
          engine.append_event(EventKind::BlockOpen, EventPayload{EventPayload::BlockOpen{BlockKind(BlockKind::List), id}},
                              std::nullopt, status);
        } else {
          engine.append_event(EventKind::BlockClose, EventPayload{EventPayload::BlockClose{id}}, std::nullopt, status);
        }
        return;
      }
      case 12: {
        // Any action can come in any order: a close with no open region, or a rename of r0 to v
        // when v already has a value or r0 does not exist.
        const VarAction actions[] = {VarAction{VarAction::Open{"r" + std::to_string(pick(3))}},
                                     VarAction{VarAction::CloseRegion{}},
                                     VarAction{VarAction::AppendValue{"v", "x"}},
                                     VarAction{VarAction::Rename{"r0", "v"}}};
        engine.append_event(EventKind::Variable, EventPayload{actions[pick(4)]}, std::nullopt, status);
        return;
      }
      default: {
        // Without an event there is nothing to target, and pick(0) would divide by zero.
        if (engine.events.empty()) return;
        std::vector<std::uint64_t> targets = {static_cast<std::uint64_t>(pick(static_cast<int>(engine.events.size())))};
        if (pick(3) == 0) {
          // The target can be any event, not just a pending one, so an applied event may be
          // cancelled long after checkpoints were taken over it. Those checkpoints must then go,
          // or a refold would bring back the old status.
          engine.cancel_pending(targets, pick(2) ? EventStatus::Applied : EventStatus::Cancelled);
        } else if (pick(2)) {
          engine.append_event(EventKind::Undo, EventPayload{EventPayload::Undo{targets}}, std::nullopt, status);
        } else {
          engine.append_event(EventKind::Redo, EventPayload{EventPayload::Redo{targets}}, std::nullopt, status);
        }
        return;
      }
    }
    engine.append_event(EventKind::Op, op(std::move(patches)), std::nullopt, status);
  }

 private:
  // n must be positive. A plain remainder is used because the standard fixes the output of mt19937
  // but not that of its distributions, so a failing seed draws the same numbers on every platform.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  std::mt19937 rng_;
};

TEST(FoldCache, RefoldFromCheckpointsEqualsAFoldFromScratch) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    Engine engine;
    RandomSession session(seed);
    int compared = 0;
    int from_checkpoint = 0;
    while (engine.events.size() < 160) {
      session.step(engine);
      // Compares at every seventh event count and at each count above 140. With events arriving
      // one at a time that is at least 40 comparisons per seed: 20 multiples of seven up to 140,
      // then 141 to 160.
      if (engine.events.size() % 7 == 0 || engine.events.size() > 140) {
        ASSERT_EQ(*engine.folded(), fold_session(engine.tokens, engine.events, engine.pause_rules.paragraph_gap_ms))
            << "seed " << seed << " after " << engine.events.size() << " events";
        ++compared;
        // Counts comparisons made while a checkpoint was held. Undo, redo and status changes drop
        // checkpoints, so without this count a seed could pass having none at all.
        from_checkpoint += !engine.checkpoints.empty();
        // Every checkpoint, not only the newest, must replay to the same document.
        for (const FoldCheckpoint& checkpoint : engine.checkpoints) {
          // A copy, because applying events changes the state and the stored checkpoint must stay
          // as it was. The state already includes the event at checkpoint.seq, so replay starts
          // one later: a checkpoint taken after the 50th event has seq 49 and resumes at index 50.
          EventLogState state = checkpoint.state;
          for (std::size_t seq = checkpoint.seq + 1; seq < engine.events.size(); ++seq) {
            event_log_apply(state, engine.events[seq]);
          }
          ASSERT_EQ(fold_document(engine.tokens, state, engine.pause_rules.paragraph_gap_ms), *engine.folded())
              << "seed " << seed << " checkpoint " << checkpoint.seq;
        }
      }
    }
    EXPECT_GT(compared, 20);
    EXPECT_GT(from_checkpoint, 0) << "seed " << seed << " never refolded from a checkpoint";
    // A clone starts with neither checkpoints nor a cached document, so its fold runs over the
    // entire copied log.
    const Engine copy = engine.clone();
    EXPECT_EQ(*copy.folded(), *engine.folded()) << "seed " << seed;
  }
}

// Long random dictation: batches of words with every kind of pause (inside an utterance, between
// utterances, at the paragraph gap and either side of it, at the spoken-number pause), number words
// that run across batch ends, real commands of every group, raw events of every kind (scratches of
// the last utterance and of older ones included) and status changes. The document carried forward
// after every step must be the fold from scratch, run for run and token for token.
class Dictation {
 public:
  explicit Dictation(unsigned seed) : rng_(seed) {}

  // Half the steps add words, a quarter run commands, 15 in 100 append raw events and the last 10
  // change a status, which does nothing while the log is empty.
  void step(Engine& engine) {
    const int choice = pick(100);
    if (choice < 50) return words(engine);
    if (choice < 75) return command(engine);
    if (choice < 90) return raw_event(engine);
    if (!engine.events.empty()) {
      const auto target = static_cast<std::uint64_t>(pick(static_cast<int>(engine.events.size())));
      engine.cancel_pending({target}, pick(2) ? EventStatus::Applied : EventStatus::Cancelled);
    }
  }

 private:
  void words(Engine& engine) {
    static const char* const kWords[] = {"twenty", "five", "oh", "nineteen", "hundred", "and", "point", "three",
                                         "alpha", "beta.", "gamma,", "Delta?", "one", "thousand", "(six", "seven),"};
    // The values come in close neighbours, 599 and 600, then 1999, 2000 and 2001, so that a
    // comparison that is strict on one path and not on the other shows up as a difference.
    static const std::uint64_t kPauses[] = {0, 120, 599, 600, 1999, 2000, 2001, 5000};
    const int count = 1 + pick(6);
    // A batch may continue the last utterance, so that a spoken number can run across the batch end.
    engine.utterance_counter += static_cast<std::uint64_t>(pick(3));
    for (int i = 0; i < count; ++i) {
      if (i > 0 && pick(4) == 0) engine.utterance_counter += 1;
      // The 8 here and the 16 below are the lengths of the two arrays and must change with them.
      engine.clock_ms += kPauses[pick(8)];
      engine.push_token(kWords[pick(16)], engine.clock_ms, engine.clock_ms + 300, engine.utterance_counter);
      engine.clock_ms += 300;
    }
  }

  // Outcomes are ignored, as many commands fail in the state they meet, such as a confirm with
  // nothing pending. That is still useful input, since events appended before a failure stay in
  // the log.
  void command(Engine& engine) {
    static const char* const kCommands[] = {
        "bold",          "italic",         "open heading",       "close",          "open quote",
        "open bold",     "close all",      "digits",             "open digits",    "literal mode",
        "spoken breaks", "undo",           "redo",               "scratch that",   "new paragraph",
        "new line",      "capitalize",     "delete last sentence", "begin intro", "close region",
        "polish",        "trim fillers",   "name this crossing entire session",   "insert today",
        "confirm",       "cancel",         "open literal",       "divider"};
    (void)engine.run_command(kCommands[pick(static_cast<int>(std::size(kCommands)))]);
  }

  void raw_event(Engine& engine) {
    const std::uint64_t n = engine.tokens.size();
    // Picks one of the last 30 tokens: with 100 tokens, 70 to 99. Unlike the other generator it
    // stays on existing tokens when there are any, and keeps edits near the end, where
    // carried-forward text meets new text.
    auto tok = [&] { return n == 0 ? 0 : n - 1 - static_cast<std::uint64_t>(pick(static_cast<int>(std::min<std::uint64_t>(n, 30)))); };
    const EventStatus status = pick(8) == 0 ? EventStatus::Pending : EventStatus::Applied;
    const std::uint64_t a = tok(), b = tok();
    switch (pick(8)) {
      case 0: {
        std::vector<std::uint64_t> utterances = {n == 0 ? 0 : engine.tokens.back().utterance_id};
        // The extra utterance comes from a recent token, so it may be an older one or the same one
        // listed twice.
        if (pick(3) == 0 && n > 0) utterances.push_back(engine.tokens[a].utterance_id);
        engine.append_event(EventKind::Scratch, EventPayload{EventPayload::Scratch{utterances}}, std::nullopt, status);
        return;
      }
      case 1: {
        const FlowUpdate update{std::nullopt, std::nullopt, pick(3) ? NumberMode::Digits : NumberMode::Spoken};
        engine.append_event(EventKind::Flow, EventPayload{update}, std::nullopt, status);
        return;
      }
      case 2:
        // The break sits on the last token, but the divider names token n or n + 1, which does not
        // exist yet: with 10 tokens, 10 or 11. An event already folded can therefore take effect
        // only when a later batch brings that token.
        engine.append_event(EventKind::Op, op({PatchAction{PatchAction::InsertBreak{BreakKind::Para, n == 0 ? 0 : n - 1}},
                                               PatchAction{PatchAction::Divider{n + static_cast<std::uint64_t>(pick(2))}}}),
                            std::nullopt, status);
        return;
      case 3:
        engine.append_event(EventKind::Op, op({PatchAction{PatchAction::Hide{a}}, PatchAction{PatchAction::Replace{b, "R"}}}),
                            std::nullopt, status);
        return;
      case 4:
        engine.append_event(EventKind::Op, op({PatchAction{PatchAction::ReplaceSpan{std::min(a, b), std::max(a, b), "S"}}}),
                            std::nullopt, status);
        return;
      case 5: {
        // The event count is the seq this event is about to receive, so two headings opened here
        // cannot share an id.
        const std::string id = "blk-" + std::to_string(engine.events.size());
        engine.append_event(EventKind::BlockOpen, EventPayload{EventPayload::BlockOpen{BlockKind(BlockKind::Heading, 1), id}},
                            std::nullopt, status);
        return;
      }
      case 6:
        engine.close_open_headings();
        return;
      default:
        engine.append_event(EventKind::Marker, marker("m", a), std::nullopt, status);
        return;
    }
  }

  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  std::mt19937 rng_;
};

// What commands read from the end of the document, or one token at a time, agrees with the whole
// document; and a document that says its words ascend by seq has them so (commands search it).
void expect_local_answers_agree(const DocView& doc, const std::string& where) {
  const auto sentences = sentence_spans(doc.tokens);
  const auto paragraphs = paragraph_spans(doc.tokens);
  const auto last_sentence = last_sentence_span(doc.tokens);
  const auto last_paragraph = last_paragraph_span(doc.tokens);
  // Presence must agree before the spans are compared, since back() on an empty vector is
  // undefined. A failing ASSERT leaves only this function; the calling test goes on to its next
  // step.
  ASSERT_EQ(last_sentence.has_value(), !sentences.empty()) << where;
  ASSERT_EQ(last_paragraph.has_value(), !paragraphs.empty()) << where;
  if (last_sentence) {
    EXPECT_EQ(std::make_pair(last_sentence->first, last_sentence->last),
              std::make_pair(sentences.back().first, sentences.back().last))
        << where;
    EXPECT_EQ(std::make_pair(last_paragraph->first, last_paragraph->last),
              std::make_pair(paragraphs.back().first, paragraphs.back().last))
        << where;
  }
  const std::vector<bool> mask = sentence_start_mask(doc.tokens);
  const SentenceStarts starts(doc.tokens);
  for (std::size_t i = 0; i < mask.size(); ++i) ASSERT_EQ(starts[i], mask[i]) << where << " token " << i;
  if (!doc.in_seq_order) return;
  // Looks for a neighbouring pair that does not strictly ascend. Equal seqs count as a failure
  // too, so 3, 5, 5 is caught, and checking neighbours is enough to prove the whole order.
  EXPECT_TRUE(std::adjacent_find(doc.tokens.begin(), doc.tokens.end(), [](const DocToken& a, const DocToken& b) {
                return a.seq >= b.seq;
              }) == doc.tokens.end())
      << where;
  std::vector<std::uint64_t> word_seqs;
  for (const DocRun& run : doc.runs) {
    if (run.provenance.kind == Provenance::Kind::Word) word_seqs.push_back(run.provenance.seq);
  }
  EXPECT_TRUE(std::adjacent_find(word_seqs.begin(), word_seqs.end(), std::greater_equal<>()) == word_seqs.end())
      << where;
}

TEST(FoldCache, CarriedForwardEqualsAFoldFromScratchAfterEveryStep) {
  for (unsigned seed = 1; seed <= 8; ++seed) {
    Engine engine;
    Dictation dictation(seed);
    for (int step = 0; step < 400; ++step) {
      dictation.step(engine);
      // The pointer is released at the end of each pass, so at the next step the cache is the sole
      // holder and may extend its document in place. The seam test below holds on to the earlier
      // document and so covers extending a copy.
      const std::shared_ptr<const DocView> doc = engine.folded();
      const DocView scratch = fold_session(engine.tokens, engine.events, engine.pause_rules.paragraph_gap_ms);
      // Runs and tokens are compared before the whole document so that a failure shows which part
      // differs.
      ASSERT_EQ(doc->runs, scratch.runs) << "seed " << seed << " step " << step;
      ASSERT_EQ(doc->tokens, scratch.tokens) << "seed " << seed << " step " << step;
      ASSERT_EQ(*doc, scratch) << "seed " << seed << " step " << step;
      expect_local_answers_agree(*doc, "seed " + std::to_string(seed) + " step " + std::to_string(step));
    }
    // Guards against a session too short to mean much: about 200 word steps of 3.5 words each give
    // some 700 tokens, well above the limit.
    EXPECT_GT(engine.tokens.size(), 300u) << "seed " << seed;
  }
}

// The seam between what was formed and what a new batch adds: each case forms a document, then adds
// one step whose meaning depends on the end of that document. The carried-forward document must be the
// fold from scratch.
TEST(FoldCache, EachSeamCaseEqualsAFoldFromScratch) {
  struct Word {
    const char* text;
    std::uint64_t pause_ms;  // before the word
    std::uint64_t utterance;
  };
  // Speaks words with exact pauses and utterances. In a new engine {"alpha", 0, 1}, {"twenty",
  // 100, 1} gives alpha 0 to 300 ms and twenty 400 to 700 ms. The utterance is given per word, so
  // the engine's own counter stays untouched.
  auto speak = [](Engine& engine, std::initializer_list<Word> words) {
    for (const Word& w : words) {
      engine.clock_ms += w.pause_ms;
      engine.push_token(w.text, engine.clock_ms, engine.clock_ms + 300, w.utterance);
      engine.clock_ms += 300;
    }
  };
  struct Case {
    const char* name;
    std::function<void(Engine&)> before;
    std::function<void(Engine&)> step;
  };
  const Case cases[] = {
      {"a spoken number split across two batches",
       [&](Engine& e) { speak(e, {{"alpha", 0, 1}, {"twenty", 100, 1}}); },
       [&](Engine& e) { speak(e, {{"five", 100, 1}, {"hundred", 100, 1}}); }},
      {"a paragraph break decided by the first new word's pause",
       [&](Engine& e) { speak(e, {{"alpha", 0, 1}, {"beta.", 100, 1}}); },
       [&](Engine& e) { speak(e, {{"gamma", 5000, 2}}); }},
      {"a sentence break decided by the first new word's pause",
       [&](Engine& e) { speak(e, {{"alpha", 0, 1}, {"beta", 100, 1}}); },
       [&](Engine& e) { speak(e, {{"gamma", 2001, 2}}); }},
      {"an open heading closed by the pause",
       [&](Engine& e) {
         speak(e, {{"alpha", 0, 1}});
         (void)e.run_command("open heading");
         speak(e, {{"title", 100, 2}});
       },
       [&](Engine& e) { speak(e, {{"body", 5000, 3}}); }},
      {"a scratch of the last utterance",
       [&](Engine& e) { speak(e, {{"keep", 0, 1}, {"drop", 2500, 2}, {"this", 100, 2}}); },
       [&](Engine& e) {
         // The inner braces make a list holding the one utterance 2, so both "drop" and "this" go.
         // This step takes back words already formed instead of adding any.
         e.append_event(EventKind::Scratch, EventPayload{EventPayload::Scratch{{2}}}, std::nullopt, EventStatus::Applied);
       }},
  };
  for (const Case& c : cases) {
    Engine engine;
    c.before(engine);
    // Folding before the step fills the cache; without it the later fold would have nothing to
    // carry forward. Holding the result also forces the cache to work on a copy, so the inequality
    // below would fail if the held document were changed in place.
    const std::shared_ptr<const DocView> formed = engine.folded();
    c.step(engine);
    const std::shared_ptr<const DocView> doc = engine.folded();
    const DocView scratch = fold_session(engine.tokens, engine.events, engine.pause_rules.paragraph_gap_ms);
    EXPECT_NE(*formed, *doc) << c.name << ": the step changed nothing";
    EXPECT_EQ(doc->runs, scratch.runs) << c.name;
    EXPECT_EQ(doc->tokens, scratch.tokens) << c.name;
    EXPECT_EQ(*doc, scratch) << c.name;
  }
}

}  // namespace
}  // namespace quillon
