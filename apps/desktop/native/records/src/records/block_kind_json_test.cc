/*
 * Checks the JSON form of block kinds in both directions: the canonical texts, the looser texts
 * that also read, and the exact error for texts that do not. Each test is a table of rows handed
 * to the shared JSON test helpers.
 */
#include "records/block_kind_json.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records_testing/json_test_support.h"

namespace quillon {
namespace {

using B = BlockKind;

TEST(BlockKindJsonTest, EveryKindRoundTrips) {
  // Levels 0 and 255 are the ends of the byte range, so neither end may be refused or clipped.
  const std::vector<std::pair<B, std::string>> rows = {
      {B(B::Quote), R"("quote")"},       {B(B::List), R"("list")"},         {B(B::Verbatim), R"("verbatim")"},
      {B(B::Numbered), R"("numbered")"}, {B(B::Check), R"("check")"},       {B(B::Code), R"("code")"},
      {B::heading(2), R"({"heading":2})"}, {B::heading(0), R"({"heading":0})"}, {B::heading(255), R"({"heading":255})"},
      {B(B::Divider), R"("divider")"},   {B(B::Bold), R"("bold")"},         {B(B::Italic), R"("italic")"},
      {B(B::Strike), R"("strike")"},
  };
  for (const auto& [kind, text] : rows) expect_round_trip(kind, text);
  // A null payload and extra spaces are accepted on reading only; writing gives back the short
  // form.
  expect_reads_as<B>(R"({"quote":null})", R"("quote")");
  expect_reads_as<B>(R"( { "heading" : 3 } )", R"({"heading":3})");
}

TEST(BlockKindJsonTest, RefusesMalformedKinds) {
  // The columns count from 1 and point at the last byte taken in: in {"heading":256} the digits
  // fill columns 12 to 14, so the error names 14.
  const ErrorRow rows[] = {
      {R"("heading")", "invalid type: unit variant, expected newtype variant at line 1 column 9"},
      {R"({"heading":256})", "invalid value: integer `256`, expected u8 at line 1 column 14"},
      {R"({"heading":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 13"},
      {R"({"heading":2.5})", "invalid type: floating point `2.5`, expected u8 at line 1 column 14"},
      {R"({"heading":null})", "invalid type: null, expected u8 at line 1 column 15"},
      {R"({"bold":1})", "invalid type: integer `1`, expected unit at line 1 column 9"},
      {R"({"heading":2,"bold":null})", "expected value at line 1 column 12"},
      {R"("underline")",
       "unknown variant `underline`, expected one of `quote`, `list`, `verbatim`, `numbered`, `check`, `code`, "
       "`heading`, `divider`, `bold`, `italic`, `strike` at line 1 column 11"},
      {R"(2)", "expected value at line 1 column 1"},
  };
  for (const auto& row : rows) expect_read_error<B>(row.text, row.error);
}

}  // namespace
}  // namespace quillon
