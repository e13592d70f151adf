// Every file name of the diff root, and the parsers that take a name apart again.
//
//   diff-session-<id>.patch               a finished session patch
//   .diff-session-<id>.patch.tmp          a session patch being generated
//   .diff-session-temp-index              the temp index
//   .diff-session-temp-index.lock         its lock file
//   .diff-session-temp-index-<uuid>.tmp   one rewrite of the temp index
//   .diff-session-owners/                 the owner directory
//     diff-session-<id>.owner.json        the owner file of a session
//   .manifest-<token>.json                a token's manifest, written by the host
//   .manifest-<token>.lock                its lock file
//   .manifest-<token>-<uuid>.tmp          one rewrite of the manifest
//   .branch-session-<groupId>.json        a branch-session file, written by the host
//   .session-lease-<token>.lock           a token's lease, held by the host
//
// A session id is any text that parses as a UUID in one of the standard forms (32 hexadecimal
// digits, 8-4-4-4-12, that form in braces, or "urn:uuid:" and that form), hexadecimal digits in
// either case, and is kept exactly as written. Ids are compared as texts, byte for byte, so the
// upper- and lower-case spellings of one UUID are two different sessions. Prefixes and suffixes
// are compared byte for byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn {

inline constexpr std::string_view kTempIndexName = ".diff-session-temp-index";
inline constexpr std::string_view kTempIndexLockName = ".diff-session-temp-index.lock";
inline constexpr std::string_view kOwnersDirName = ".diff-session-owners";

// Whether `text` may serve as a session id.
bool is_session_id_text(std::string_view text);

// "diff-session-<id>.patch" and ".diff-session-<id>.patch.tmp".
std::string final_patch_name(std::string_view id);
std::string temp_patch_name(std::string_view id);

// The id text inside a session patch name of either form, or nothing when `name` is not one.
// The view points into `name`.
std::optional<std::string_view> session_id_from_patch_name(std::string_view name);

bool is_session_patch_name(std::string_view name);

// Whether `name` is a session patch name of the temporary form.
bool is_temp_patch_name(std::string_view name);

// ".diff-session-temp-index-<uuid>.tmp", and whether a name is one (a hyphenated UUID).
std::string temp_index_temporary_name(std::string_view uuid);
bool is_temp_index_temporary_name(std::string_view name);

// "diff-session-<id>.owner.json", a name inside the owner directory.
std::string owner_file_name(std::string_view id);

// The id of an owner file name, exactly as written, or nothing when the name is none.
std::optional<std::string_view> session_id_from_owner_file_name(std::string_view name);

// ".manifest-<token>.json", ".manifest-<token>.lock" and ".manifest-<token>-<uuid>.tmp".
std::string manifest_file_name(std::string_view token);
std::string manifest_lock_name(std::string_view token);
std::string manifest_temporary_name(std::string_view token, std::string_view uuid);

// The token of a manifest file name whose token passes the capability-token rule, or nothing.
std::optional<std::string_view> token_from_manifest_file_name(std::string_view name);

// The token of a manifest rewrite's temporary ".manifest-<token>-<uuid>.tmp" (a hyphenated UUID)
// whose token passes the capability-token rule, or nothing.
std::optional<std::string_view> token_from_manifest_temporary_name(std::string_view name);

// Whether `name` is a branch-session file's: the ".branch-session-" prefix and the ".json" suffix.
// This is the test that picks branch-session files in a listing.
bool is_branch_session_entry_name(std::string_view name);

// ".branch-session-<groupId>.json".
std::string branch_session_file_name(std::string_view group_id);

// ".session-lease-<token>.lock".
std::string session_lease_name(std::string_view token);

}  // namespace vorn
