// Descriptions of JSON values for failure messages ("invalid type: <found>, expected ...").
#include "protocol/json_value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vorn {
namespace {

// Shortest round-trip digits of a finite double, with the value's decimal exponent:
// value = 0.d1d2d3... * 10^point, returned as ("d1d2d3...", point).
std::pair<std::string, int> shortest_digits(double magnitude) {
  char buffer[64];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  return {digits, exponent + 1};
}

}  // namespace

// Floats are shown the way the shortest round-trip printers of the Rust ecosystem show them:
// plain decimals with ".0" for integral values up to 16 digits, scientific notation
// ("1.8446744073709552e19", "1e-7") outside that range.
std::string describe_float(double value) {
  std::string text;
  if (std::signbit(value)) text.push_back('-');
  double magnitude = std::fabs(value);
  if (magnitude == 0) {
    text += "0.0";
  } else if (!std::isfinite(magnitude)) {
    text += std::isnan(magnitude) ? "NaN" : "inf";
  } else {
    auto [digits, point] = shortest_digits(magnitude);
    int length = static_cast<int>(digits.size());
    if (point >= length && point <= 16) {
      text += digits + std::string(static_cast<std::size_t>(point - length), '0') + ".0";
    } else if (point > 0 && point <= 16) {
      text += digits.substr(0, static_cast<std::size_t>(point)) + "." +
              digits.substr(static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
      text += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else {
      text += digits.substr(0, 1);
      if (length > 1) text += "." + digits.substr(1);
      text += "e" + std::to_string(point - 1);
    }
  }
  return "floating point `" + text + "`";
}

// Strings are quoted and escaped like a debug print: quotes, backslashes and control characters
// are escaped, everything else is shown as it is.
std::string describe_string(std::string_view value) {
  std::string text = "string \"";
  for (unsigned char c : value) {
    switch (c) {
      case '"':
        text += "\\\"";
        break;
      case '\\':
        text += "\\\\";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\r':
        text += "\\r";
        break;
      case '\t':
        text += "\\t";
        break;
      case '\0':
        text += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", c);
          text += escaped;
        } else {
          text.push_back(static_cast<char>(c));
        }
    }
  }
  return text + "\"";
}

std::string JsonValue::describe() const {
  struct Describer {
    std::string operator()(std::monostate) const { return "null"; }
    std::string operator()(bool b) const { return b ? "boolean `true`" : "boolean `false`"; }
    std::string operator()(std::uint64_t n) const { return "integer `" + std::to_string(n) + "`"; }
    std::string operator()(std::int64_t n) const { return "integer `" + std::to_string(n) + "`"; }
    std::string operator()(double d) const { return describe_float(d); }
    std::string operator()(const std::string& s) const { return describe_string(s); }
    std::string operator()(const JsonArray&) const { return "sequence"; }
    std::string operator()(const JsonObject&) const { return "map"; }
  };
  return std::visit(Describer{}, data_);
}

}  // namespace vorn
