// Reserving, promoting and dropping session patches and their temp-index entries.
//
// Each operation takes the index lock, reads the index, changes the list and writes exactly that
// list back, so lines that are no session patch names vanish at the first change.
#include "server/session_files/temp_patch.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "common/file_io.h"
#include "common/utf8_text.h"
#include "server/session_files/diff_root_names.h"
#include "server/session_files/temp_index.h"

namespace vorn {
namespace {

// The last component of `path` when it names a file as UTF-8 text.
std::optional<std::string_view> file_name_text(std::string_view path) {
  std::string_view name = file_name_of(path);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  if (!is_utf8_text(name)) return std::nullopt;
  return name;
}

bool has_session_id(std::string_view entry, std::string_view id) {
  auto entry_id = session_id_from_patch_name(entry);
  return entry_id && *entry_id == id;
}

}  // namespace

Result<UniqueFd> reserve_temp_patch(const DiffRoot& root, const std::string& temp_patch_path) {
  auto name = file_name_text(temp_patch_path);
  if (!name) return failure("invalid temp name");
  auto id = session_id_from_patch_name(*name);
  if (!id) return failure("invalid temp name");

  Status written;
  Result<UniqueFd> created;
  {
    auto lock = lock_temp_index(root);
    if (!lock) return tl::unexpected(lock.error());
    std::vector<std::string> entries = read_temp_index(root);
    if (entries.size() >= kTempIndexCapacity) return failure("session id already reserved");
    bool reserved = std::any_of(entries.begin(), entries.end(), [&](const std::string& entry) {
      return has_session_id(entry, *id);
    });
    if (reserved) return failure("session id already reserved");
    // An existing file is someone else's: fail and leave it alone.
    const std::string temp_name(*name);
    created = root.create_new_file(temp_name);
    if (!created) return created;
    entries.emplace_back(temp_name);
    written = write_temp_index(root, entries);
  }
  if (written) return created;
  // Removed only now that the lock is released; no index entry names the file.
  root.remove(std::string(*name));
  return tl::unexpected(written.error());
}

Status promote_temp_patch(const DiffRoot& root, const std::string& temp_patch_path,
                          const std::string& final_patch_path, int held) {
  auto temp_name = file_name_text(temp_patch_path);
  if (!temp_name) return failure("invalid temp name");
  auto final_name = file_name_text(final_patch_path);
  if (!final_name) return failure("invalid final name");
  if (!is_session_patch_name(*temp_name) || !is_session_patch_name(*final_name)) {
    return failure("invalid owned patch name");
  }

  auto lock = lock_temp_index(root);
  if (!lock) return tl::unexpected(lock.error());
  std::vector<std::string> entries = read_temp_index(root);
  auto entry = std::find(entries.begin(), entries.end(), *temp_name);
  if (entry == entries.end()) return failure("temp ownership missing");
  const std::string final_text(*final_name);
  if (auto renamed = root.rename(*entry, final_text); !renamed) return renamed;
  // The rename moves whatever is at the temporary name by now; only the file written is ours.
  if (auto published = root.check_published(final_text, held); !published) return published;
  *entry = final_text;
  return write_temp_index(root, entries);
}

Status register_session_patch(const DiffRoot& root, std::string_view id, std::string_view name) {
  std::size_t failed = 0;
  auto registered = register_session_patches(
      root, {SessionRegistration{std::string(id), std::string(name)}}, &failed);
  if (!registered) return registered;
  if (failed > 0) return failure("temp index full");
  return {};
}

Status register_session_patches(const DiffRoot& root,
                                const std::vector<SessionRegistration>& registrations,
                                std::size_t* failed) {
  auto lock = lock_temp_index(root);
  if (!lock) return tl::unexpected(lock.error());
  // Each entry with the session id it names, worked out once for all registrations.
  std::vector<std::pair<std::string, std::string>> entries;
  for (std::string& entry : read_temp_index(root)) {
    std::string id(session_id_from_patch_name(entry).value_or(""));
    entries.emplace_back(std::move(entry), std::move(id));
  }
  std::size_t skipped = 0;
  bool changed = false;
  for (const SessionRegistration& registration : registrations) {
    auto of_session = [&](const auto& entry) { return entry.second == registration.id; };
    auto listed = std::find_if(entries.begin(), entries.end(), of_session);
    if (listed == entries.end()) {
      if (entries.size() >= kTempIndexCapacity) {
        ++skipped;
        continue;
      }
      entries.emplace_back(registration.name, registration.id);
      changed = true;
      continue;
    }
    // A listed session keeps its place, so that the sweep's batches go on walking through the
    // index. A temporary name never replaces a final one: the session was promoted since its
    // temporary patch was seen.
    bool replaces = !is_temp_patch_name(registration.name) || is_temp_patch_name(listed->first);
    if (replaces && listed->first != registration.name) {
      listed->first = registration.name;
      changed = true;
    }
    auto repeated = std::remove_if(std::next(listed), entries.end(), of_session);
    changed = changed || repeated != entries.end();
    entries.erase(repeated, entries.end());
  }
  if (failed) *failed = skipped;
  if (!changed) return {};
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (auto& entry : entries) names.push_back(std::move(entry.first));
  return write_temp_index(root, names);
}

Status unregister_temp_patch(const DiffRoot& root, const std::string& patch_path) {
  auto name = file_name_text(patch_path);
  if (!name) return failure("invalid temp name");

  auto lock = lock_temp_index(root);
  if (!lock) return tl::unexpected(lock.error());
  std::vector<std::string> entries = read_temp_index(root);
  std::erase(entries, *name);
  return write_temp_index(root, entries);
}

void remove_temp_patch(const DiffRoot& root, const std::string& patch_path) {
  if (!root.remove(std::string(file_name_of(patch_path)))) return;  // the entry stays
  (void)unregister_temp_patch(root, patch_path);
}

}  // namespace vorn
