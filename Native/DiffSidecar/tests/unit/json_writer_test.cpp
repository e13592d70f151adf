// The two output styles of the JSON writer.
#include "protocol/json_writer.h"

#include <gtest/gtest.h>

#include "protocol/json_reader.h"

namespace vorn {
namespace {

// Builds one document with an object inside an array, null, an unsigned number, an empty array, an
// empty object and a boolean, so both styles print the same calls. take() is called on an rvalue
// to move the text out.
std::string write_sample(JsonWriter::Style style) {
  JsonWriter w(style);
  w.begin_object();
  w.key("token");
  w.string("abc");
  w.key("files");
  w.begin_array();
  w.begin_object();
  w.key("a");
  w.null();
  w.key("b");
  w.unsigned_number(7);
  w.end_object();
  w.end_array();
  w.key("empty");
  w.begin_array();
  // An empty container prints as [] even in the pretty style, with no line break inside.
  w.end_array();
  w.key("none");
  w.begin_object();
  w.end_object();
  w.key("flag");
  w.boolean(false);
  w.end_object();
  return std::move(w).take();
}

TEST(JsonWriter, Compact) {
  EXPECT_EQ(write_sample(JsonWriter::Style::kCompact),
            R"({"token":"abc","files":[{"a":null,"b":7}],"empty":[],"none":{},"flag":false})");
}

// Each nesting level adds two spaces, keys are followed by ": ", and the text ends right after the
// closing brace.
TEST(JsonWriter, PrettyIndentsByTwoSpacesWithoutFinalNewline) {
  EXPECT_EQ(write_sample(JsonWriter::Style::kPretty),
            "{\n"
            "  \"token\": \"abc\",\n"
            "  \"files\": [\n"
            "    {\n"
            "      \"a\": null,\n"
            "      \"b\": 7\n"
            "    }\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"none\": {},\n"
            "  \"flag\": false\n"
            "}");
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// Strings are scanned eight bytes at a time: a byte that needs care must be found at every
// position of every length, in both directions.
TEST(JsonWriter, StringsRoundTripThroughTheReaderWhereverTheirSpecialBytesStand) {
  // The set covers the quote and backslash, both ends of the 0x01–0x1f control range, a newline, a
  // two-byte UTF-8 sequence, 0x7f and the slash. Whatever the writer does with each, the reader
  // must give back the same bytes.
  const std::string kSpecial[] = {"\"", "\\", "\x01", "\x1f", "\n", "\xc3\xa9", "\x7f", "/"};
  for (std::size_t length = 0; length <= 40; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      for (const std::string& special : kSpecial) {
        // The text is length + special.size() bytes long, with the special bytes starting at index
        // `at`.
        std::string text = std::string(at, 'a') + special + std::string(length - at, 'b');
        JsonWriter w;
        w.string(text);
        std::string written = std::move(w).take();
        auto read = parse_json_document(written);
        ASSERT_TRUE(read) << written << ": " << read.error();
        // A non-null as_string() proves the document came back as a string before it is
        // dereferenced.
        ASSERT_NE(read->as_string(), nullptr);
        EXPECT_EQ(*read->as_string(), text) << written;
      }
    }
  }
}

}  // namespace
}  // namespace vorn
