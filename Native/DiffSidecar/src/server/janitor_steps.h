// The two steps of the startup janitor, for a given context; `sweep_stale_sessions` runs both
// with the system's wall clock, tests with a clock of their own.
//
//   reregister_owned_sessions(context, scan_limit);       // never fails
//   Status swept = sweep_temp_index(context, scan_limit);
//
// Both are blocking and make every file-system call and lock wait on the calling thread.
#pragma once

#include <cstddef>

#include "common/result.h"
#include "server/janitor_context.h"

namespace vorn {

// At most this many temp-index entries are judged per run.
inline constexpr std::size_t kJanitorBatchSize = 64;

// Owner-directory scan: reads at most `scan_limit` entries of the owner directory; every session
// whose owner file is there and which still has a patch (final name preferred) becomes the one
// entry of its session at the end of the temp index; an owner file without any patch is removed
// once it is `temp_max_age` old. Every failure is passed over.
void reregister_owned_sessions(const JanitorContext& context, std::size_t scan_limit);

// Index sweep: under the temp-index lock, judges the first entries of the index (at most
// `kJanitorBatchSize`, and no more than `scan_limit`) with `retain_temp_index_entry` and rewrites
// the index with the rest first and the kept entries of the batch after it. The index is
// rewritten also when nothing changed. Fails, with the index left as it was, when the lock cannot
// be taken or the rewrite fails.
Status sweep_temp_index(const JanitorContext& context, std::size_t scan_limit);

// Both steps; only the second can fail.
Status sweep_stale_sessions(const JanitorContext& context, std::size_t scan_limit);

}  // namespace vorn
