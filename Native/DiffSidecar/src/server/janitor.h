// The startup janitor: removes the session files that earlier processes left behind.
//
// `run_rpc` calls `sweep_stale_sessions` once, on the blocking pool, after the diff root has been
// accepted and before the SIGTERM listener is installed. Its outcome is ignored: a janitor that
// fails never stops the request.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "common/result.h"

namespace vorn {

// Temporary patches older than this are stale.
inline constexpr std::chrono::seconds kJanitorTempMaxAge{120};
// Final patches older than this are stale.
inline constexpr std::chrono::seconds kJanitorFinalMaxAge{86'400};
// The sweep looks at no more than this many directory entries.
inline constexpr std::size_t kJanitorScanLimit = 4'096;

// Blocking: sweeps the diff root `root` once.
Status sweep_stale_sessions(const std::string& root, std::chrono::seconds temp_max_age,
                            std::chrono::seconds final_max_age, std::size_t scan_limit);

}  // namespace vorn
