// Boost.JSON wrapped so that it accepts what the platform's reader accepts and no more: the
// request reaches the decision through here in both modes.
#include "json_reader.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cmath>

namespace paste::platform {
namespace {

constexpr unsigned kMaximumDepth = 512;

bool allNumbersFinite(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::double_:
      return std::isfinite(value.get_double());
    case boost::json::kind::array:
      for (const boost::json::value& element : value.get_array()) {
        if (!allNumbersFinite(element)) return false;
      }
      return true;
    case boost::json::kind::object:
      for (const auto& entry : value.get_object()) {
        if (!allNumbersFinite(entry.value())) return false;
      }
      return true;
    default:
      return true;
  }
}

}  // namespace

std::optional<boost::json::value> readJson(std::string_view data) {
  if (data.starts_with("\xEF\xBB\xBF")) data.remove_prefix(3);
  boost::json::parse_options options;
  options.max_depth = kMaximumDepth;
  boost::system::error_code error;
  boost::json::value value = boost::json::parse(data, error, {}, options);
  if (error) return std::nullopt;
  if (!value.is_object() && !value.is_array()) return std::nullopt;
  if (!allNumbersFinite(value)) return std::nullopt;
  return value;
}

bool isJsonNumber(const boost::json::value& value) { return value.is_number() || value.is_bool(); }

std::optional<std::int64_t> jsonIntegerValue(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::bool_:
      return value.get_bool() ? 1 : 0;
    case boost::json::kind::int64:
      return value.get_int64();
    case boost::json::kind::uint64:
      if (value.get_uint64() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<std::int64_t>(value.get_uint64());
    case boost::json::kind::double_: {
      double truncated = std::trunc(value.get_double());
      // 2^63 itself does not fit; everything below it down to -2^63 does.
      if (!(truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0)) {
        return std::nullopt;
      }
      return static_cast<std::int64_t>(truncated);
    }
    default:
      return std::nullopt;
  }
}

std::string writeJson(const boost::json::value& value) { return boost::json::serialize(value); }

}  // namespace paste::platform
