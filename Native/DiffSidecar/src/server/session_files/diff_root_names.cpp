// The name grammar of the diff root's files.
#include "server/session_files/diff_root_names.h"

#include "common/directory.h"
#include "common/uuid.h"
#include "manifest/capability_token.h"

namespace vorn {
namespace {

// The temporary patch form is the final one with a leading dot and ".tmp" added. So
// ".diff-session-X.patch.tmp" can never match the final prefix, whose first character is 'd'.
constexpr std::string_view kTempPrefix = ".diff-session-";
constexpr std::string_view kTempSuffix = ".patch.tmp";
constexpr std::string_view kFinalPrefix = "diff-session-";
constexpr std::string_view kFinalSuffix = ".patch";
constexpr std::string_view kOwnerPrefix = "diff-session-";
constexpr std::string_view kOwnerSuffix = ".owner.json";
// A temp-index rewrite also starts with kTempPrefix, but it ends in "<uuid>.tmp" rather than
// ".patch.tmp", so it never parses as a temporary session patch.
constexpr std::string_view kTempIndexTemporaryPrefix = ".diff-session-temp-index-";
constexpr std::string_view kTemporarySuffix = ".tmp";
// A manifest rewrite's temporary ends in ".tmp", not ".json", so it never parses as a manifest
// file name; the lock name reuses this prefix with ".lock".
constexpr std::string_view kManifestPrefix = ".manifest-";
constexpr std::string_view kManifestSuffix = ".json";
constexpr std::string_view kBranchSessionPrefix = ".branch-session-";
constexpr std::string_view kBranchSessionSuffix = ".json";

// Reserving the summed size lets the three appends fill one allocation.
std::string concat(std::string_view a, std::string_view b, std::string_view c) {
  std::string text;
  text.reserve(a.size() + b.size() + c.size());
  text.append(a).append(b).append(c);
  return text;
}

// The text between `prefix` and `suffix` when it is a session id.
std::optional<std::string_view> id_between(std::string_view name, std::string_view prefix,
                                           std::string_view suffix) {
  // The right prefix and suffix are not enough: a middle that is no session id text yields
  // nothing, so ".diff-session-notes.patch.tmp" is no patch name.
  std::optional<std::string_view> id = text_between(name, prefix, suffix);
  if (!id || !is_session_id_text(*id)) return std::nullopt;
  return id;
}

}  // namespace

bool is_session_id_text(std::string_view text) { return is_uuid_text(text); }

std::string final_patch_name(std::string_view id) { return concat(kFinalPrefix, id, kFinalSuffix); }

std::string temp_patch_name(std::string_view id) { return concat(kTempPrefix, id, kTempSuffix); }

std::optional<std::string_view> session_id_from_patch_name(std::string_view name) {
  // At most one form can match, because of the leading dot, so the order of the two tries does not
  // change the result.
  if (auto id = id_between(name, kTempPrefix, kTempSuffix)) return id;
  return id_between(name, kFinalPrefix, kFinalSuffix);
}

bool is_session_patch_name(std::string_view name) {
  return session_id_from_patch_name(name).has_value();
}

bool is_temp_patch_name(std::string_view name) {
  return id_between(name, kTempPrefix, kTempSuffix).has_value();
}

std::string temp_index_temporary_name(std::string_view uuid) {
  return concat(kTempIndexTemporaryPrefix, uuid, kTemporarySuffix);
}

// Only the hyphenated form counts here, which is narrower than the forms a session id may take.
bool is_temp_index_temporary_name(std::string_view name) {
  std::optional<std::string_view> uuid =
      text_between(name, kTempIndexTemporaryPrefix, kTemporarySuffix);
  return uuid && is_hyphenated_uuid_text(*uuid);
}

std::string owner_file_name(std::string_view id) { return concat(kOwnerPrefix, id, kOwnerSuffix); }

std::optional<std::string_view> session_id_from_owner_file_name(std::string_view name) {
  // Ids are ASCII, so a name that is not valid UTF-8 can never yield one.
  return id_between(name, kOwnerPrefix, kOwnerSuffix);
}

std::string manifest_file_name(std::string_view token) {
  return concat(kManifestPrefix, token, kManifestSuffix);
}

std::string manifest_lock_name(std::string_view token) {
  return concat(kManifestPrefix, token, ".lock");
}

// The result is ".manifest-" + token + "-" + uuid + ".tmp"; the parser below takes this apart from
// the end.
std::string manifest_temporary_name(std::string_view token, std::string_view uuid) {
  return concat(kManifestPrefix, token, "-").append(uuid).append(kTemporarySuffix);
}

std::optional<std::string_view> token_from_manifest_file_name(std::string_view name) {
  // Tokens are ASCII, so a name that is not valid UTF-8 can never yield one.
  std::optional<std::string_view> token = text_between(name, kManifestPrefix, kManifestSuffix);
  if (!token || !is_valid_token(*token)) return std::nullopt;
  return token;
}

std::optional<std::string_view> token_from_manifest_temporary_name(std::string_view name) {
  std::optional<std::string_view> middle = text_between(name, kManifestPrefix, kTemporarySuffix);
  constexpr std::size_t kUuidSize = 36;
  // At or below 37 characters no token character is left. The check also keeps separator_and_uuid
  // non-empty for front().
  if (!middle || middle->size() <= kUuidSize + 1) return std::nullopt;
  // Example: the middle "abc-" plus a 36-character UUID is 40 long, so the token is the first 40 −
  // 37 = 3 characters, "abc". Because the split counts from the end, a hyphen inside the token
  // stays in the token.
  std::string_view token = middle->substr(0, middle->size() - kUuidSize - 1);
  std::string_view separator_and_uuid = middle->substr(token.size());
  if (separator_and_uuid.front() != '-' || !is_hyphenated_uuid_text(separator_and_uuid.substr(1))) {
    return std::nullopt;
  }
  if (!is_valid_token(token)) return std::nullopt;
  return token;
}

// Unlike the other parsers, the text between prefix and suffix is not checked at all.
bool is_branch_session_entry_name(std::string_view name) {
  return text_between(name, kBranchSessionPrefix, kBranchSessionSuffix).has_value();
}

std::string branch_session_file_name(std::string_view group_id) {
  return concat(kBranchSessionPrefix, group_id, kBranchSessionSuffix);
}

std::string session_lease_name(std::string_view token) {
  return concat(".session-lease-", token, ".lock");
}

}  // namespace vorn
