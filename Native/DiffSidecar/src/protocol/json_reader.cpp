// The strict JSON reader: syntax, UTF-8 and escapes, numbers, nesting limit and positions.
//
// Positions are computed only when a failure is reported, by counting lines over the bytes read,
// so the reading itself carries no line bookkeeping.
#include "protocol/json_reader.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "protocol/string_scan.h"

namespace vorn {
namespace {

bool is_whitespace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Length of the valid UTF-8 sequence starting at `s` (lead byte >= 0x80), or 0 when it is not
// valid: no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t utf8_sequence_length(const unsigned char* s, const unsigned char* end) {
  auto continuation = [&](std::size_t i, unsigned char low, unsigned char high) {
    return s + i < end && s[i] >= low && s[i] <= high;
  };
  unsigned char lead = s[0];
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1, 0x80, 0xBF) ? 2 : 0;
  if (lead == 0xE0) return continuation(1, 0xA0, 0xBF) && continuation(2, 0x80, 0xBF) ? 3 : 0;
  if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF)
    return continuation(1, 0x80, 0xBF) && continuation(2, 0x80, 0xBF) ? 3 : 0;
  if (lead == 0xED) return continuation(1, 0x80, 0x9F) && continuation(2, 0x80, 0xBF) ? 3 : 0;
  if (lead == 0xF0)
    return continuation(1, 0x90, 0xBF) && continuation(2, 0x80, 0xBF) && continuation(3, 0x80, 0xBF)
               ? 4
               : 0;
  if (lead >= 0xF1 && lead <= 0xF3)
    return continuation(1, 0x80, 0xBF) && continuation(2, 0x80, 0xBF) && continuation(3, 0x80, 0xBF)
               ? 4
               : 0;
  if (lead == 0xF4)
    return continuation(1, 0x80, 0x8F) && continuation(2, 0x80, 0xBF) && continuation(3, 0x80, 0xBF)
               ? 4
               : 0;
  return 0;
}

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

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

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

std::string JsonCursor::peek_error(std::string_view message) const {
  return located(std::min(index_ + 1, input_.size()), message);
}

Status JsonCursor::enter_container() {
  if (--remaining_depth_ == 0) return failure(peek_error("recursion limit exceeded"));
  ++index_;
  return {};
}

Status JsonCursor::parse_literal(std::string_view rest) {
  ++index_;  // the first letter, already recognised
  for (char expected : rest) {
    if (at_end()) return failure(error("EOF while parsing a value"));
    if (input_[index_] != expected) return failure(peek_error("expected ident"));
    ++index_;
  }
  return {};
}

Status JsonCursor::parse_escape(std::string* out) {
  if (at_end()) return failure(error("EOF while parsing a string"));
  char c = input_[index_++];
  char simple = 0;
  switch (c) {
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
    if (out) out->push_back(simple);
    return {};
  }
  auto read_hex4 = [&]() -> Result<std::uint32_t> {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return failure(error("EOF while parsing a string"));
      int digit = hex_digit(input_[index_++]);
      if (digit < 0) return failure(error("invalid escape"));
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
  };
  auto first = read_hex4();
  if (!first) return tl::unexpected(first.error());
  std::uint32_t code_point = *first;
  if (code_point >= 0xDC00 && code_point <= 0xDFFF) {
    return failure(error("lone trailing surrogate in hex escape"));
  }
  if (code_point >= 0xD800 && code_point <= 0xDBFF) {
    if (input_.substr(index_, 2) != "\\u") {
      return failure(error("lone leading surrogate in hex escape"));
    }
    index_ += 2;
    auto second = read_hex4();
    if (!second) return tl::unexpected(second.error());
    if (*second < 0xDC00 || *second > 0xDFFF) {
      return failure(error("lone leading surrogate in hex escape"));
    }
    code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*second - 0xDC00);
  }
  if (out) append_utf8(*out, code_point);
  return {};
}

