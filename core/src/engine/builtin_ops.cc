/*
 * Turns a built-in editing function, given by name with its arguments and selected range, into a
 * list of patches. It works out the edits and hands them back; it does not append them to the
 * event log. Each call builds a short-lived object that first converts the range from token
 * positions to sequence numbers, then picks the operation by name. Operations that need a
 * selection refuse when there is none, and a refusal travels as an outcome on the error side of
 * the result. A success may carry an extra outcome beside its patches.
 */
#include "engine/builtin_ops.h"

#include <algorithm>
#include <span>

#include "engine/engine.h"
#include "model/links.h"
#include "model/words.h"
#include "transforms/text_transforms.h"

namespace quillon {
namespace {

using Operation = Result<OperationResult, Outcome>;

// The optional outcome goes along with a success, such as a notice that a heading's scope was cut.
// Refusals use failure instead.
Operation patches(std::vector<PatchAction> list, std::optional<Outcome> own = std::nullopt) {
  return OperationResult{std::move(list), std::move(own)};
}

Operation failure(Outcome outcome) { return make_error(std::move(outcome)); }

Operation nothing_to_act_on() { return failure(Outcome{ResolveError{ResolveError::NothingToActOn{}}}); }

bool is_list_like(const BlockKind& mark) {
  return mark.kind == BlockKind::List || mark.kind == BlockKind::Numbered || mark.kind == BlockKind::Check;
}

bool has_list_like_mark(const DocRun& run) { return std::any_of(run.marks.begin(), run.marks.end(), is_list_like); }

// Only these runs carry a sequence number that may be compared with the range's bounds, so the
// scans below test for them first.
bool is_word_run(const DocRun& run) { return run.provenance.kind == Provenance::Kind::Word; }


// Keeps a reference to its input and a view into the document's tokens, so it must not outlive
// either.
class Operations {
 public:
  explicit Operations(const OperationInput& in) : in_(in) {
    if (in.range) {
      // The range is a pair of token positions with both ends included: 2 and 4 select three
      // tokens. The bounds kept below are sequence numbers instead, and the upper one is the last
      // that the final token covers. Without a range the span is empty and both bounds stay 0,
      // which does not mean token 0, so operations must test the range before using them.
      tokens_ = std::span<const DocToken>(in.doc.tokens).subspan(in.range->first, in.range->second - in.range->first + 1);
      from_ = tokens_.front().seq;
      to_ = tokens_.back().last_seq();
    }
  }

  Operation run(const std::string& name) {
    if (name == "trim_fillers") return trim_fillers();
    if (name == "delete") return patches(hide_selected_words(tokens_, in_.selector));
    if (name == "replace") return replace_or_redact(argument_text(in_.call, "a"), false);
    if (name == "redact") return replace_or_redact(argument_text(in_.call, "term"), true);
    if (name == "capitalize") {
      return patches(capitalize_scope(tokens_, first_index(), argument_text(in_.call, "style"), in_.sentence_starts,
                                      in_.selector));
    }
    // The position given here is overwritten in after_last_token.
    if (name == "new_paragraph") return after_last_token(PatchAction{PatchAction::InsertBreak{BreakKind::Para, 0}});
    if (name == "new_line") return after_last_token(PatchAction{PatchAction::InsertBreak{BreakKind::Line, 0}});
    if (name == "divider") return after_last_token(PatchAction{PatchAction::Divider{0}});
    if (name == "heading") return heading(1);
    if (name == "subheading") return heading(2);
    if (name == "subsubheading") return heading(3);
    if (name == "bold") return toggle_mark(BlockKind::Bold);
    if (name == "italic") return toggle_mark(BlockKind::Italic);
    if (name == "strike") return toggle_mark(BlockKind::Strike);
    if (name == "unformat") {
      if (!in_.range) return nothing_to_act_on();
      return patches({PatchAction{PatchAction::ClearFormat{from_, to_}}});
    }
    if (name == "link_clip") return link_clip();
    // The bounds that wrap fills in are replaced by those of the whole enclosing list in
    // list_kind.
    if (name == "number_list") return list_kind({wrap(BlockKind::Numbered)});
    if (name == "check_list") return list_kind({wrap(BlockKind::Check)});
    // The newest list-like mark decides how a list renders, so bulleting also removes the others.
    if (name == "bullet_list") return list_kind({wrap(BlockKind::List), unwrap(BlockKind::Numbered), unwrap(BlockKind::Check)});
    return failure(Outcome{Outcome::UnknownFunction{name}});
  }

