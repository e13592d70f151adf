// Writing, reading and removing owner files, and making their directory.
#include "server/session_files/owner_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/file_io.h"
#include "common/unique_fd.h"
#include "manifest/capability_token.h"
#include "platform/os_error.h"
#include "platform/stable_storage.h"
#include "protocol/json_writer.h"
#include "protocol/record_reader.h"
#include "server/session_files/diff_root_names.h"

namespace vorn {
namespace {

// The keys match those serialize_owner_file writes, so a written owner file reads back through
// this record.
constexpr FieldSpec<SessionOwner> kOwnerFields[] = {
    field<&SessionOwner::session_id>("sessionId"),
    field<&SessionOwner::capability_token>("capabilityToken"),
};
constexpr RecordSpec<SessionOwner> kOwnerRecord{"struct SessionOwner", kOwnerFields};

tl::unexpected<OwnerFileError> owner_failure(OwnerFileFailure kind, std::string message) {
  return tl::unexpected(OwnerFileError{kind, std::move(message)});
}

}  // namespace

std::string serialize_owner_file(const SessionOwner& owner) {
  JsonWriter w(JsonWriter::Style::kCompact);
  w.begin_object();
  w.key("sessionId");
  w.string(owner.session_id);
  w.key("capabilityToken");
  w.string(owner.capability_token);
  w.end_object();
  return std::move(w).take();
}

tl::expected<SessionOwner, OwnerFileError> parse_owner_file(std::string_view bytes,
                                                            std::string_view id) {
  auto owner = read_record_document(bytes, kOwnerRecord);
  if (!owner) return owner_failure(OwnerFileFailure::kParseError, owner.error());
  // A well-formed record still fails when it names another session id, for example when the file
  // sits under another id's name.
  if (owner->session_id != id || !is_valid_token(owner->capability_token)) {
    return owner_failure(OwnerFileFailure::kInvalidOwner, "invalid session owner");
  }
  return std::move(*owner);
}

Status ensure_owners_dir(const DiffRoot& root) { return root.ensure_owners_dir(); }

Status write_owner_file(const DiffRoot& root, const SessionOwner& owner) {
  std::string text = serialize_owner_file(owner);
  // The owner directory is opened anew on each call, through the root's handle and never through a
  // link.
  auto dir = root.open_owners_dir();
  if (!dir) return tl::unexpected(dir.error());
  const std::string name = owner_file_name(owner.session_id);
  auto fd = create_new_file(dir->get(), name);
  if (!fd) return tl::unexpected(fd.error());  // an existing file belongs to someone else
  Status written = write_all(fd->get(), text);
  // The flush runs only after the whole text is written; either failure leads to the removal
  // below.
  if (written) written = flush_to_stable_storage(fd->get());
  if (!written) ::unlinkat(dir->get(), name.c_str(), 0);  // a half-written one must not survive
  // The write or flush failure is returned even when the removal itself fails.
  return written;
}

tl::expected<SessionOwner, OwnerFileError> read_owner_file(const DiffRoot& root,
                                                           std::string_view id) {
  // Only a file that is not there at all is "not found"; anything else that cannot be read (a
  // link, a FIFO, a directory) is a read error.
  auto dir = root.open_owners_dir();
  if (!dir) {
    // status does not follow a link, so a link or any other entry at the directory's name is a
    // read error. Only an empty name means not found.
    auto kind = root.status(std::string(kOwnersDirName)) ? OwnerFileFailure::kReadError
                                                         : OwnerFileFailure::kNotFound;
    return owner_failure(kind, dir.error());
  }
  const std::string name = owner_file_name(id);
  auto bytes = read_whole_file(dir->get(), name, kOwnerFileLimit);
  if (!bytes) {
    struct stat status {};
    // errno is read right after fstatat. A dangling link exists and is therefore a read error, and
    // so is a file that stat can see but that could not be read, such as one over the limit.
    bool absent =
        ::fstatat(dir->get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    auto kind = absent ? OwnerFileFailure::kNotFound : OwnerFileFailure::kReadError;
    return owner_failure(kind, bytes.error());
  }
  return parse_owner_file(*bytes, id);
}

void remove_owner_file(const DiffRoot& root, std::string_view id) {
  auto dir = root.open_owners_dir();
  // With flags 0, unlinkat removes only a non-directory; a directory at the name stays, and every
  // failure is ignored.
  if (dir) ::unlinkat(dir->get(), owner_file_name(id).c_str(), 0);
}

void remove_owner_file_for_patch(const DiffRoot& root, std::string_view name) {
  // Both the temporary and the final patch form give the id, so either name removes the same owner
  // file.
  auto id = session_id_from_patch_name(name);
  if (id) remove_owner_file(root, *id);
}

}  // namespace vorn