template <bool kKeep>
Status JsonCursor::parse_string(std::string* out) {
  ++index_;  // opening quote
  const auto* bytes = reinterpret_cast<const unsigned char*>(input_.data());
  const std::size_t size = input_.size();
  while (true) {
    std::size_t run_start = index_;
    index_ += plain_string_run(input_.data() + index_, size - index_, true);
    if constexpr (kKeep) out->append(input_.data() + run_start, index_ - run_start);
    if (index_ >= size) return failure(error("EOF while parsing a string"));
    unsigned char c = bytes[index_];
    if (c == '"') {
      ++index_;
      return {};
    }
    if (c == '\\') {
      ++index_;
      if (auto escaped = parse_escape(kKeep ? out : nullptr); !escaped) return escaped;
      continue;
    }
    if (c < 0x20) {
      ++index_;
      return failure(error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    std::size_t length = utf8_sequence_length(bytes + index_, bytes + size);
    if (length == 0) {
      ++index_;
      return failure(error("invalid unicode code point"));
    }
    if constexpr (kKeep) out->append(input_.data() + index_, length);
    index_ += length;
  }
}

Result<JsonValue> JsonCursor::parse_number(bool keep) {
  const std::size_t start = index_;
  const bool negative = input_[index_] == '-';
  if (negative) ++index_;
  if (at_end()) return failure(error("EOF while parsing a value"));
  if (!is_digit(input_[index_])) return failure(peek_error("invalid number"));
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
  if (!keep) return JsonValue();
  const char* first = input_.data() + start;
  const char* last = input_.data() + index_;
  if (integral) {
    if (!negative) {
      std::uint64_t value = 0;
      if (std::from_chars(first, last, value).ec == std::errc()) return JsonValue(value);
    } else {
      std::int64_t value = 0;
      if (std::from_chars(first, last, value).ec == std::errc() && value != 0) {
        return JsonValue(value);
      }
    }
  }
  // Fractions, exponents, -0 and integers beyond 64 bits are floating point.
  double value = std::strtod(std::string(first, last).c_str(), nullptr);
  if (!std::isfinite(value)) return failure(error("number out of range"));
  return JsonValue(value);
}

template <bool kKeep>
Result<std::optional<std::string>> JsonCursor::member_key(bool& first) {
  auto next = peek();
  if (!next) return failure(error("EOF while parsing an object"));
  if (*next == '}') {
    ++index_;
    ++remaining_depth_;
    return std::optional<std::string>();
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
  std::string key;
  if (auto read = parse_string<kKeep>(&key); !read) return tl::unexpected(read.error());
  return std::optional<std::string>(std::move(key));
}

Status JsonCursor::expect_colon() {
  auto next = peek();
  if (!next) return failure(error("EOF while parsing an object"));
  if (*next != ':') return failure(peek_error("expected `:`"));
  ++index_;
  return {};
}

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
      std::string text;
      if (auto s = parse_string<kKeep>(&text); !s) return tl::unexpected(s.error());
      return JsonValue(std::move(text));
    }
    case '[': {
      if (auto s = enter_container(); !s) return tl::unexpected(s.error());
      JsonArray items;
      bool first = true;
      while (true) {
        auto c = peek();
        if (!c) return failure(error("EOF while parsing a list"));
        if (*c == ']') {
          ++index_;
          ++remaining_depth_;
          break;
        }
        if (!first) {
          if (*c != ',') return failure(peek_error("expected `,` or `]`"));
          ++index_;
          c = peek();
          if (c == ']') return failure(peek_error("trailing comma"));
        }
        first = false;
        auto item = parse_any<kKeep>();
        if (!item) return item;
        if constexpr (kKeep) items.push_back(std::move(*item));
      }
      return JsonValue(std::move(items));
    }
    case '{': {
      if (auto s = enter_container(); !s) return tl::unexpected(s.error());
      JsonObject members;
      bool first = true;
      while (true) {
        auto key = member_key<kKeep>(first);
        if (!key) return tl::unexpected(key.error());
        if (!*key) break;
        if (auto s = expect_colon(); !s) return tl::unexpected(s.error());
        auto value = parse_any<kKeep>();
        if (!value) return value;
        if constexpr (kKeep) members.emplace_back(std::move(**key), std::move(*value));
      }
      return JsonValue(std::move(members));
    }
    default:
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

Status JsonCursor::begin_object() {
  object_first_ = true;
  return enter_container();
}

Result<std::optional<std::string>> JsonCursor::next_key() {
  return member_key<true>(object_first_);
}

Status JsonCursor::expect_end() {
  if (peek()) return failure(peek_error("trailing characters"));
  return {};
}

Result<JsonValue> parse_json_document(std::string_view input) {
  JsonCursor cursor(input);
  auto value = cursor.parse_value();
  if (!value) return value;
  if (auto end = cursor.expect_end(); !end) return tl::unexpected(end.error());
  return value;
}

}  // namespace vorn
