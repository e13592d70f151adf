// The grammar of session patch names.
#include "server/session_files/session_names.h"

#include "common/uuid.h"

namespace vorn {
namespace {

constexpr std::string_view kTempPrefix = ".diff-session-";
constexpr std::string_view kTempSuffix = ".patch.tmp";
constexpr std::string_view kFinalPrefix = "diff-session-";
constexpr std::string_view kFinalSuffix = ".patch";

// The text between `prefix` and `suffix` when `name` has both around a session id.
std::optional<std::string_view> id_between(std::string_view name, std::string_view prefix,
                                           std::string_view suffix) {
  if (name.size() < prefix.size() + suffix.size()) return std::nullopt;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
  std::string_view id = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (!is_session_id_text(id)) return std::nullopt;
  return id;
}

}  // namespace

bool is_session_id_text(std::string_view text) { return is_uuid_text(text); }

std::string final_patch_name(std::string_view id) {
  std::string name(kFinalPrefix);
  name.append(id).append(kFinalSuffix);
  return name;
}

std::string temp_patch_name(std::string_view id) {
  std::string name(kTempPrefix);
  name.append(id).append(kTempSuffix);
  return name;
}

std::optional<std::string_view> session_id_from_patch_name(std::string_view name) {
  if (auto id = id_between(name, kTempPrefix, kTempSuffix)) return id;
  return id_between(name, kFinalPrefix, kFinalSuffix);
}

bool is_session_patch_name(std::string_view name) {
  return session_id_from_patch_name(name).has_value();
}

}  // namespace vorn
