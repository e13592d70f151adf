// The sidecar's strict JSON reader.
//
// `JsonCursor` walks one input buffer: white space, strings, numbers, literals, arrays and
// objects exactly as RFC 8259 allows them (no comments, no trailing commas, UTF-8 inside strings,
// numbers within the range of a double), with a nesting limit of 128 levels counted over the
// whole input. Every failure is a message that ends with " at line L column C", the position
// where the reader stopped (lines from 1, columns counting the bytes read on that line).
//
// Most callers want `parse_json_document`: one whole value, white space around it, nothing else.
// The request reader and the record reader drive the cursor themselves, member by member:
//
//   bool first = true;
//   std::string_view key;
//   begin_object();
//   while (*next_key(first, key)) { expect_colon(); parse_value(); }   // failures checked
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "protocol/json_value.h"

namespace vorn {

inline constexpr int kJsonNestingLimit = 128;

class JsonCursor {
 public:
  explicit JsonCursor(std::string_view input) : input_(input) {}

  // Skips white space and shows the next byte, or nothing at the end of the input.
  std::optional<char> peek();

  // `message` located after the bytes read so far, or after the byte that `peek` showed.
  std::string error(std::string_view message) const;
  std::string peek_error(std::string_view message) const;

  Result<JsonValue> parse_value();
  // Reads one value like `parse_value` but keeps nothing of it.
  Status skip_value();
  // Reads a string; the next byte must be its opening quote. The text stays valid until the
  // cursor reads the next string.
  Result<std::string_view> parse_string();

  // Containers one member at a time. `begin_object` and `begin_array` expect the next byte to be
  // "{" or "[". `first` is the caller's flag for that one container, true until the first member
  // has been read. `next_key` reads the next key into `key`, or gives false once the closing
  // brace has been read; the key's text stays valid until the cursor reads the next string.
  // `next_element` tells whether an element follows, or false once the closing bracket has been
  // read.
  Status begin_object();
  Result<bool> next_key(bool& first, std::string_view& key);
  Status expect_colon();  // the ":" between a key and its value
  Status begin_array();
  Result<bool> next_element(bool& first);

  // Fails with "trailing characters" unless only white space is left.
  Status expect_end();

 private:
  template <bool kKeep>
  Result<JsonValue> parse_any();
  Status parse_escape();
  Result<std::uint32_t> parse_hex4();
  Result<JsonValue> parse_number(bool keep);
  Status parse_literal(std::string_view rest);
  Status enter_container();
  std::string located(std::size_t index, std::string_view message) const;

  std::string_view input_;
  std::size_t index_ = 0;
  int remaining_depth_ = kJsonNestingLimit;
  // The decoded text of the last string read that held an escape.
  std::string unescaped_;
};

// Reads the whole input as one JSON value with only white space around it.
Result<JsonValue> parse_json_document(std::string_view input);

}  // namespace vorn
