// Every named time limit of the sidecar, in one place.
//
// Code that races one of these takes it as a parameter, so that tests can race the same code with
// a short duration; only the program itself passes the values below.
#pragma once

#include <chrono>

namespace vorn {

using std::chrono_literals::operator""s;

// Reading the whole request from standard input, counted from the moment reading starts.
inline constexpr std::chrono::steady_clock::duration kRequestReadDeadline = 10s;

// `sessionOpen`: the whole of `open_session`, counted before its first step.
inline constexpr std::chrono::steady_clock::duration kSessionOpenLimit = 120s;

// Host-tool runs, each counted from the moment the child has been started.
inline constexpr std::chrono::steady_clock::duration kBranchListLimit = 30s;
inline constexpr std::chrono::steady_clock::duration kBranchChangeLimit = 120s;
inline constexpr std::chrono::steady_clock::duration kSuggestedBaseLimit = 60s;

}  // namespace vorn
