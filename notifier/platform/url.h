// Reading the scheme of a link.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace notifier {

// The scheme of `text` exactly as it is written there (no case folding), when `text` parses as an
// absolute URL; nothing when it does not parse or has no scheme.
std::optional<std::string> urlScheme(std::string_view text);

}  // namespace notifier
