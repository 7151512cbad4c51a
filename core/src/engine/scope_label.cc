/*
 * Builds the label by visiting the scope's variant: fixed words for the plain kinds, the stored
 * name for markers and variables, and a label put together piece by piece for "each".
 */
#include "engine/scope_label.h"

#include "util/overloaded.h"

namespace quillon {

std::string scope_label(const ScopePhrase& scope) {
  using S = ScopePhrase;
  // The handlers must all return the same type, so those that return a bare literal spell out
  // std::string.
  return std::visit(
      Overloaded{
          [](const S::LastSentence&) -> std::string { return "last sentence"; },
          [](const S::LastParagraph&) -> std::string { return "last paragraph"; },
          [](const S::SinceMarker& s) { return "since marker " + s.name; },
          [](const S::SinceLastCommand&) -> std::string { return "since last command"; },
          [](const S::EverythingBeforeThis&) -> std::string { return "everything before this"; },
          [](const S::EntireSession&) -> std::string { return "entire session"; },
          [](const S::Between& s) {
            // Only a marker end has a name to show; any other end reads as "here".
            const auto* marker = std::get_if<BetweenEnd::Marker>(&s.b.value);
            return "between " + s.a + " and " + (marker ? marker->name : std::string("here"));
          },
          [](const S::Variable& s) { return s.name; },
          [](const S::Each& s) {
            // Indexed by the numeric value of the unit, so the order must match the enum and a new
            // unit needs a word here.
            static constexpr const char* kUnits[] = {"sentence", "paragraph", "section"};
            std::string label = std::string("each ") + kUnits[static_cast<int>(s.unit)];
            if (s.predicate) {
              const auto length_unit = [](LengthUnit u) { return u == LengthUnit::Words ? "words" : "sentences"; };
              label += std::visit(
                  Overloaded{
                      [&](const EachPredicate::LongerThan& p) {
                        return " longer than " + std::to_string(p.n) + " " + length_unit(p.unit);
                      },
                      [&](const EachPredicate::ShorterThan& p) {
                        return " shorter than " + std::to_string(p.n) + " " + length_unit(p.unit);
                      },
                      [](const EachPredicate::Containing& p) { return " containing " + p.term; },
                  },
                  s.predicate->value);
            }
            // Comes after the predicate, so the parts read in spoken order: "each sentence
            // containing budget in intro".
            if (s.domain) label += " in " + *s.domain;
            return label;
          },
      },
      scope.value);
}

}  // namespace quillon
