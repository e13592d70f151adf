// The sidecar's JSON writer, compact or pretty.
//
// Compact output has no white space at all (responses, owner files). Pretty output indents by two
// spaces per level, puts every member and list element on its own line, writes ": " between key
// and value, and writes empty containers as "{}" and "[]" (manifests). Neither adds a final line
// feed. Strings escape the quote, the reverse solidus and control characters (\b \t \n \f \r,
// others as \u00xx); everything else, "/" and non-ASCII included, is written unchanged.
//
//   JsonWriter w(JsonWriter::Style::kCompact);
//   w.begin_object(); w.key("id"); w.string("x"); w.end_object();
//   std::string text = std::move(w).take();
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

class JsonWriter {
 public:
  enum class Style { kCompact, kPretty };

  explicit JsonWriter(Style style = Style::kCompact) : style_(style) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);
  void string(std::string_view text);
  void unsigned_number(std::uint64_t number);
  void boolean(bool value);
  void null();

  // Makes room for `bytes` more of output up front.
  void reserve(std::size_t bytes);

  // Whether every string and key written was valid UTF-8. Other bytes are written as they are,
  // and no reader would take the output back.
  bool wrote_only_utf8() const { return only_utf8_; }

  std::string take() &&;

 private:
  // The end of the output, with room for `bytes` more behind it.
  char* room(std::size_t bytes) {
    if (buffer_.size() - size_ < bytes) grow(bytes);
    return buffer_.data() + size_;
  }
  void grow(std::size_t bytes);
  void put(std::string_view bytes) {
    std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
    size_ += bytes.size();
  }
  void put(char c) {
    *room(1) = c;
    ++size_;
  }
  void before_value();
  // Writes `text` as a JSON string, escaped, with no separator before it.
  void quoted(std::string_view text);
  void open(char bracket);
  void close(char bracket);
  void newline_and_indent();

  Style style_;
  // The output is the first `size_` bytes; the rest is room already made, so that each piece is
  // written with one bounds check and a copy.
  std::string buffer_;
  std::size_t size_ = 0;
  // For each open container: whether it holds an element yet.
  std::vector<unsigned char> has_elements_;  // bytes, cheaper to test than packed bits
  bool after_key_ = false;
  bool only_utf8_ = true;
};

}  // namespace vorn
