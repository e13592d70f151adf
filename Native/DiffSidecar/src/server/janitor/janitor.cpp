// The startup janitor: every sidecar process clears what earlier processes left behind (killed,
// timed out or failed half-way) before it reads its request. It first lists again every session
// that still has an owner file and a patch but has dropped out of the temp index, then judges a
// bounded batch from the front of the index and moves what it keeps to the end, so that
// successive processes walk through the whole index.
#include "server/janitor/janitor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/directory.h"
#include "server/janitor/retain_temp_index_entry.h"
#include "server/session_files/diff_root_names.h"
#include "server/session_files/rewrite_leftovers.h"
#include "server/session_files/temp_index.h"
#include "server/session_files/temp_patch.h"

namespace vorn {
namespace {

// Removes an owner file whose session has no patch once it is old enough; a file whose age
// cannot be told stays.
void remove_orphan_owner_file(const JanitorContext& context, int owners_fd, const char* name) {
  struct stat status {};
  if (::fstatat(owners_fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return;
  std::optional<std::chrono::nanoseconds> age = file_age(modification_time(status), context.now());
  if (!age || *age < context.temp_max_age) return;
  ::unlinkat(owners_fd, name, 0);  // a failed removal is tried again by a later process
}

// The registration of a session whose owner file survived: its final patch, else its temporary
// one. An owner file without either is an orphan.
std::optional<SessionRegistration> registration_for_owner(const JanitorContext& context,
                                                          int owners_fd, const char* name,
                                                          std::string_view id) {
  for (std::string patch : {final_patch_name(id), temp_patch_name(id)}) {
    if (context.root->status(patch)) return SessionRegistration{std::string(id), std::move(patch)};
  }
  remove_orphan_owner_file(context, owners_fd, name);
  return std::nullopt;
}

}  // namespace

void reregister_owned_sessions(const JanitorContext& context, std::size_t scan_limit) {
  // Listed through the owner directory's own handle, which no link leads to.
  Result<UniqueFd> owners = context.root->open_owners_dir();
  if (!owners) return;
  DirectoryHandle dir = open_directory(owners->get(), ".");
  if (!dir) return;
  std::vector<SessionRegistration> registrations;
  for (std::size_t read = 0; read < scan_limit;) {
    const dirent* entry = ::readdir(dir.get());
    if (!entry) break;  // the end of the listing, or an error that ends it
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    ++read;
    if (std::optional<std::string_view> id = session_id_from_owner_file_name(name)) {
      if (auto registration = registration_for_owner(context, owners->get(), entry->d_name, *id)) {
        registrations.push_back(std::move(*registration));
      }
    }
  }
  // Failed registrations are dropped like every other failure of this step.
  if (!registrations.empty()) (void)register_session_patches(*context.root, registrations);
}

Status sweep_temp_index(const JanitorContext& context, std::size_t scan_limit) {
  Result<UniqueFd> lock = lock_temp_index(*context.root);
  if (!lock) return failure(lock.error());
  remove_rewrite_leftovers(*context.root);

  std::vector<std::string> entries = read_temp_index(*context.root);
  const std::size_t batch_size = std::min({kJanitorBatchSize, scan_limit, entries.size()});
  std::vector<std::string> swept(entries.begin() + static_cast<std::ptrdiff_t>(batch_size),
                                 entries.end());
  for (std::size_t i = 0; i < batch_size; ++i) {
    if (retain_temp_index_entry(context, entries[i])) swept.push_back(std::move(entries[i]));
  }
  // Also when nothing changed: the rewrite drops lines that are no session patch names.
  return write_temp_index(*context.root, swept);
}

Status sweep_stale_sessions(const JanitorContext& context, std::size_t scan_limit) {
  reregister_owned_sessions(context, scan_limit);
  return sweep_temp_index(context, scan_limit);
}

Status sweep_stale_sessions(std::shared_ptr<const DiffRoot> root, std::chrono::seconds temp_max_age,
                            std::chrono::seconds final_max_age, std::size_t scan_limit) {
  return sweep_stale_sessions(JanitorContext{std::move(root), temp_max_age, final_max_age},
                              scan_limit);
}

}  // namespace vorn
