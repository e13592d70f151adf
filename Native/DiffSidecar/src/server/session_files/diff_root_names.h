// Names of session patch files, and how a session id is read back out of one.
//
// A session patch is named in one of two forms, tested in this order:
//
//   .diff-session-<id>.patch.tmp   temporary patch, while Git writes it
//   diff-session-<id>.patch        finished patch
//
// where <id> is a session id text: a UUID in any of its standard text forms (see `is_uuid_text`),
// kept exactly as written. Ids are compared as texts, byte for byte, so the upper- and lower-case
// spellings of one UUID are two different sessions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// Whether `text` may serve as a session id.
bool is_session_id_text(std::string_view text);

// "diff-session-<id>.patch" and ".diff-session-<id>.patch.tmp".
std::string final_patch_name(std::string_view id);
std::string temp_patch_name(std::string_view id);

// The id text inside a session patch name of either form, or nothing when `name` is not one.
// The view points into `name`.
std::optional<std::string_view> session_id_from_patch_name(std::string_view name);

bool is_session_patch_name(std::string_view name);

}  // namespace vorn