 private:
  std::size_t first_index() const { return in_.range ? in_.range->first : 0; }

  Operation trim_fillers() {
    // A lasting empty list, so the choice below can refer to either list without copying one.
    static const std::vector<FillerWords> kNone;
    const auto list = in_.engine.lists.find("fillers");
    return patches(hide_list_matches(tokens_, first_index(), list == in_.engine.lists.end() ? kNone : list->second,
                                     in_.sentence_starts, in_.selector));
  }

  // Text that events produced (replaced spans, inserted text, language-model results) is never
  // edited by replace or redact; the user is told once per statement when the term occurs there.
  Operation replace_or_redact(const std::string& term, bool redact) {
    OperationResult result;
    result.patches = redact ? redact_phrase(tokens_, term, in_.engine.redact_text)
                            : replace_phrase(tokens_, term, argument_text(in_.call, "b"));
    // Both sides are lowered, so case does not matter, and the match is a plain substring: "art"
    // is also found in "party". An empty needle would match every run, hence the test before the
    // loop.
    const std::string needle = to_lower_full(term);
    const bool already_told = std::any_of(in_.outcomes_so_far.begin(), in_.outcomes_so_far.end(), [](const Outcome& o) {
      return std::holds_alternative<Outcome::EventTextSkipped>(o.value);
    });
    if (!needle.empty() && !already_told) {
      // Scans the whole document, not just the selected range. The notice goes beside the patches,
      // so word edits still take place.
      for (const DocRun& run : in_.doc.runs) {
        if (run.provenance.kind == Provenance::Kind::Event && to_lower_full(run.text).find(needle) != std::string::npos) {
          result.own = Outcome{Outcome::EventTextSkipped{term}};
          break;
        }
      }
    }
    return result;
  }

  // Breaks and dividers go after the last token of the session, whatever the scope.
  Operation after_last_token(PatchAction patch) {
    // Also keeps the subtraction below from wrapping around when there are no tokens. With five
    // tokens the patch goes after number 4.
    if (in_.engine.tokens.empty()) return nothing_to_act_on();
    const std::uint64_t last = in_.engine.tokens.size() - 1;
    std::visit(
        [&](auto& p) {
          // Patch kinds without this field compile to nothing here, so one visitor fits them all.
          if constexpr (requires { p.after_tok; }) p.after_tok = last;
        },
        patch.value);
    return patches({std::move(patch)});
  }

  // A heading covers the whole paragraph holding the range's first word, and only that paragraph.
  Operation heading(std::uint8_t level) {
    if (!in_.range) return nothing_to_act_on();
    const auto& tokens = in_.doc.tokens;
    // Grows from the range's first word in both directions while the paragraph stays the same. If
    // that paragraph spans positions 3 to 7 and the range is 5 to 9, the heading covers 3 to 7 and
    // the trimmed notice is added.
    const std::uint32_t paragraph = tokens[in_.range->first].paragraph;
    std::size_t first = in_.range->first;
    std::size_t last = in_.range->first;
    while (first > 0 && tokens[first - 1].paragraph == paragraph) --first;
    while (last + 1 < tokens.size() && tokens[last + 1].paragraph == paragraph) ++last;
    std::optional<Outcome> trimmed;
    if (tokens[in_.range->second].paragraph != paragraph) trimmed = Outcome{Outcome::HeadingScopeTrimmed{}};
    return patches({PatchAction{PatchAction::Wrap{BlockKind::heading(level), tokens[first].seq, tokens[last].last_seq()}}},
                   std::move(trimmed));
  }

