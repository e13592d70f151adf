// Boost.JSON wrapped so that it accepts what the platform's reader accepts and no more: the
// request reaches the decision through here in both modes.
#include "json_reader.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cmath>
#include <string>
#include <utility>

#include "unicode.h"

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

// How a JSON text is encoded: UTF-8 (code units of 1 byte), UTF-16 (2) or UTF-32 (4).
struct JsonEncoding {
  int width;
  ByteOrder order;
};

// The encoding of a JSON text from its first bytes: a byte order mark names it; without one, the
// first character is ASCII, so the zero bytes among the first four tell its width and order.
// A UTF-16 or UTF-32 byte order mark is dropped here; a UTF-8 one is dropped later.
JsonEncoding detectEncoding(std::string_view& data) {
  constexpr auto kLittle = ByteOrder::kLittleEndian, kBig = ByteOrder::kBigEndian;
  using namespace std::string_view_literals;
  // The UTF-32 little-endian mark begins with the UTF-16 one; a JSON text never begins with U+0000.
  const std::pair<std::string_view, JsonEncoding> kMarks[] = {
      {"\0\0\xFE\xFF"sv, {4, kBig}},
      {"\xFF\xFE\0\0"sv, {4, kLittle}},
      {"\xFE\xFF"sv, {2, kBig}},
      {"\xFF\xFE"sv, {2, kLittle}},
  };
  for (const auto& [mark, encoding] : kMarks) {
    if (data.starts_with(mark)) {
      data.remove_prefix(mark.size());
      return encoding;
    }
  }
  auto zero = [&](std::size_t i) { return i < data.size() && data[i] == '\0'; };
  if (data.size() >= 4 && zero(0) && zero(1) && zero(2)) return {4, kBig};
  if (data.size() >= 4 && zero(1) && zero(2) && zero(3)) return {4, kLittle};
  if (data.size() >= 2 && zero(0)) return {2, kBig};
  if (data.size() >= 2 && zero(1)) return {2, kLittle};
  return {1, kLittle};
}

// UTF-16 as UTF-8; nothing for an odd number of bytes or an unpaired surrogate.
std::optional<std::string> utf16ToUtf8(std::string_view data, ByteOrder order) {
  if (data.size() % 2 != 0) return std::nullopt;
  std::string out(data.size() / 2 * 3, '\0');
  Utf16ToUtf8 converter(order, out.data(), out.size());
  if (!converter.feed(data) || !converter.finish() || converter.unpairedSurrogate()) {
    return std::nullopt;
  }
  out.resize(converter.size());
  return out;
}

// UTF-32 as UTF-8; nothing for a partial code unit, a surrogate or a value above U+10FFFF.
std::optional<std::string> utf32ToUtf8(std::string_view data, ByteOrder order) {
  if (data.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(data.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  for (std::size_t i = 0; i < data.size(); i += 4) {
    const unsigned char* b = bytes + i;
    char32_t c = order == ByteOrder::kLittleEndian
                     ? b[0] | b[1] << 8 | b[2] << 16 | static_cast<char32_t>(b[3]) << 24
                     : static_cast<char32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    char encoded[kMaximumUtf8Length];
    out.append(encoded, encodeUtf8(c, encoded));
  }
  return out;
}

}  // namespace

std::optional<boost::json::value> readJson(std::string_view data) {
  JsonEncoding encoding = detectEncoding(data);
  std::optional<std::string> converted;
  if (encoding.width != 1) {
    converted =
        encoding.width == 2 ? utf16ToUtf8(data, encoding.order) : utf32ToUtf8(data, encoding.order);
    if (!converted) return std::nullopt;
    data = *converted;
  }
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
