// How failure messages name the values they met.
#include <gtest/gtest.h>

#include "protocol/json_reader.h"

namespace vorn {
namespace {

// Each case pairs a document with the text describe() must give for its parsed value. Whole
// numbers in the integer range print bare. A fraction, "-0", an exponent, or 18446744073709551616
// (one past the largest 64-bit unsigned value) becomes floating point, and whole floats gain ".0".
// Strings are shown re-escaped in quotes, and containers give only their kind.
TEST(JsonValue, Descriptions) {
  const std::pair<const char*, const char*> kCases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"1.5", "floating point `1.5`"},
      {"1.0", "floating point `1.0`"},
      {"-0", "floating point `-0.0`"},
      {"1e2", "floating point `100.0`"},
      {"4294967296.5", "floating point `4294967296.5`"},
      {"18446744073709551616", "floating point `1.8446744073709552e19`"},
      {"1e-7", "floating point `1e-7`"},
      {"0.001", "floating point `0.001`"},
      {"\"a\\\"b\\n\"", "string \"a\\\"b\\n\""},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  // The document is streamed with each failure so that a failing case names itself.
  for (const auto& [json, description] : kCases) {
    auto value = parse_json_document(json);
    ASSERT_TRUE(value) << json;
    EXPECT_EQ(value->describe(), description) << json;
  }
}

TEST(JsonReader, SyntaxFailures) {
  const std::pair<const char*, const char*> kCases[] = {
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1e999", "number out of range at line 1 column 5"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"[\n1,\n", "EOF while parsing a value at line 3 column 0"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"// c\n1", "expected value at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
      {"1 2", "trailing characters at line 1 column 3"},
  };
  for (const auto& [json, message] : kCases) {
    auto value = parse_json_document(json);
    // ASSERT_FALSE stops the test before error() is read from a value that did parse.
    ASSERT_FALSE(value) << json;
    EXPECT_EQ(value.error(), message) << json;
  }
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// Raw bytes that a string may not hold are caught wherever they stand in a long string.
TEST(JsonReader, RawControlAndInvalidBytesAtEveryPosition) {
  // Every length up to 40 and every insertion point is tried, so the bad byte lands at each offset
  // a chunked scan could start, end or straddle.
  for (std::size_t length = 0; length <= 40; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      auto document = [&](const std::string& middle) {
        // The middle bytes sit at index at + 1 of the document, after the opening quote and `at`
        // copies of 'a'.
        return "\"" + std::string(at, 'a') + middle + std::string(length - at, 'b') + "\"";
      };
      auto control = parse_json_document(document("\x01"));
      ASSERT_FALSE(control);
      EXPECT_TRUE(control.error().starts_with("control character")) << control.error();
      auto invalid = parse_json_document(document("\xff"));
      ASSERT_FALSE(invalid);
      EXPECT_TRUE(invalid.error().starts_with("invalid unicode code point")) << invalid.error();
      // A valid two-byte sequence must still parse, so only the bad bytes are rejected and not
      // every byte above 0x7f.
      EXPECT_TRUE(parse_json_document(document("\xc3\xa9")));
    }
  }
}

}  // namespace
}  // namespace vorn
