// How failure messages name the values they met.
#include "protocol/json_reader.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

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
    ASSERT_FALSE(value) << json;
    EXPECT_EQ(value.error(), message) << json;
  }
}

}  // namespace
}  // namespace vorn
