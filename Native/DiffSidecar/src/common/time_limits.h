// Every named time limit of the sidecar, in one place.
//
// Code that races one of these takes it as a parameter, so that tests can race the same code with
// a short duration; only the program itself passes the values below.
#pragma once

#include <chrono>

namespace vorn {

// Reading the whole request from standard input, counted from the moment reading starts.
inline constexpr std::chrono::steady_clock::duration kRequestReadDeadline =
    std::chrono::seconds(10);

// `sessionOpen`: the whole of `open_session`, counted before its first step.
inline constexpr std::chrono::steady_clock::duration kSessionOpenLimit = std::chrono::seconds(120);

// Host-tool runs, each counted from the moment the child has been started.
inline constexpr std::chrono::steady_clock::duration kBranchListLimit = std::chrono::seconds(30);
inline constexpr std::chrono::steady_clock::duration kBranchChangeLimit = std::chrono::seconds(120);
inline constexpr std::chrono::steady_clock::duration kSuggestedBaseLimit = std::chrono::seconds(60);

// Every Git run but check-attr, counted from the moment Git has been started: reading its
// output, writing the patch and waiting for its exit. `GitLimits` carries it to the runs.
inline constexpr std::chrono::steady_clock::duration kGitRunTimeLimit = std::chrono::seconds(60);

// The startup janitor's ages, measured from a patch's modification time: from these on a
// temporary patch (whose open has long given up) and a final patch are stale.
inline constexpr std::chrono::seconds kJanitorTempMaxAge{120};
inline constexpr std::chrono::seconds kJanitorFinalMaxAge{86'400};

}  // namespace vorn
