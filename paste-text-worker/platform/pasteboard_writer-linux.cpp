// The writing side of the pasteboard store: every change runs under the store's lock, in a store
// that is private, after the temporaries of writers that died have been swept away.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <unordered_map>

#include "file_io.h"
#include "pasteboard_store.h"
#include "store_file.h"
#include "store_names.h"

namespace paste::platform {
namespace {

bool ensurePrivateStore(const std::string& directory, std::string* error) {
  if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    if (error) *error = osError("cannot create the pasteboard store " + directory);
    return false;
  }
  if (!isPrivateDirectory(directory)) {
    if (error) {
      *error = "the pasteboard store " + directory +
               " is not a directory of the user with permissions 0700";
    }
    return false;
  }
  return true;
}

// Makes sure the store is private, then waits for its lock, held in `lock` until it goes away.
bool lockPrivateStore(const std::string& directory, std::optional<StoreLock>& lock,
                      std::string* error) {
  if (!ensurePrivateStore(directory, error)) return false;
  lock.emplace(directory);
  if (!lock->held()) {
    if (error) *error = lock->problem();
    return false;
  }
  sweepStaleTemporaries(directory, *lock);
  return true;
}

// The count that the record at `path` holds: false when the record exists but cannot be read,
// else true with the count, or nothing when there is no record.
bool recordedCount(const std::string& path, std::optional<std::int64_t>* count) {
  FileContent content = readRegularFile(path, kMaximumHeaderSize);
  if (content.state == FileState::kMissing) return true;
  if (content.state == FileState::kOpen) *count = parseChangeCountRecord(content.bytes);
  return count->has_value();
}

// The highest change count that pasteboard `name` (of file `fileName`) has had, nothing for a
// pasteboard that never was; false, with the reason in *error, when it cannot be known.
bool highestChangeCount(const std::string& directory, const std::string& fileName,
                        std::string_view name, std::optional<std::int64_t>* highest,
                        std::string* error) {
  auto unknown = [&](const std::string& path) {
    if (error) {
      *error = "the highest change count of pasteboard " + std::string(name) +
               " cannot be known: " + path + " cannot be read";
    }
    return false;
  };
  auto raise = [&](std::optional<std::int64_t> count) {
    if (count && (!*highest || *count > **highest)) *highest = count;
  };
  highest->reset();
  // The records: kept since the pasteboard's first write, or by older writers after a removal.
  bool recorded = false;
  for (std::string_view suffix : {kCountRecordSuffix, kRemovedRecordSuffix}) {
    std::string path = directory + "/" + siblingFileName(fileName, suffix);
    std::optional<std::int64_t> count;
    if (!recordedCount(path, &count)) return unknown(path);
    recorded = recorded || (suffix == kCountRecordSuffix && count);
    raise(count);
  }
  // The pasteboard's own file, which a record covers when there is one.
  std::string path = directory + "/" + fileName;
  PasteboardFile file = openPasteboardFile(path);
  if (file.state == FileState::kOpen) {
    raise(file.header.changeCount);
  } else if (file.state == FileState::kUnreadable && !recorded) {
    return unknown(path);
  }
  return true;
}

// Records `highest` as the pasteboard's highest count, and forgets an older writer's record.
bool recordHighestCount(const std::string& directory, const std::string& fileName,
                        std::int64_t highest, std::string* error) {
  if (!writeFileAtomically(directory + "/" + siblingFileName(fileName, kCountRecordSuffix),
                           serializeChangeCountRecord(highest), error)) {
    return false;
  }
  unlink((directory + "/" + siblingFileName(fileName, kRemovedRecordSuffix)).c_str());
  return true;
}

}  // namespace

bool writePasteboard(const std::string& directory, std::string_view name,
                     const std::vector<PasteboardItem>& items,
                     std::optional<std::int64_t> changeCount, std::int64_t* newCount,
                     std::string* error) {
  std::optional<std::string> fileName = pasteboardFileName(name);
  if (!fileName) {
    if (error) *error = "the pasteboard name is too long";
    return false;
  }
  std::optional<StoreLock> lock;
  if (!lockPrivateStore(directory, lock, error)) return false;
  std::optional<std::int64_t> highest;
  if (!highestChangeCount(directory, *fileName, name, &highest, error)) return false;
  std::int64_t count = 1;
  if (changeCount) {
    if (highest && *changeCount <= *highest) {
      if (error) {
        *error = "the change count " + std::to_string(*changeCount) + " is not higher than " +
                 std::to_string(*highest) + ", the highest that pasteboard " + std::string(name) +
                 " has had";
      }
      return false;
    }
    count = *changeCount;
  } else if (highest) {
    if (*highest == INT64_MAX) {
      if (error)
        *error = "pasteboard " + std::string(name) + " has had the highest change count there is";
      return false;
    }
    count = *highest + 1;
  }
  std::string file;
  if (!serializePasteboard(name, count, items, &file, error)) return false;
  // The count is recorded before the file that carries it exists, so that it is never lost.
  if (!recordHighestCount(directory, *fileName, count, error) ||
      !writeFileAtomically(directory + "/" + *fileName, file, error)) {
    return false;
  }
  if (newCount) *newCount = count;
  return true;
}

bool removePasteboard(const std::string& directory, std::string_view name, std::string* error) {
  std::optional<std::string> fileName = pasteboardFileName(name);
  if (!fileName) return true;
  std::optional<StoreLock> lock;
  if (!lockPrivateStore(directory, lock, error)) return false;
  std::optional<std::int64_t> highest;
  if (!highestChangeCount(directory, *fileName, name, &highest, error)) return false;
  // The highest count outlives the pasteboard, so that a pasteboard of the same name never
  // repeats a count.
  if (highest && !recordHighestCount(directory, *fileName, *highest, error)) {
    return false;
  }
  if (unlink((directory + "/" + *fileName).c_str()) != 0 && errno != ENOENT) {
    if (error) *error = osError("cannot remove pasteboard " + std::string(name));
    return false;
  }
  return true;
}

bool declareTypes(const std::string& directory, const std::vector<TypeDeclaration>& declarations,
                  std::string* error) {
  std::string unused;
  if (!serializeDeclarations(declarations, &unused, error)) return false;
  std::optional<StoreLock> lock;
  if (!lockPrivateStore(directory, lock, error)) return false;
  std::string path = directory + "/" + std::string(kDeclaredTypesFile);
  std::vector<TypeDeclaration> merged;
  std::unordered_map<std::string, std::size_t> positions;
  FileContent content = readRegularFile(path, kMaximumDeclarationsSize);
  if (content.state == FileState::kUnreadable) {
    if (error) *error = "cannot read the declared types " + path + ": " + content.problem;
    return false;
  }
  if (content.state == FileState::kOpen) {
    if (std::optional<std::vector<TypeDeclaration>> existing = parseDeclarations(content.bytes)) {
      merged = std::move(*existing);
    }
  }
  for (std::size_t i = 0; i < merged.size(); ++i) positions.emplace(merged[i].identifier, i);
  for (const TypeDeclaration& declaration : declarations) {
    auto [found, added] = positions.emplace(declaration.identifier, merged.size());
    if (added) {
      merged.push_back(declaration);
    } else {
      merged[found->second].conformsTo = declaration.conformsTo;
    }
  }
  std::string file;
  return serializeDeclarations(merged, &file, error) && writeFileAtomically(path, file, error);
}

}  // namespace paste::platform