  // A toggle: unwrap when every word in the range already carries the mark, else wrap.
  Operation toggle_mark(BlockKind::Kind kind) {
    if (!in_.range) return nothing_to_act_on();
    // Both flags are needed: with no word run in the range, "all" would stay true and the toggle
    // would unwrap. If two of three words are bold, the result is a wrap, and a second call then
    // unwraps all three.
    bool any = false;
    bool all = true;
    const auto look_at = [&](const DocRun& run) {
      if (!is_word_run(run) || run.provenance.seq < from_ || run.provenance.seq > to_) return;
      any = true;
      all = all && std::any_of(run.marks.begin(), run.marks.end(), [&](const BlockKind& m) { return m.kind == kind; });
    };
    const auto& runs = in_.doc.runs;
    if (in_.doc.in_seq_order) {
      // Word runs ascend by seq: reading back from the end, the first word run before the range ends it.
      for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        if (is_word_run(*it) && it->provenance.seq < from_) break;
        look_at(*it);
      }
    } else {
      // Moved words can stand anywhere, so no run can end the search early.
      for (const DocRun& run : runs) look_at(run);
    }
    return patches({any && all ? unwrap(kind) : wrap(kind)});
  }

  Operation link_clip() {
    if (!in_.range) return nothing_to_act_on();
    // value_or makes a temporary, so the trimmed text is copied into a string before this
    // statement ends.
    const std::string candidate(trim_white_space(in_.engine.builtins.clipboard.value_or("")));
    // The candidate may be a secret copied by accident: it travels in the outcome only, never to a log.
    if (!is_accepted_link(candidate)) return failure(Outcome{Outcome::LinkRejected{candidate}});
    return patches({PatchAction{PatchAction::SetLink{from_, to_, candidate}}});
  }

  // The patches over the list that encloses the first listed word of the range.
  Operation list_kind(std::vector<PatchAction> shape) {
    if (!in_.range) return nothing_to_act_on();
    const auto& runs = in_.doc.runs;
    // The anchor is the first word run in the range with a list, numbered or check mark. From
    // there the span grows over neighbouring runs with such a mark, so selecting one word changes
    // the whole list.
    std::optional<std::size_t> anchor;
    for (std::size_t i = 0; i < runs.size() && !anchor; ++i) {
      const DocRun& run = runs[i];
      if (is_word_run(run) && run.provenance.seq >= from_ && run.provenance.seq <= to_ && has_list_like_mark(run)) anchor = i;
    }
    if (!anchor) return failure(Outcome{Outcome::NoListInScope{}});
    std::size_t begin = *anchor, end = *anchor;
    while (begin > 0 && has_list_like_mark(runs[begin - 1])) --begin;
    while (end + 1 < runs.size() && has_list_like_mark(runs[end + 1])) ++end;
    std::optional<std::uint64_t> lo, hi;
    for (std::size_t i = begin; i <= end; ++i) {
      if (!is_word_run(runs[i])) continue;
      const std::uint64_t seq = runs[i].provenance.seq;
      // Runs may stand out of sequence order, so the bounds are a minimum and a maximum and not
      // the first and last run. Numbers 7, 4, 5 give 4 to 7.
      lo = lo ? std::min(*lo, seq) : seq;
      hi = hi ? std::max(*hi, seq) : seq;
    }
    if (!lo) return failure(Outcome{Outcome::NoListInScope{}});
    for (PatchAction& patch : shape) {
      std::visit(
          [&](auto& p) {
            // Every patch in the shape gets the same bounds, so the bullet list's wrap and its two
            // unwraps cover the same words.
            if constexpr (requires { p.from_tok; }) {
              p.from_tok = *lo;
              p.to_tok = *hi;
            }
          },
          patch.value);
    }
    return patches(std::move(shape));
  }

  PatchAction wrap(BlockKind::Kind kind) const { return PatchAction{PatchAction::Wrap{BlockKind(kind), from_, to_}}; }
  PatchAction unwrap(BlockKind::Kind kind) const { return PatchAction{PatchAction::Unwrap{BlockKind(kind), from_, to_}}; }

  const OperationInput& in_;
  std::span<const DocToken> tokens_;
  std::uint64_t from_ = 0, to_ = 0;
};

}  // namespace

// A missing argument and one whose value has no text both give an empty string, so callers cannot
// tell the two apart.
std::string argument_text(const Call& call, const std::string& name) {
  const auto it = call.args.find(name);
  if (it == call.args.end()) return {};
  return std::visit(
      [](const auto& v) -> std::string {
        if constexpr (requires { v.text; }) {
          return v.text;
        } else {
          return {};
        }
      },
      it->second.value);
}

Result<OperationResult, Outcome> run_builtin_operation(const std::string& function, const OperationInput& input) {
  // The temporary object lasts until the call returns, and the result owns its patches, so nothing
  // refers back to it.
  return Operations(input).run(function);
}

}  // namespace quillon
