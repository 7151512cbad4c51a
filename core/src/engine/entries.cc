// The engine's entries for words and command texts: spoken word ingestion and command-text entry.
#include <algorithm>

#include "engine/engine.h"
#include "grammar/segments.h"
#include "model/words.h"
#include "util/overloaded.h"

namespace quillon {
namespace {

// Outcomes of the segments that are not statements.
void report_failure(const ParsedSegment& segment, std::vector<Outcome>& outcomes) {
  if (std::holds_alternative<ParsedSegment::Aborted>(segment.value)) {
    outcomes.push_back(Outcome{Outcome::ParseAborted{}});
  } else if (const auto* error = std::get_if<ParseError>(&segment.value)) {
    outcomes.push_back(Outcome{*error});
  }
}

// Takes `from` by value and moves its elements out, so a temporary result is handed on without
// copying the outcomes.
void append(std::vector<Outcome>& to, std::vector<Outcome> from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

// Times the whole batch first, then walks the parsed segments in order: plain words become tokens,
// statements run at once, and failures become outcomes. Words before a command are thus stored
// when it runs, and words after it are not yet.
std::vector<Outcome> Engine::ingest_words(const std::vector<ParseWord>& heard) {
  // Cleaned before parsing, so that command arguments and flushed words are valid UTF-8 as well.
  std::vector<ParseWord> batch = heard;
  for (ParseWord& word : batch) word.text = to_valid_utf8(std::move(word.text));

  // A paragraph pause ends an open heading: the heading was the line before the pause.
  if (!batch.empty() && batch.front().pause_ms >= pause_rules.paragraph_gap_ms) {
    const DocumentFacts facts = document_facts();
    const bool has_heading = std::any_of(facts.open_blocks.begin(), facts.open_blocks.end(),
                                         [](const OpenBlock& b) { return b.kind.kind == BlockKind::Heading; });
    // Literal mode or a break mode other than Auto keeps the heading open whatever the pause.
    // Closing has to come before the new words are pushed, or they would still fall inside the
    // heading.
    if (facts.flow.breaks == BreakMode::Auto && !facts.flow.literal && has_heading) close_open_headings();
  }

  ParserContext context = parser_context(ParseInput::RecognisedWords);
  // Splitting can change the number of words, so timings and segment bounds below index `words`,
  // never `heard`.
  const std::vector<ParseWord> words = split_glued_wake_words(context, batch);

  // Every word advances the clock, also the words that end up inside a command.
  struct Timing {
    std::uint64_t start, end, utterance;
  };
  std::vector<Timing> times;
  times.reserve(words.size());
  std::uint64_t utterance = utterance_counter;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const WordTimes word = time_next_word(words[i].pause_ms);
    // The first word never starts a new utterance here, because the previous batch already moved
    // the counter past its last id. With a gap of 700 and a counter of 4, pauses of 0, 150 and 900
    // give ids 4, 4 and 5, and the counter ends at 6.
    if (i > 0 && words[i].pause_ms >= pause_rules.utterance_gap_ms) ++utterance;
    times.push_back({word.start, word.end, utterance});
  }
  // An empty batch also uses up one id.
  utterance_counter = utterance + 1;

  std::vector<Outcome> outcomes;
  for (const ParsedSegment& segment : parse_segments(context, words)) {
    std::visit(Overloaded{
                   [&](const ParsedSegment::Text&) {
                     for (std::size_t i = segment.start; i < segment.end; ++i) {
                       push_token(words[i].text, times[i].start, times[i].end, times[i].utterance);
                     }
                   },
                   [&](const Statement& statement) { append(outcomes, run_statement(statement)); },
                   [&](const ParsedSegment::NotCommand&) {
                     // The command word formed no command: its words are dictation after all.
                     std::vector<std::string> texts;
                     for (std::size_t i = segment.start; i < segment.end; ++i) {
                       push_token(words[i].text, times[i].start, times[i].end, times[i].utterance);
                       // Relies on push_token having just appended this word at the end of
                       // `tokens`.
                       tokens.back().kind = TokenKind::FlushedWake;
                       texts.push_back(words[i].text);
                     }
                     outcomes.push_back(Outcome{Outcome::Flushed{std::move(texts)}});
                   },
                   [&](const auto&) { report_failure(segment, outcomes); },
               },
               segment.value);
  }
  return outcomes;
}

// Runs text as commands only: words that form none are reported and never stored as tokens, unlike
// in ingest_words.
std::vector<Outcome> Engine::run_command(std::string_view raw) {
  const std::string text = to_valid_utf8(std::string(raw));
  const auto pieces = split_words(text);
  if (pieces.empty()) return {Outcome{Outcome::CommandNotRecognized{}}};
  std::vector<ParseWord> words;
  // The command word is optional in typed commands, so "italic" is parsed as "quill italic".
  // Pauses are 0 throughout, since typed text has no timing.
  if (!is_wake_word(PHONETIC_LENGTH, normalize_token(pieces.front()))) words.push_back(ParseWord{"quill", 0});
  for (std::string_view piece : pieces) words.push_back(ParseWord{std::string(piece), 0});

  ParserContext context = parser_context(ParseInput::TypedCommand);
  words = split_glued_wake_words(context, std::move(words));

  std::vector<Outcome> outcomes;
  for (const ParsedSegment& segment : parse_segments(context, words)) {
    if (const auto* statement = std::get_if<Statement>(&segment.value)) {
      append(outcomes, run_statement(*statement));
    } else if (std::holds_alternative<ParsedSegment::Text>(segment.value) ||
               std::holds_alternative<ParsedSegment::NotCommand>(segment.value)) {
      outcomes.push_back(Outcome{Outcome::CommandNotRecognized{}});
    } else {
      report_failure(segment, outcomes);
    }
  }
  return outcomes;
}

// Both entries run their statements through here, so a waiting confirmation is treated alike for
// speech and typed commands.
std::vector<Outcome> Engine::run_statement(const Statement& statement) {
  const auto* control = std::get_if<ControlKind>(&statement.value);
  const bool answers_confirmation = control != nullptr && (std::holds_alternative<ControlKind::Cancel>(control->value) ||
                                                           std::holds_alternative<ControlKind::Confirm>(control->value));
  if (pending_confirm.empty() || answers_confirmation) return execute(statement);
  // Any other statement abandons the confirmation first.
  std::vector<std::uint64_t> abandoned = std::exchange(pending_confirm, {});
  // Must precede the next line, which moves the seqs away into the outcome.
  cancel_pending(abandoned, EventStatus::Cancelled);
  std::vector<Outcome> outcomes{Outcome{Outcome::PendingCancelled{std::move(abandoned)}}};
  append(outcomes, execute(statement));
  return outcomes;
}

}  // namespace quillon
