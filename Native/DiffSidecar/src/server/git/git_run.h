// Running /usr/bin/git on a repository.
//
// Git is always "/usr/bin/git", started directly, and always given the repository first:
// "-C" and the canonical repository root. `git_command` is the bare description (no arguments,
// kill-on-drop off); every run here appends "-C", the root and its arguments, and switches
// kill-on-drop on before starting it, so a run that is abandoned kills its Git.
//
// `run_git_collected` is the collected run: standard input on the null device, standard output
// collected whole, standard error read and thrown away, everything within the run time limit.
// `run_git_line` is a collected run whose answer is one line of text, or nothing.
//
// Every limit is a field of `GitLimits`, whose defaults are the production values; tests pass
// small ones.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/time_limits.h"
#include "platform/result.h"
#include "server/git/child_process.h"
#include "server/git/collected_run.h"

namespace vorn {

inline constexpr const char* kGitProgram = "/usr/bin/git";
inline constexpr std::size_t kGitReadChunk = 65'536;
inline constexpr std::size_t kGitLineOutputLimit = 4'096;
inline constexpr std::size_t kGitListingOutputLimit = 4'194'304;
inline constexpr std::size_t kUntrackedFileLimit = 512;
inline constexpr std::size_t kUntrackedDiffLimit = 8'388'608;
inline constexpr std::size_t kCheckAttrCandidateLimit = 8'192;
// The limit of a session's patch; `write_git_patch` takes it as a parameter.
inline constexpr std::uint64_t kPatchLimit = 536'870'912;

struct GitLimits {
  std::chrono::steady_clock::duration run_time_limit = kGitRunTimeLimit;
  std::size_t read_chunk = kGitReadChunk;
  std::size_t line_output_limit = kGitLineOutputLimit;
  std::size_t listing_output_limit = kGitListingOutputLimit;  // ls-files and diff --name-only
  std::size_t untracked_file_limit = kUntrackedFileLimit;
  std::size_t untracked_diff_limit = kUntrackedDiffLimit;
  std::size_t check_attr_candidate_limit = kCheckAttrCandidateLimit;
};

// The program "/usr/bin/git" with no arguments and kill-on-drop off.
ChildCommand git_command();

// `git_command` with "-C", `root` and `args` appended, standard streams on the null device and
// kill-on-drop on.
ChildCommand git_command_in(const std::string& root, std::vector<std::string> args);

// Collected run of `git -C <root> <args>`: its output and exit status, or a failure when it
// could not be started, a pipe failed or the time limit passed.
boost::asio::awaitable<Result<CollectedOutput>> run_git_collected(std::string root,
                                                                  std::vector<std::string> args,
                                                                  GitLimits limits = {});

// The one line that `git -C <root> <args>` prints: nothing unless Git exits with 0, prints at
// most `line_output_limit` bytes of valid UTF-8, and that output, without Unicode white space at
// its ends, is not empty and holds no line feed or carriage return.
boost::asio::awaitable<std::optional<std::string>> run_git_line(std::string root,
                                                                std::vector<std::string> args,
                                                                GitLimits limits = {});

}  // namespace vorn
