#include "grammar/segments.h"

#include <span>

#include "grammar/statement.h"
#include "model/words.h"

namespace quillon {
namespace {

// Every word of a spoken command costs its pause plus this much of the command budget.
constexpr std::uint64_t kWordCostMs = 300;

class ChunkCutter {
 public:
  ChunkCutter(ParserContext& context, const std::vector<ParseWord>& words, std::vector<ParsedSegment>& out)
      : context_(context), words_(words), out_(out) {
    norms_.reserve(words.size());
    for (const ParseWord& w : words) norms_.push_back(normalize_token(w.text));
  }

  void run() {
    std::size_t chunk_start = 0;
    for (std::size_t k = 1; k <= words_.size(); ++k) {
      const bool boundary =
          k == words_.size() || (context_.has_pauses && words_[k].pause_ms >= context_.pause_rules.utterance_gap_ms);
      if (!boundary) continue;
      cut_chunk(chunk_start, k);
      chunk_start = k;
    }
  }

 private:
  void cut_chunk(std::size_t begin, std::size_t end) {
    std::size_t mark = begin;
    std::size_t i = begin;
    while (i < end) {
      const std::size_t j = command_word_end(i, begin, end);
      if (j == 0) {
        ++i;
        continue;
      }
      if (context_.verbatim_open || context_.code_open) {
        if (closes_raw_block(j, end)) {
          emit_text(mark, i);
          emit_statement(i, end, Statement{BlockCommand{context_.verbatim_open
                                                            ? BlockCommand{BlockCommand::CloseVerbatim{}}
                                                            : BlockCommand{BlockCommand::CloseCode{}}}});
          return;
        }
        ++i;
        continue;
      }
      if (context_.literal_on) {
        if (auto statement = literal_command(j, end)) {
          emit_text(mark, i);
          emit_statement(i, end, std::move(*statement));
          return;
        }
        ++i;
        continue;
      }
      if (j >= end || !quick_enough(j) || !is_command_start(context_, norms_[j])) {
        emit_text(mark, i);
        out_.push_back(ParsedSegment{i, j, ParsedSegment::NotCommand{}});
        mark = i = j;
        continue;
      }
      const std::size_t command_end = command_extent(j, end);
      emit_text(mark, i);
      parse_command(i, j, command_end);
      mark = i = command_end;
    }
    emit_text(mark, end);
  }

  // The index after the command word when one starts at i, else 0 (i itself is never 0 then, since
  // a command word takes at least one word).
  std::size_t command_word_end(std::size_t i, std::size_t chunk_begin, std::size_t chunk_end) const {
    if (context_.pause_rules.strict_wake && context_.has_pauses && i != chunk_begin &&
        words_[i].pause_ms < context_.pause_rules.wake_pause_ms) {
      return 0;
    }
    if (is_wake_word(context_.phonetic_length, norms_[i])) return i + 1;
    // Heard as two words ("quil", "l"): joined only when spoken together.
    if (i + 1 < chunk_end && (!context_.has_pauses || words_[i + 1].pause_ms < context_.pause_rules.split_join_ms) &&
        is_wake_word(context_.phonetic_length, norms_[i] + norms_[i + 1])) {
      return i + 2;
    }
    return 0;
  }

  // The word after the command word must follow it closely to belong to a command.
  bool quick_enough(std::size_t j) const {
    return !context_.has_pauses || words_[j].pause_ms < context_.pause_rules.close_pause_ms;
  }

  // Inside verbatim or code only the named close is a command: two words that end the chunk.
  bool closes_raw_block(std::size_t j, std::size_t end) const {
    if (end - j != 2 || !quick_enough(j)) return false;
    return norms_[j] == "close" && norms_[j + 1] == (context_.verbatim_open ? "verbatim" : "code");
  }

  // In literal flow only "close", "close all" and "end literal" are commands, ending the chunk.
  std::optional<Statement> literal_command(std::size_t j, std::size_t end) const {
    if (j >= end || !quick_enough(j)) return std::nullopt;
    const std::size_t n = end - j;
    if (n == 1 && norms_[j] == "close") return Statement{BlockCommand{BlockCommand::Close{false}}};
    if (n == 2 && norms_[j] == "close" && norms_[j + 1] == "all") return Statement{BlockCommand{BlockCommand::Close{true}}};
    if (n == 2 && norms_[j] == "end" && norms_[j + 1] == "literal") {
      return Statement{Invocation{{Call{"end_literal", {}}}, std::nullopt, std::nullopt}};
    }
    return std::nullopt;
  }

  // Where a command starting at word j ends: the chunk end for "do" and for typed text, else the
  // spoken budget of pauses plus 300 ms a word.
  std::size_t command_extent(std::size_t j, std::size_t end) const {
    if (norms_[j] == "do" || !context_.has_pauses) return end;
    std::uint64_t spent = 0;
    for (std::size_t k = j; k < end; ++k) {
      spent += words_[k].pause_ms + kWordCostMs;
      if (spent > context_.pause_rules.command_budget_ms) return k;
    }
    return end;
  }

  void parse_command(std::size_t i, std::size_t j, std::size_t end) {
    const auto result = parse_statement(context_, std::span<const ParseWord>(words_).subspan(j, end - j));
    if (result) {
      emit_statement(i, end, result.value());
      return;
    }
    std::visit(
        [&](const auto& failure) {
          using F = std::decay_t<decltype(failure)>;
          if constexpr (std::is_same_v<F, NotACommand>) {
            out_.push_back(ParsedSegment{i, end, ParsedSegment::NotCommand{}});
          } else if constexpr (std::is_same_v<F, quillon::Aborted>) {
            out_.push_back(ParsedSegment{i, end, ParsedSegment::Aborted{}});
          } else {
            out_.push_back(ParsedSegment{i, end, failure});
          }
        },
        result.error());
  }

  void emit_statement(std::size_t start, std::size_t end, Statement statement) {
    context_.after_statement(statement);
    out_.push_back(ParsedSegment{start, end, std::move(statement)});
  }

  void emit_text(std::size_t start, std::size_t end) {
    if (start < end) out_.push_back(ParsedSegment{start, end, ParsedSegment::Text{}});
  }

  ParserContext& context_;
  const std::vector<ParseWord>& words_;
  std::vector<ParsedSegment>& out_;
  std::vector<std::string> norms_;
};

}  // namespace

std::vector<ParsedSegment> parse_segments(ParserContext& context, const std::vector<ParseWord>& words) {
  std::vector<ParsedSegment> segments;
  ChunkCutter(context, words, segments).run();
  return segments;
}

}  // namespace quillon
