#include "platform/json_reader.h"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

namespace paste::platform {
namespace {

struct Row {
  std::string document;
  const char* value;  // nullptr: refused.
};

void expectReadAs(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.document));
    std::optional<boost::json::value> value = readJson(row.document);
    if (row.value == nullptr) {
      EXPECT_FALSE(value);
    } else {
      ASSERT_TRUE(value);
      EXPECT_EQ(boost::json::serialize(*value), row.value);
    }
  }
}

TEST(ReadJson, AcceptsWhatThePlatformReaderAccepts) {
  expectReadAs({
      {"{}", "{}"},
      {"[]", "[]"},
      {" \n{\"a\":1}\n ", "{\"a\":1}"},
      {"\xEF\xBB\xBF{\"a\":1}", "{\"a\":1}"},  // UTF-8 byte order mark.
      {"{\"a\":1,\"a\":2}", "{\"a\":2}"},      // The last of repeated keys counts.
      {"[\"\\u00e9\",\"\\ud83d\\ude00\"]", "[\"\xC3\xA9\",\"\xF0\x9F\x98\x80\"]"},
      // Fragments are refused at the top level.
      {"1", nullptr},
      {"\"text\"", nullptr},
      {"null", nullptr},
      {"true", nullptr},
      {"", nullptr},
      {"   ", nullptr},
      // Not JSON.
      {"{", nullptr},
      {"{}x", nullptr},
      {"{} {}", nullptr},
      {"[1,]", nullptr},
      {"{\"a\":1,}", nullptr},
      {"// comment\n{}", nullptr},
      {"{'a':1}", nullptr},
      {"[01]", nullptr},
      {"[NaN]", nullptr},
      {"[1e400]", nullptr},  // Out of the range of a double.
      {"[\"\xFF\"]", nullptr},
      {"[\"\\ud800\"]", nullptr},
      {std::string(600, '[') + std::string(600, ']'), nullptr},  // Nested too deeply.
  });
  EXPECT_TRUE(readJson(std::string(500, '[') + std::string(500, ']')));
}

// The encoding is told from the first bytes: a byte order mark, or else where the zero bytes of the
// first (ASCII) characters stand.
TEST(ReadJson, AcceptsUtf16AndUtf32InEitherByteOrder) {
  using namespace std::string_literals;
  expectReadAs({
      {"{\0}\0"s, "{}"},                                              // UTF-16LE.
      {"\0{\0}"s, "{}"},                                              // UTF-16BE.
      {"\xFF\xFE{\0}\0"s, "{}"},                                      // UTF-16LE with a mark.
      {"\xFE\xFF\0{\0}"s, "{}"},                                      // UTF-16BE with a mark.
      {"{\0\0\0}\0\0\0"s, "{}"},                                      // UTF-32LE.
      {"\0\0\0{\0\0\0}"s, "{}"},                                      // UTF-32BE.
      {"\xFF\xFE\0\0{\0\0\0}\0\0\0"s, "{}"},                          // UTF-32LE with a mark.
      {"\0\0\xFE\xFF\0\0\0{\0\0\0}"s, "{}"},                          // UTF-32BE with a mark.
      {" \0[\0\"\0\xE9\0\"\0]\0"s, "[\"\xC3\xA9\"]"},                 // Leading white space.
      {"[\0\"\0\x3D\xD8\x00\xDE\"\0]\0"s, "[\"\xF0\x9F\x98\x80\"]"},  // A surrogate pair.
      {"[\0\0\0\"\0\0\0\x00\xF6\x01\0\"\0\0\0]\0\0\0"s, "[\"\xF0\x9F\x98\x80\"]"},
      {"{\0}"s, nullptr},                                        // An odd number of UTF-16 bytes.
      {"[\0\"\0\x00\xD8\"\0]\0"s, nullptr},                      // An unpaired surrogate.
      {"[\0\0\0\"\0\0\0\x00\xD8\0\0\"\0\0\0]\0\0\0"s, nullptr},  // A UTF-32 surrogate.
      {"[\0\0\0\"\0\0\0\0\0\x11\0\"\0\0\0]\0\0\0"s, nullptr},    // Above U+10FFFF.
      {"{\0\0\0}\0\0"s, nullptr},                                // Cut short.
      {"1\0"s, nullptr},                                         // A fragment in UTF-16.
  });
}

TEST(JsonNumbers, BooleansAreNumbersAndFractionsAreDropped) {
  struct Row {
    const char* element;
    bool number;
    std::optional<std::int64_t> integer;
  };
  const Row kRows[] = {
      {"42", true, 42},
      {"-7", true, -7},
      {"42.9", true, 42},
      {"-42.9", true, -42},
      {"0.5", true, 0},
      {"1e3", true, 1000},
      {"true", true, 1},
      {"false", true, 0},
      {"9223372036854775807", true, INT64_MAX},
      {"9223372036854775808", true, std::nullopt},  // Does not fit.
      {"1e30", true, std::nullopt},
      {"-9223372036854775808", true, INT64_MIN},
      {"\"42\"", false, std::nullopt},
      {"null", false, std::nullopt},
      {"[42]", false, std::nullopt},
      {"{}", false, std::nullopt},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.element);
    std::optional<boost::json::value> array = readJson(std::string("[") + row.element + "]");
    ASSERT_TRUE(array);
    const boost::json::value& value = array->get_array().at(0);
    EXPECT_EQ(isJsonNumber(value), row.number);
    EXPECT_EQ(jsonIntegerValue(value), row.integer);
  }
}

TEST(WriteJson, HasNoWhiteSpace) {
  boost::json::object object;
  object["ownedTemporaryImageNames"] = boost::json::array();
  object["result"] = {{"terminal", {{"_0", {{"reject", boost::json::object()}}}}}};
  EXPECT_EQ(writeJson(object),
            R"({"ownedTemporaryImageNames":[],"result":{"terminal":{"_0":{"reject":{}}}}})");
}

}  // namespace
}  // namespace paste::platform
