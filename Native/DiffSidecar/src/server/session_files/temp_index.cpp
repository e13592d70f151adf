// Reading and atomically rewriting the temp index.
#include "server/session_files/temp_index.h"

#include <algorithm>

#include "common/lock_file.h"
#include "common/utf8_text.h"
#include "common/uuid.h"
#include "server/session_files/diff_root_names.h"

namespace vorn {

std::string format_temp_index(const std::vector<std::string>& entries) {
  std::size_t size = 0;
  for (const std::string& entry : entries) size += entry.size() + 1;
  std::string text;
  text.reserve(size);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) text.push_back('\n');
    text.append(entries[i]);
  }
  return text;
}

Result<UniqueFd> lock_temp_index(const DiffRoot& root) {
  auto lock = root.open_lock_file(std::string(kTempIndexLockName));
  if (!lock) return lock;
  if (auto locked = lock_exclusive(lock->get()); !locked) return tl::unexpected(locked.error());
  return lock;
}

std::vector<std::string> parse_temp_index(std::string_view bytes) {
  std::vector<std::string> entries;
  // Room for a full index of the shortest names (50 bytes and a line feed) from the start.
  entries.reserve(std::min(kTempIndexCapacity, bytes.size() / 51 + 1));
  while (!bytes.empty() && entries.size() < kTempIndexCapacity) {
    std::size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    if (end == std::string_view::npos) {
      // The last line has no line feed, so it keeps any carriage return and is then no name.
      bytes = {};
    } else {
      bytes.remove_prefix(end + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    if (is_session_patch_name(line)) entries.emplace_back(line);
  }
  return entries;
}

std::vector<std::string> read_temp_index(const DiffRoot& root) {
  auto bytes = root.read_file(std::string(kTempIndexName), kTempIndexFileLimit);
  if (!bytes || !is_utf8_text(*bytes)) return {};
  return parse_temp_index(*bytes);
}

Status write_temp_index(const DiffRoot& root, const std::vector<std::string>& entries) {
  Result<std::string> uuid = new_uuid_v4();
  if (!uuid) return tl::unexpected(uuid.error());
  return root.replace_file(std::string(kTempIndexName), temp_index_temporary_name(*uuid),
                           format_temp_index(entries));
}

}  // namespace vorn
