// A parsed JSON value that keeps object entries in document order, duplicates included.
//
// Records are not read straight from text: the reader first builds a `JsonValue`, and the record
// tables of record_reader.h then read typed fields out of it. Integers keep the form in which
// serde-style readers classify them: non-negative ones that fit in 64 bits are unsigned, negative
// ones that fit are signed, everything else (fractions, exponents, -0, huge integers) is floating
// point.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vorn {

class JsonValue;
using JsonArray = std::vector<JsonValue>;
using JsonMember = std::pair<std::string, JsonValue>;
using JsonObject = std::vector<JsonMember>;

class JsonValue {
 public:
  JsonValue() = default;
  explicit JsonValue(bool value) : data_(value) {}
  explicit JsonValue(std::uint64_t value) : data_(value) {}
  explicit JsonValue(std::int64_t value) : data_(value) {}
  explicit JsonValue(double value) : data_(value) {}
  explicit JsonValue(std::string value) : data_(std::move(value)) {}
  explicit JsonValue(JsonArray value) : data_(std::move(value)) {}
  explicit JsonValue(JsonObject value) : data_(std::move(value)) {}

  bool is_null() const { return std::holds_alternative<std::monostate>(data_); }
  const bool* as_bool() const { return std::get_if<bool>(&data_); }
  const std::uint64_t* as_unsigned() const { return std::get_if<std::uint64_t>(&data_); }
  const std::int64_t* as_signed() const { return std::get_if<std::int64_t>(&data_); }
  std::string* as_string() { return std::get_if<std::string>(&data_); }
  const std::string* as_string() const { return std::get_if<std::string>(&data_); }
  JsonArray* as_array() { return std::get_if<JsonArray>(&data_); }
  const JsonArray* as_array() const { return std::get_if<JsonArray>(&data_); }
  JsonObject* as_object() { return std::get_if<JsonObject>(&data_); }
  const JsonObject* as_object() const { return std::get_if<JsonObject>(&data_); }

  // How a failure message names this value: "null", "boolean `true`", "integer `5`",
  // "floating point `1.5`", "string \"text\"", "sequence" or "map".
  std::string describe() const;

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, JsonArray,
               JsonObject>
      data_;
};

// The descriptions `JsonValue::describe` gives, for values the reader has not stored.
std::string describe_float(double value);
std::string describe_string(std::string_view value);

}  // namespace vorn
