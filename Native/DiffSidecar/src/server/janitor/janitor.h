// The startup janitor: removes the session files that earlier processes left behind.
//
// `run_rpc` calls `sweep_stale_sessions` once, on the main flow, after the diff root has been
// accepted and before the SIGTERM listener is installed. Its outcome is ignored: a janitor that
// fails never stops the request. Its two steps are declared here too, for a given context: tests
// run them with a clock of their own.
//
//   reregister_owned_sessions(context, scan_limit);       // never fails
//   Status swept = sweep_temp_index(context, scan_limit);
//
// Every step is blocking and makes every file-system call and lock wait on the calling thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "common/time_limits.h"
#include "platform/result.h"
#include "server/janitor/janitor_context.h"

namespace vorn {

// The sweep looks at no more than this many directory entries.
inline constexpr std::size_t kJanitorScanLimit = 4'096;

// At most this many temp-index entries are judged per run.
inline constexpr std::size_t kJanitorBatchSize = 64;

// Owner-directory scan: reads at most `scan_limit` entries of the owner directory; every session
// whose owner file is there and which still has a patch (final name preferred) is registered:
// listed once, where the index lists it already, else at its end (`register_session_patches`);
// an owner file without any patch is removed once it is `temp_max_age` old. Every failure is
// passed over.
void reregister_owned_sessions(const JanitorContext& context, std::size_t scan_limit);

// Index sweep: under the temp-index lock, removes the temporaries of rewrites that died
// (`remove_rewrite_leftovers`), judges the first entries of the index (at most
// `kJanitorBatchSize`, and no more than `scan_limit`) with `retain_temp_index_entry` and rewrites
// the index with the rest first and the kept entries of the batch after it. The index is
// rewritten also when nothing changed. Fails, with the index left as it was, when the lock cannot
// be taken or the rewrite fails.
Status sweep_temp_index(const JanitorContext& context, std::size_t scan_limit);

// Both steps; only the second can fail.
Status sweep_stale_sessions(const JanitorContext& context, std::size_t scan_limit);

// Blocking: sweeps the diff root `root` once with the system's wall clock.
Status sweep_stale_sessions(std::shared_ptr<const DiffRoot> root, std::chrono::seconds temp_max_age,
                            std::chrono::seconds final_max_age, std::size_t scan_limit);

}  // namespace vorn
