// The Linux pasteboards: a file-backed store of named pasteboards, private to the user.
//
// The store is the directory "vorn-pasteboards-<uid>" in the user's runtime directory
// (XDG_RUNTIME_DIR, when it is set to an absolute path), else in the standardized user temporary
// directory. It counts only while it is private: a directory (not a symbolic link) owned by the
// real user with permission bits exactly 0700; otherwise there is no pasteboard and no declared
// type. The store's own writer creates it so.
//
// Each pasteboard is one file, "<name>.pasteboard", where <name> is the pasteboard's name with
// every byte other than an ASCII letter, digit, "-" or "_" written as "%XX" (upper-case hex);
// beside it, "<name>.count" keeps the highest change count the pasteboard has had, so that the
// count outlives the pasteboard's file whatever becomes of it ("<name>.removed", which older
// writers kept for a removed pasteboard only, counts as well). The declared types live in
// "declared-types". The files' layout is in pasteboard_format.h. Writers take an exclusive flock on
// ".lock" in the store, update the count record first and then write each new file under a
// temporary name and rename it over the old one, so a reader sees one version or the next and
// never half an update.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pasteboard.h"
#include "pasteboard_format.h"
#include "type_registry.h"

namespace paste::platform {

// The user's store: "vorn-pasteboards-<uid>" in the runtime directory or the temporary directory.
std::string userPasteboardStoreDirectory();

// Whether `directory` is a directory owned by the real user with permission bits 0700.
bool isPrivateDirectory(const std::string& directory);

// The file name of the pasteboard called `name`; nothing when it, or the name of its temporary
// file, would exceed a file name's limit.
std::optional<std::string> pasteboardFileName(std::string_view name);

// Reads pasteboards from a store directory.
class PasteboardStore : public PasteboardServer {
 public:
  explicit PasteboardStore(std::string directory) : directory_(std::move(directory)) {}
  const std::string& directory() const { return directory_; }

  // None when the store is not private, the name has no file name, or no such pasteboard exists.
  std::unique_ptr<Pasteboard> pasteboardWithName(std::string_view name) override;

 private:
  std::string directory_;
};

// The system's types plus the types declared in a store, reread whenever the declarations change.
class StoreTypeRegistry : public TypeRegistry {
 public:
  explicit StoreTypeRegistry(std::string directory) : directory_(std::move(directory)) {}

  bool isKnownType(std::string_view identifier) const override;
  bool conformsTo(std::string_view identifier, std::string_view parent) const override;
  // The table of the declarations as they are now, which later declarations leave unchanged.
  std::shared_ptr<const TypeRegistry> current() const override;

 private:
  // The table, reread first when the declarations changed; called with mutex_ held.
  std::shared_ptr<const TypeTable> refreshed() const;

  std::string directory_;
  mutable std::mutex mutex_;
  mutable std::shared_ptr<const TypeTable> table_;
  mutable std::optional<struct stat> loadedFrom_;
};

// The store's writer. Each call creates the store directory (mode 0700) when it is missing and
// refuses a store that is not private. Errors come back as false with a message in *error.

// Replaces the content of pasteboard `name` with `items` (types must differ from each other). A
// change count names one content, so it only goes up: the new count is `changeCount`, which must
// be higher than every count the pasteboard has had (before a removal too), or else one more than
// the highest (1 for a pasteboard that never was); the count written goes to *newCount when it is
// not null. When the highest count cannot be known (its record cannot be read, or there is none and
// the pasteboard's file cannot be read), nothing is written.
bool writePasteboard(const std::string& directory, std::string_view name,
                     const std::vector<PasteboardItem>& items,
                     std::optional<std::int64_t> changeCount, std::int64_t* newCount,
                     std::string* error);

// Removes pasteboard `name`; its count record stays. A pasteboard that does not exist is no error.
bool removePasteboard(const std::string& directory, std::string_view name, std::string* error);

// Adds declarations to the store's declared types; a type declared again gets the new parents.
bool declareTypes(const std::string& directory, const std::vector<TypeDeclaration>& declarations,
                  std::string* error);

}  // namespace paste::platform
