// Compact and two-space pretty JSON output.
#include "protocol/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "common/utf8_text.h"
#include "protocol/string_scan.h"

namespace vorn {

void JsonWriter::reserve(std::size_t bytes) { buffer_.reserve(size_ + bytes); }

// The room grows a page at a time, so that each byte is cleared only just before it is written,
// while it is in the cache anyway; the capacity behind it grows geometrically.
void JsonWriter::grow(std::size_t bytes) {
  buffer_.resize(size_ + std::max<std::size_t>(bytes, 4096));
}

std::string JsonWriter::take() && {
  buffer_.resize(size_);
  return std::move(buffer_);
}

void JsonWriter::newline_and_indent() {
  const std::size_t width = 2 * has_elements_.size();
  char* out = room(1 + width);
  out[0] = '\n';
  std::memset(out + 1, ' ', width);
  size_ += 1 + width;
}

// Separates an element from the one before it. A value that follows its key needs nothing.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_elements_.empty()) return;
  if (has_elements_.back()) put(',');
  has_elements_.back() = 1;
  if (style_ == Style::kPretty) newline_and_indent();
}

void JsonWriter::open(char bracket) {
  before_value();
  put(bracket);
  has_elements_.push_back(0);
}

void JsonWriter::close(char bracket) {
  bool had_elements = has_elements_.back() != 0;
  has_elements_.pop_back();
  if (style_ == Style::kPretty && had_elements) newline_and_indent();
  put(bracket);
}

void JsonWriter::begin_object() { open('{'); }
void JsonWriter::end_object() { close('}'); }
void JsonWriter::begin_array() { open('['); }
void JsonWriter::end_array() { close(']'); }

void JsonWriter::key(std::string_view name) {
  before_value();
  quoted(name);  // not `string`: the key is this member's element, not a second one
  put(style_ == Style::kPretty ? std::string_view(": ") : std::string_view(":"));
  after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
  before_value();
  quoted(text);
}

void JsonWriter::quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  put('"');
  std::size_t i = 0;
  while (true) {
    std::size_t run = plain_string_run(text.data() + i, size - i, true);
    put(text.substr(i, run));
    i += run;
    if (i == size) break;
    const unsigned char c = bytes[i];
    if (c >= 0x80) {
      Utf8Sequence next = first_utf8_sequence(text.substr(i));
      if (!next.valid) only_utf8_ = false;
      std::size_t length = next.valid ? next.length : 1;
      put(text.substr(i, length));
      i += length;
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        put("\\\"");
        break;
      case '\\':
        put("\\\\");
        break;
      case '\b':
        put("\\b");
        break;
      case '\t':
        put("\\t");
        break;
      case '\n':
        put("\\n");
        break;
      case '\f':
        put("\\f");
        break;
      case '\r':
        put("\\r");
        break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        put(std::string_view(escape, sizeof escape));
      }
    }
  }
  put('"');
}

void JsonWriter::unsigned_number(std::uint64_t number) {
  before_value();
  char digits[20];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, number);
  put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void JsonWriter::boolean(bool value) {
  before_value();
  put(value ? std::string_view("true") : std::string_view("false"));
}

void JsonWriter::null() {
  before_value();
  put(std::string_view("null"));
}

}  // namespace vorn
