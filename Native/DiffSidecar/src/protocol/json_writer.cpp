// Compact and two-space pretty JSON output.
#include "protocol/json_writer.h"

#include "protocol/string_scan.h"

namespace vorn {

void JsonWriter::newline_and_indent() {
  out_.push_back('\n');
  out_.append(2 * has_elements_.size(), ' ');
}

// Separates an element from the one before it. A value that follows its key needs nothing.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_elements_.empty()) return;
  if (has_elements_.back()) out_.push_back(',');
  has_elements_.back() = true;
  if (style_ == Style::kPretty) newline_and_indent();
}

void JsonWriter::open(char bracket) {
  before_value();
  out_.push_back(bracket);
  has_elements_.push_back(false);
}

void JsonWriter::close(char bracket) {
  bool had_elements = has_elements_.back();
  has_elements_.pop_back();
  if (style_ == Style::kPretty && had_elements) newline_and_indent();
  out_.push_back(bracket);
}

void JsonWriter::begin_object() { open('{'); }
void JsonWriter::end_object() { close('}'); }
void JsonWriter::begin_array() { open('['); }
void JsonWriter::end_array() { close(']'); }

void JsonWriter::key(std::string_view name) {
  before_value();
  quoted(name);  // not `string`: the key is this member's element, not a second one
  out_ += style_ == Style::kPretty ? ": " : ":";
  after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
  before_value();
  quoted(text);
}

void JsonWriter::quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_.push_back('"');
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    i += plain_string_run(text.data() + i, text.size() - i, false);
    if (i == text.size()) break;
    auto c = static_cast<unsigned char>(text[i]);
    out_.append(text.data() + run_start, i - run_start);
    run_start = i + 1;
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\t':
        out_ += "\\t";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\f':
        out_ += "\\f";
        break;
      case '\r':
        out_ += "\\r";
        break;
      default:
        out_ += "\\u00";
        out_.push_back(kHex[c >> 4]);
        out_.push_back(kHex[c & 0xF]);
    }
  }
  out_.append(text.data() + run_start, text.size() - run_start);
  out_.push_back('"');
}

void JsonWriter::unsigned_number(std::uint64_t number) {
  before_value();
  out_ += std::to_string(number);
}

void JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

}  // namespace vorn
