// The one result type of the sidecar: a value, or a failure carrying a plain message.
//
// Library code returns `Result<T>` (or `Status` when there is no value) and never exits or
// throws; the request exchange and `main` decide what a failure becomes. Build a failure with
// `failure("message")`, test with `if (!r)`, read the message with `r.error()`.
#pragma once

#include <string>
#include <tl/expected.hpp>
#include <utility>

namespace vorn {

template <typename T>
using Result = tl::expected<T, std::string>;

using Status = Result<void>;

inline tl::unexpected<std::string> failure(std::string message) {
  return tl::unexpected<std::string>(std::move(message));
}

}  // namespace vorn
