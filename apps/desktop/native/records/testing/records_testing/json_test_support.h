// Checks shared by the record tests: a value and its stored text must map onto each other exactly.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "records/json_reader.h"
#include "records/json_writer.h"

namespace quillon {

// Writes `value` as exactly `text`, reads `text` back as `value`, and writes that again as `text`.
template <class T>
void expect_round_trip(const T& value, std::string_view text) {
  EXPECT_EQ(json_text(value), text);
  const Result<T> read = parse_json_text<T>(text);
  ASSERT_TRUE(read.ok()) << text << ": " << read.error();
  EXPECT_TRUE(read.value() == value) << text;
  EXPECT_EQ(json_text(read.value()), text);
}

// `text` reads as the value that `canonical` writes.
template <class T>
void expect_reads_as(std::string_view text, std::string_view canonical) {
  const Result<T> read = parse_json_text<T>(text);
  ASSERT_TRUE(read.ok()) << text << ": " << read.error();
  EXPECT_EQ(json_text(read.value()), canonical) << text;
}

template <class T>
void expect_read_error(std::string_view text, std::string_view error) {
  const Result<T> read = parse_json_text<T>(text);
  ASSERT_FALSE(read.ok()) << text << " read as " << json_text(read.value());
  EXPECT_EQ(read.error(), error) << text;
}

struct ErrorRow {
  std::string text;
  std::string error;
};

struct LenientRow {
  std::string text;
  std::string canonical;
};

}  // namespace quillon
