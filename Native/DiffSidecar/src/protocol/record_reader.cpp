// Failure texts and the field readers shared by every record table.
#include "protocol/record_reader.h"

namespace vorn {

// Builds the text from the value's own description: an integer 5 where a string was wanted gives
// "invalid type: integer `5`, expected a string".
std::string invalid_type(const JsonValue& found, std::string_view expected) {
  return "invalid type: " + found.describe() + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t found, std::string_view expected) {
  return "invalid length " + std::to_string(found) + ", expected " + std::string(expected);
}

// For ("struct SessionRequest", 2) this gives "struct SessionRequest with 2 elements"; a count of
// 1 takes the singular.
std::string elements_text(std::string_view record_text, std::size_t count) {
  return std::string(record_text) + " with " + std::to_string(count) +
         (count == 1 ? " element" : " elements");
}

// The trailing-characters form ignores both counts; otherwise found 3 and read 2 give "invalid
// length 3, expected 2 elements in sequence".
std::string extra_elements_error(ExtraElements extra, std::size_t found, std::size_t read) {
  if (extra == ExtraElements::kTrailingCharacters) return "trailing characters";
  return invalid_length(
      found, std::to_string(read) + (read == 1 ? " element in sequence" : " elements in sequence"));
}

Status read_string(JsonValue& value, std::string& out) {
  std::string* text = value.as_string();
  if (!text) return failure(invalid_type(value, "a string"));
  // The string is moved out, so the parsed value holds an unspecified string afterwards.
  out = std::move(*text);
  return {};
}

Status read_bool(JsonValue& value, bool& out) {
  const bool* flag = value.as_bool();
  if (!flag) return failure(invalid_type(value, "a boolean"));
  out = *flag;
  return {};
}

Status read_string_list(JsonValue& value, std::vector<std::string>& out) {
  JsonArray* items = value.as_array();
  if (!items) return failure(invalid_type(value, "a sequence"));
  out.reserve(items->size());
  for (JsonValue& item : *items) {
    // Each element is read into a freshly appended string. On a failure, `out` keeps the strings
    // read so far, plus the empty one that failed.
    if (auto read = read_string(item, out.emplace_back()); !read) return read;
  }
  return {};
}

Status RecordStream::read_string(std::string& out) {
  if (noted_) return cursor_.skip_value();
  if (cursor_.peek() != '"') return note_invalid_type("a string");
  auto text = cursor_.parse_string();
  if (!text) return tl::unexpected(text.error());
  out.assign(*text);
  return {};
}

Status RecordStream::note_invalid_type(std::string_view expected) {
  // Parsing the whole value moves the cursor past it and lets the message describe it. A syntax
  // failure is returned instead of being noted.
  auto value = cursor_.parse_value();
  if (!value) return tl::unexpected(value.error());
  note(invalid_type(*value, expected));
  return {};
}

}  // namespace vorn

namespace vorn {

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  std::string text = "unknown variant `" + std::string(name) + "`, expected ";
  // Two names give "`a` or `b`", three give "one of `a`, `b`, `c`", and a single name gives just
  // "`a`".
  if (names.size() == 2)
    return text + "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  if (names.size() > 2) text += "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += "`" + std::string(names[i]) + "`";
  }
  return text;
}

}  // namespace vorn
