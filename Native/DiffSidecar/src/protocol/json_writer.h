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

  // Makes room for `bytes` of output up front.
  void reserve(std::size_t bytes) { out_.reserve(bytes); }

  std::string take() && { return std::move(out_); }

 private:
  void before_value();
  // Writes `text` as a JSON string, escaped, with no separator before it.
  void quoted(std::string_view text);
  void open(char bracket);
  void close(char bracket);
  void newline_and_indent();

  Style style_;
  std::string out_;
  // For each open container: whether it holds an element yet.
  std::vector<bool> has_elements_;
  bool after_key_ = false;
};

}  // namespace vorn
