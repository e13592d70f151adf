// Reading the one request of an `rpc` exchange.
//
// `parse_request` takes the complete request bytes and gives the `DiffRequest`, or the reader's
// message ("missing field `id` at line 1 column 12") that the exchange answers as
// `invalidRequest`. The envelope is an object only; `id` and `version` are read as they are met,
// `method` and `params` are held as parsed values and read once the envelope is complete, so
// `params` may come before `method`. Failures come in this order: syntax and type failures in
// document order, a missing `id`, a missing `version`, the command's failures, trailing
// characters.
#pragma once

#include <string_view>

#include "platform/result.h"
#include "protocol/json_value.h"
#include "protocol/wire_types.h"

namespace vorn {

Result<DiffRequest> parse_request(std::string_view bytes);

// Reads a `DiffSource` from its object or array form (the value of `source`).
Status read_diff_source(JsonValue& value, DiffSource& out);

}  // namespace vorn
