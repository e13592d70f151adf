// Validation of UUID text, as the platform's UUID parser accepts it.
#pragma once

#include <string_view>

namespace paste::platform {

// Whether `text` is a UUID in its 36-character form: hexadecimal digits of either case in groups
// of 8, 4, 4, 4 and 12 separated by hyphens, and nothing else.
bool isUuidText(std::string_view text);

}  // namespace paste::platform
