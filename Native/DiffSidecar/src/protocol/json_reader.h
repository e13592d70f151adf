// The sidecar's strict JSON reader.
//
// `JsonCursor` walks one input buffer: white space, strings, numbers, literals, arrays and
// objects exactly as RFC 8259 allows them (no comments, no trailing commas, UTF-8 inside strings),
// with a nesting limit of 128 levels counted over the whole input. Every failure is a message that
// ends with " at line L column C", the position where the reader stopped (lines from 1, columns
// counting the bytes read on that line).
//
// Most callers want `parse_json_document`: one whole value, white space around it, nothing else.
// The request reader drives the cursor itself so that it can read its envelope key by key.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "protocol/json_value.h"

namespace vorn {

inline constexpr int kJsonNestingLimit = 128;

class JsonCursor {
 public:
  explicit JsonCursor(std::string_view input) : input_(input) {}

  // Skips white space and shows the next byte, or nothing at the end of the input.
  std::optional<char> peek();
  void advance() { ++index_; }
  bool at_end() const { return index_ >= input_.size(); }

  // `message` located after the bytes read so far, or after the byte that `peek` showed.
  std::string error(std::string_view message) const;
  std::string peek_error(std::string_view message) const;

  Result<JsonValue> parse_value();
  // Reads one value like `parse_value` but keeps nothing of it.
  Status skip_value();

  // Object members one at a time. `begin_object` expects the next byte to be "{".
  // `next_key` gives the next key, or nothing once the closing brace has been read.
  Status begin_object();
  Result<std::optional<std::string>> next_key();
  // Reads the ":" that separates a key from its value.
  Status expect_colon();

  // Fails with "trailing characters" unless only white space is left.
  Status expect_end();

 private:
  template <bool kKeep>
  Result<JsonValue> parse_any();
  template <bool kKeep>
  Status parse_string(std::string* out);
  Result<JsonValue> parse_number(bool keep);
  Status parse_literal(std::string_view rest);
  Status parse_escape(std::string* out);
  Status enter_container();
  template <bool kKeep>
  Result<std::optional<std::string>> member_key(bool& first);
  std::string located(std::size_t index, std::string_view message) const;

  std::string_view input_;
  std::size_t index_ = 0;
  int remaining_depth_ = kJsonNestingLimit;
  bool object_first_ = true;
};

// Reads the whole input as one JSON value with only white space around it.
Result<JsonValue> parse_json_document(std::string_view input);

}  // namespace vorn
