// Writing, reading and removing owner files, and making their directory.
#include "server/session_files/owner_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/file_io.h"
#include "common/os_error.h"
#include "common/unique_fd.h"
#include "manifest/capability_token.h"
#include "platform/stable_storage.h"
#include "protocol/json_writer.h"
#include "protocol/record_reader.h"
#include "server/session_files/session_names.h"

namespace vorn {
namespace {

constexpr std::string_view kOwnersDirName = ".diff-session-owners";

constexpr FieldSpec<SessionOwner> kOwnerFields[] = {
    {"sessionId", Presence::kRequired,
     [](JsonValue& v, SessionOwner& r) { return read_string(v, r.session_id); }},
    {"capabilityToken", Presence::kRequired,
     [](JsonValue& v, SessionOwner& r) { return read_string(v, r.capability_token); }},
};
constexpr RecordSpec<SessionOwner> kOwnerRecord{"struct SessionOwner", kOwnerFields};

std::string serialize_owner(const SessionOwner& owner) {
  JsonWriter w(JsonWriter::Style::kCompact);
  w.begin_object();
  w.key("sessionId");
  w.string(owner.session_id);
  w.key("capabilityToken");
  w.string(owner.capability_token);
  w.end_object();
  return std::move(w).take();
}

bool is_directory(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// `mkdir -p`: every missing directory of `path`, parents first. A component that exists as a
// directory (or a link to one) is fine; anything else there is a failure.
Status create_directories(const std::string& path) {
  std::size_t end = 0;
  while (end != std::string::npos) {
    end = path.find('/', end + 1);
    std::string prefix = path.substr(0, end);
    if (prefix.empty() || prefix.back() == '/') continue;  // a leading or doubled "/"
    if (::mkdir(prefix.c_str(), 0777) == 0) continue;
    int error = errno;
    if (error == EEXIST && is_directory(prefix)) continue;
    return failure(os_error_text(error));
  }
  return {};
}

tl::unexpected<OwnerFileError> owner_failure(OwnerFileFailure kind, std::string message) {
  return tl::unexpected(OwnerFileError{kind, std::move(message)});
}

}  // namespace

std::string owners_dir(std::string_view root) { return join_path(root, kOwnersDirName); }

std::string owner_file_path(std::string_view root, std::string_view id) {
  std::string name = "diff-session-";
  name.append(id).append(".owner.json");
  return join_path(owners_dir(root), name);
}

Status ensure_owners_dir(const std::string& root) {
  std::string dir = owners_dir(root);
  if (auto created = create_directories(dir); !created) return created;
  if (::chmod(dir.c_str(), 0700) != 0) return os_failure();
  return {};
}

Status write_owner_file(const std::string& root, const SessionOwner& owner) {
  std::string text = serialize_owner(owner);
  std::string path = owner_file_path(root, owner.session_id);
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) return os_failure();  // an existing file belongs to someone else: leave it
  Status written = write_all(fd.get(), text);
  if (written) written = flush_to_stable_storage(fd.get());
  if (!written) ::unlink(path.c_str());  // a half-written owner file must not survive
  return written;
}

tl::expected<SessionOwner, OwnerFileError> read_owner_file(const std::string& root,
                                                           std::string_view id) {
  std::string path = owner_file_path(root, id);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    int error = errno;
    auto kind = error == ENOENT ? OwnerFileFailure::kNotFound : OwnerFileFailure::kReadError;
    return owner_failure(kind, os_error_text(error));
  }
  std::string bytes;
  if (auto read = read_to_end(fd.get(), bytes); !read) {
    return owner_failure(OwnerFileFailure::kReadError, read.error());
  }

  auto owner = read_record_document(bytes, kOwnerRecord);
  if (!owner) return owner_failure(OwnerFileFailure::kParseError, owner.error());
  if (owner->session_id != id || !is_valid_token(owner->capability_token)) {
    return owner_failure(OwnerFileFailure::kInvalidOwner, "invalid session owner");
  }
  return std::move(*owner);
}

void remove_owner_file_for_patch(const std::string& root, std::string_view name) {
  auto id = session_id_from_patch_name(name);
  if (id) ::unlink(owner_file_path(root, *id).c_str());
}

}  // namespace vorn
