// Writing the one response line of an exchange.
//
// `serialize_response` gives the compact JSON of a `DiffResponse` without a line end: the keys
// `id`, `version` (always 1), `result` and `error` in that order, the absent one of the last two
// as null. `error_reply` builds the error form of a response.
#pragma once

#include <string>
#include <string_view>

#include "protocol/json_writer.h"
#include "protocol/wire_types.h"

namespace vorn {

std::string serialize_response(const DiffResponse& response);

DiffResponse error_reply(std::string id, std::string_view code, std::string_view message);

// The tag fields of the two unions: `"type":"<name>"` and `"kind":"<name>"`.
void serialize_type_field(JsonWriter& writer, std::string_view name);
void serialize_kind_field(JsonWriter& writer, std::string_view name);

void write_diff_source(JsonWriter& writer, const DiffSource& source);

}  // namespace vorn
