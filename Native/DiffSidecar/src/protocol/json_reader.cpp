// The strict JSON reader: syntax, UTF-8 and escapes, numbers, nesting limit and positions.
//
// Positions are computed only when a failure is reported, by counting lines over the bytes read,
// so the reading itself carries no line bookkeeping.
//
// A string is checked for its syntax up to its closing quote before its bytes are checked for
// UTF-8: a string cut off by the end of the input is reported as such, whatever it held.
#include "protocol/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "common/utf8_text.h"
#include "protocol/string_scan.h"

namespace vorn {
namespace {

bool is_whitespace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Code points below 0x80 take one byte, below 0x800 two, below 0x10000 three, and the rest four.
// For example, U+00E9 gives 0xC0|(0xE9>>6)=0xC3, then 0x80|(0xE9&0x3F)=0xA9. Surrogates never
// arrive here, because `parse_escape` refuses them alone and combines them in pairs.
void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// The -1 for a non-hexadecimal byte is what makes `parse_hex4` report "invalid escape".
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_leading_surrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_trailing_surrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

// `index_` is left on the shown byte, past the white space. Later `error` and `peek_error`
// positions therefore count from there, not from where the last value ended.
std::optional<char> JsonCursor::peek() {
  while (index_ < input_.size() && is_whitespace(input_[index_])) ++index_;
  if (index_ >= input_.size()) return std::nullopt;
  return input_[index_];
}

std::string JsonCursor::located(std::size_t index, std::string_view message) const {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (input_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return std::string(message) + " at line " + std::to_string(line) + " column " +
         std::to_string(index - line_start);
}

std::string JsonCursor::error(std::string_view message) const {
  return located(std::min(index_, input_.size()), message);
}

// The column includes the byte `peek` showed. In "[1 2]", peek stops on '2' at index 3, so
// "expected `,` or `]`" is reported at column 4.
std::string JsonCursor::peek_error(std::string_view message) const {
  return located(std::min(index_ + 1, input_.size()), message);
}

Status JsonCursor::enter_container() {
  // Each opened container takes one unit of depth, and `next_key` or `next_element` gives it back
  // when the container closes. Starting from 128, the 128th container open at once reaches 0 and
  // fails. The bracket is consumed only after this check.
  if (--remaining_depth_ == 0) return failure(peek_error("recursion limit exceeded"));
  ++index_;
  return {};
}

// A cut-off literal such as "nul" reports the end of input. A wrong byte, as in "nulx", is
// reported after that byte, at column 4.
Status JsonCursor::parse_literal(std::string_view rest) {
  ++index_;  // the first letter, already recognised
  for (char expected : rest) {
    if (index_ >= input_.size()) return failure(error("EOF while parsing a value"));
    if (input_[index_] != expected) return failure(peek_error("expected ident"));
    ++index_;
  }
  return {};
}

// The four hexadecimal digits of a "\u" escape. Fewer than four bytes left means the string
// cannot end before the input does.
Result<std::uint32_t> JsonCursor::parse_hex4() {
  // Jumping to the end places the EOF failure at the end of the input. Each digit is consumed
  // before it is checked, so a bad digit is reported just after it.
  if (input_.size() - index_ < 4) {
    index_ = input_.size();
    return failure(error("EOF while parsing a string"));
  }
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    int digit = hex_digit(input_[index_++]);
    if (digit < 0) return failure(error("invalid escape"));
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

// One escape after its reverse solidus, decoded onto `unescaped_`.
Status JsonCursor::parse_escape() {
  if (index_ >= input_.size()) return failure(error("EOF while parsing a string"));
  char simple = 0;
  switch (input_[index_++]) {
    case '"':
      simple = '"';
      break;
    case '\\':
      simple = '\\';
      break;
    case '/':
      simple = '/';
      break;
    case 'b':
      simple = '\b';
      break;
    case 'f':
      simple = '\f';
      break;
    case 'n':
      simple = '\n';
      break;
    case 'r':
      simple = '\r';
      break;
    case 't':
      simple = '\t';
      break;
    case 'u':
      break;
    default:
      return failure(error("invalid escape"));
  }
  if (simple != 0) {
    unescaped_.push_back(simple);
    return {};
  }
  auto unit = parse_hex4();
  if (!unit) return tl::unexpected(unit.error());
  std::uint32_t code_point = *unit;
  // A trailing surrogate with no leading one before it is unpaired like a leading one alone, and
  // is reported in the same words.
  if (is_trailing_surrogate(code_point)) {
    return failure(error("lone leading surrogate in hex escape"));
  }
  if (is_leading_surrogate(code_point)) {
    for (char expected : {'\\', 'u'}) {
      if (index_ >= input_.size()) return failure(error("EOF while parsing a string"));
      if (input_[index_++] != expected) return failure(error("unexpected end of hex escape"));
    }
    auto trailing = parse_hex4();
    if (!trailing) return tl::unexpected(trailing.error());
    if (!is_trailing_surrogate(*trailing)) {
      return failure(error("lone leading surrogate in hex escape"));
    }
    code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*trailing - 0xDC00);
  }
  append_utf8(unescaped_, code_point);
  return {};
}

// The text is a view of the input when the string holds no escape, and of `unescaped_` otherwise.
Result<std::string_view> JsonCursor::parse_string() {
  // Unescaped runs stay as views of the input. The first backslash clears `unescaped_` left over
  // from an earlier string, then copies the run before it. Each later run and decoded escape is
  // appended, so the returned view is overwritten by the next string that holds an escape.
  ++index_;  // opening quote
  const auto* bytes = reinterpret_cast<const unsigned char*>(input_.data());
  const std::size_t size = input_.size();
  std::size_t run_start = index_;
  bool escaped = false;
  // Bad UTF-8 is only noted here and reported at the closing quote. A string that also lacks its
  // quote therefore fails as EOF, and the failure lands just after the first bad byte.
  std::optional<std::size_t> invalid_at;  // the first byte that is not UTF-8
  while (true) {
    index_ += plain_string_run(input_.data() + index_, size - index_, true);
    if (index_ >= size) return failure(error("EOF while parsing a string"));
    unsigned char c = bytes[index_];
    if (c == '"') {
      std::string_view run = input_.substr(run_start, index_ - run_start);
      ++index_;
      if (invalid_at) return failure(located(*invalid_at + 1, "invalid unicode code point"));
      if (!escaped) return run;
      unescaped_.append(run);
      return std::string_view(unescaped_);
    }
    if (c == '\\') {
      if (!escaped) unescaped_.clear();
      escaped = true;
      unescaped_.append(input_.data() + run_start, index_ - run_start);
      ++index_;
      if (auto decoded = parse_escape(); !decoded) return tl::unexpected(decoded.error());
      run_start = index_;
      continue;
    }
    if (c < 0x20) {
      // The control byte is consumed first, so the column counts it.
      ++index_;
      return failure(error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    Utf8Sequence next = first_utf8_sequence(input_.substr(index_));
    if (!next.valid && !invalid_at) invalid_at = index_;
    // An invalid byte advances by one, so scanning goes on to find the closing quote.
    index_ += next.valid ? next.length : 1;
  }
}

Result<JsonValue> JsonCursor::parse_number(bool keep) {
  auto at_end = [&] { return index_ >= input_.size(); };
  const std::size_t start = index_;
  // `start` includes the sign, so `from_chars` for the signed type sees the minus.
  const bool negative = input_[index_] == '-';
  if (negative) ++index_;
  if (at_end()) return failure(error("EOF while parsing a value"));
  if (!is_digit(input_[index_])) return failure(peek_error("invalid number"));
  // A leading zero must stand alone: "01" fails, while "0", "0.5" and "0e1" pass.
  if (input_[index_] == '0') {
    ++index_;
    if (!at_end() && is_digit(input_[index_])) return failure(peek_error("invalid number"));
  } else {
    while (!at_end() && is_digit(input_[index_])) ++index_;
  }
  bool integral = true;
  if (!at_end() && input_[index_] == '.') {
    integral = false;
    ++index_;
    if (at_end()) return failure(error("EOF while parsing a value"));
    if (!is_digit(input_[index_])) return failure(peek_error("invalid number"));
    while (!at_end() && is_digit(input_[index_])) ++index_;
  }
  if (!at_end() && (input_[index_] == 'e' || input_[index_] == 'E')) {
    integral = false;
    ++index_;
    if (!at_end() && (input_[index_] == '+' || input_[index_] == '-')) ++index_;
    if (at_end()) return failure(error("EOF while parsing a value"));
    if (!is_digit(input_[index_])) return failure(peek_error("invalid number"));
    while (!at_end() && is_digit(input_[index_])) ++index_;
  }
  const char* first = input_.data() + start;
  const char* last = input_.data() + index_;
  if (integral) {
    if (!negative) {
      std::uint64_t value = 0;
      if (std::from_chars(first, last, value).ec == std::errc()) {
        return keep ? JsonValue(value) : JsonValue();
      }
    } else {
      std::int64_t value = 0;
      // "-0" converts to an int64 of 0 and is refused here, so it falls through to `strtod` and
      // keeps its sign as the double -0.0.
      if (std::from_chars(first, last, value).ec == std::errc() && value != 0) {
        return keep ? JsonValue(value) : JsonValue();
      }
    }
  }
  // Fractions, exponents, -0 and integers beyond 64 bits are floating point, also where the value
  // is not kept: a number no double can hold is refused wherever it stands.
  double value = std::strtod(std::string(first, last).c_str(), nullptr);
  // "18446744073709551616" overflows the uint64 and becomes a double, while "1e400" gives infinity
  // and fails, even in `skip_value`.
  if (!std::isfinite(value)) return failure(error("number out of range"));
  return keep ? JsonValue(value) : JsonValue();
}

Status JsonCursor::begin_object() { return enter_container(); }

Status JsonCursor::begin_array() { return enter_container(); }

// The first call accepts "}" straight away, for an empty object. After a comma a "}" is refused,
// so `{"a":1,}` fails as a trailing comma.
Result<bool> JsonCursor::next_key(bool& first, std::string_view& key) {
  auto next = peek();
  if (!next) return failure(error("EOF while parsing an object"));
  if (*next == '}') {
    ++index_;
    ++remaining_depth_;
    return false;
  }
  if (!first) {
    if (*next != ',') return failure(peek_error("expected `,` or `}`"));
    ++index_;
    next = peek();
    if (!next) return failure(error("EOF while parsing a value"));
    if (*next == '}') return failure(peek_error("trailing comma"));
  }
  first = false;
  if (*next != '"') return failure(peek_error("key must be a string"));
  auto text = parse_string();
  if (!text) return tl::unexpected(text.error());
  key = *text;
  return true;
}

Status JsonCursor::expect_colon() {
  auto next = peek();
  if (!next) return failure(error("EOF while parsing an object"));
  if (*next != ':') return failure(peek_error("expected `:`"));
  ++index_;
  return {};
}

Result<bool> JsonCursor::next_element(bool& first) {
  auto next = peek();
  if (!next) return failure(error("EOF while parsing a list"));
  if (*next == ']') {
    ++index_;
    ++remaining_depth_;
    return false;
  }
  if (!first) {
    if (*next != ',') return failure(peek_error("expected `,` or `]`"));
    ++index_;
    // Comparing the optional with ']' is false at the end of the input, so the EOF is reported by
    // the element read that follows.
    if (peek() == ']') return failure(peek_error("trailing comma"));
  }
  first = false;
  return true;
}

// With `kKeep` false, no strings, members or elements are stored, but every byte is still checked
// the same way. `skip_value` therefore refuses exactly the input `parse_value` refuses. Recursion
// depth is bounded by the nesting limit.
template <bool kKeep>
Result<JsonValue> JsonCursor::parse_any() {
  auto next = peek();
  if (!next) return failure(error("EOF while parsing a value"));
  switch (*next) {
    case 'n':
      if (auto s = parse_literal("ull"); !s) return tl::unexpected(s.error());
      return JsonValue();
    case 't':
      if (auto s = parse_literal("rue"); !s) return tl::unexpected(s.error());
      return JsonValue(true);
    case 'f':
      if (auto s = parse_literal("alse"); !s) return tl::unexpected(s.error());
      return JsonValue(false);
    case '"': {
      auto text = parse_string();
      if (!text) return tl::unexpected(text.error());
      if constexpr (kKeep) return JsonValue(std::string(*text));
      return JsonValue();
    }
    case '[': {
      if (auto s = begin_array(); !s) return tl::unexpected(s.error());
      JsonArray items;
      bool first = true;
      while (true) {
        auto more = next_element(first);
        if (!more) return tl::unexpected(more.error());
        if (!*more) break;
        auto item = parse_any<kKeep>();
        // Failures pass up unchanged because the result type is the same.
        if (!item) return item;
        if constexpr (kKeep) items.push_back(std::move(*item));
      }
      return JsonValue(std::move(items));
    }
    case '{': {
      if (auto s = begin_object(); !s) return tl::unexpected(s.error());
      JsonObject members;
      bool first = true;
      std::string_view key;
      while (true) {
        auto more = next_key(first, key);
        if (!more) return tl::unexpected(more.error());
        if (!*more) break;
        // Copied before the value is read, which may reuse the key's buffer.
        std::string name = kKeep ? std::string(key) : std::string();
        if (auto s = expect_colon(); !s) return tl::unexpected(s.error());
        auto value = parse_any<kKeep>();
        if (!value) return value;
        if constexpr (kKeep) members.emplace_back(std::move(name), std::move(*value));
      }
      return JsonValue(std::move(members));
    }
    default:
      // Only '-' or a digit can start a number. A leading '+' or '.' falls to "expected value".
      if (*next == '-' || is_digit(*next)) return parse_number(kKeep);
      return failure(peek_error("expected value"));
  }
}

Result<JsonValue> JsonCursor::parse_value() { return parse_any<true>(); }

Status JsonCursor::skip_value() {
  auto skipped = parse_any<false>();
  if (!skipped) return tl::unexpected(skipped.error());
  return {};
}

Status JsonCursor::expect_end() {
  if (peek()) return failure(peek_error("trailing characters"));
  return {};
}

// Each document gets a fresh cursor, so depth and the escape buffer start anew.
Result<JsonValue> parse_json_document(std::string_view input) {
  JsonCursor cursor(input);
  auto value = cursor.parse_value();
  if (!value) return value;
  if (auto end = cursor.expect_end(); !end) return tl::unexpected(end.error());
  return value;
}

}  // namespace vorn
