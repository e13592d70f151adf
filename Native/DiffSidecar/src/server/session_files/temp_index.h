// The temp index: the text file `.diff-session-temp-index` in the diff root that lists every
// session patch some process has reserved or finished, one session patch name per line.
//
// It is shared by every sidecar process working in the diff root, so it is read and rewritten
// only under the exclusive lock of `.diff-session-temp-index.lock`:
//
//   Result<UniqueFd> lock = lock_temp_index(root);   // waits as long as it takes
//   if (!lock) return failure(lock.error());
//   std::vector<std::string> entries = read_temp_index(root);
//   ... change entries ...
//   if (auto written = write_temp_index(root, entries); !written) ...;
//   // the lock is released when `lock` goes away, after the rename of the rewrite
//
// Written form: the entries joined by "\n", no line feed after the last. Read form: lines split
// at "\n" (a "\r" before a "\n" is dropped), only session patch names kept, at most the first
// `kTempIndexCapacity`. A missing, unreadable (a link, a FIFO, a directory...) or non-UTF-8 index
// reads as empty; reading never fails. A rewrite writes `.diff-session-temp-index-<uuid>.tmp` and
// renames it over the index, so readers and a process killed half-way only ever see the old index
// or the new one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/unique_fd.h"
#include "platform/result.h"
#include "server/session_files/diff_root.h"

namespace vorn {

inline constexpr std::size_t kTempIndexCapacity = 4096;

// The largest index file that is read: a full index of the longest names (69 bytes, the
// temporary form of a URN id) each ended by "\r\n". A larger file was not written by a sidecar
// and reads like any index that cannot be read: as empty.
inline constexpr std::size_t kTempIndexFileLimit = kTempIndexCapacity * (69 + 2);

// `open_lock_file` and `lock_exclusive` on the index lock; the lock lives as long as the result.
Result<UniqueFd> lock_temp_index(const DiffRoot& root);

// The read form applied to the bytes of an index file, and the written form of `entries`.
std::vector<std::string> parse_temp_index(std::string_view bytes);
std::string format_temp_index(const std::vector<std::string>& entries);

// Reads the index of `root`; the caller holds the index lock.
std::vector<std::string> read_temp_index(const DiffRoot& root);

// Replaces the index of `root` with `entries`; the caller holds the index lock. On failure the
// temporary file is removed and the old index stays as it was.
Status write_temp_index(const DiffRoot& root, const std::vector<std::string>& entries);

}  // namespace vorn
