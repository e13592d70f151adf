// The JSON reader and writer, with the platform reader's acceptance.
//
// readJson takes a document as the platform's reader does without options: UTF-8, UTF-16 or UTF-32
// in either byte order, told apart by a byte order mark (skipped) or by the zero bytes among the
// first four; the top level an object or an array; at most 512 levels of nesting; no
// comments, trailing commas, invalid UTF-8, unpaired surrogate escapes or numbers out of the range
// of a double. Of repeated keys the last one counts. It answers nothing for anything else.
//
// Where the decision asks for a number, the platform's numbers include the literals true and false
// (as 1 and 0), and an integer value drops the fraction of a number.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace paste::platform {

std::optional<boost::json::value> readJson(std::string_view data);

// Whether `value` is a number for the platform: an integer, a double, true or false.
bool isJsonNumber(const boost::json::value& value);

// The integer value of a number: the fraction dropped, true 1, false 0. Nothing when `value` is
// not a number or its integer value does not fit a signed 64-bit integer.
std::optional<std::int64_t> jsonIntegerValue(const boost::json::value& value);

// The document without white space.
std::string writeJson(const boost::json::value& value);

}  // namespace paste::platform
