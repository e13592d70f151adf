// The syntax rule of branch group ids.
//
// A group id names the host's branch-session file `.branch-session-<groupId>.json`, so only a
// narrow set of characters may pass: 1 to 64 characters (Unicode scalar values, not bytes), each
// `-` or alphanumeric in the Unicode sense, that is with the property Alphabetic or of general
// category Nd, Nl or No. Among ASCII characters that leaves `A`-`Z`, `a`-`z`, `0`-`9` and `-`.
#pragma once

#include <string_view>

namespace vorn {

// Whether `group_id` (UTF-8 text) meets the rule; text that is not valid UTF-8 never does.
bool is_valid_group_id(std::string_view group_id);

}  // namespace vorn
