// The small Git questions behind a diff: what a source selects, the merge base of a branch
// source, and the untracked files of an unstaged one.
#include "server/git/git_diff.h"

#include <utility>
#include <variant>

#include "server/git/git_output_text.h"

namespace vorn {

namespace asio = boost::asio;

// The ref is checked in two Git runs. `rev-parse` first confirms that the ref names a commit,
// peeling a tag through "^{commit}". If that gives nothing, the result is nothing. Otherwise the
// merge-base answer is returned as it is.
asio::awaitable<std::optional<std::string>> resolve_merge_base(std::string root,
                                                               std::string base_ref,
                                                               GitLimits limits) {
  // "--end-of-options" keeps a base ref such as "--output=x" from being read as an option.
  std::vector<std::string> rev_parse = {"rev-parse", "--verify", "--end-of-options",
                                        base_ref + "^{commit}"};
  auto commit = co_await run_git_line(root, std::move(rev_parse), limits);
  if (!commit) co_return std::nullopt;
  // The commit that `rev-parse` printed is passed here rather than `base_ref`, so merge-base never
  // sees text that starts with "-".
  std::vector<std::string> merge_base = {"merge-base", "HEAD", *commit};
  co_return co_await run_git_line(root, std::move(merge_base), limits);
}

asio::awaitable<std::optional<std::vector<std::string>>> list_untracked_files(std::string root,
                                                                              GitLimits limits) {
  std::vector<std::string> ls_files = {"ls-files", "--others", "--exclude-standard", "-z"};
  auto run = co_await run_git_collected(std::move(root), std::move(ls_files), limits);
  // Only a failed or nonzero-exit run gives nothing; an oversized listing gives an empty list
  // instead, so callers carry on without untracked names.
  if (!run || !run->exit.exited_with(0)) co_return std::nullopt;
  std::vector<std::string> names;
  if (run->output.size() <= limits.listing_output_limit) {
    names = nul_separated_raw_names(run->output, limits.untracked_file_limit);
  }
  co_return names;
}

asio::awaitable<std::optional<std::vector<std::string>>> diff_selection_arguments(
    DiffSource source, std::string root, GitLimits limits) {
  std::vector<std::string> arguments;
  if (std::holds_alternative<UnstagedSource>(source)) {
    arguments = {"--"};
  } else if (std::holds_alternative<StagedSource>(source)) {
    arguments = {"--cached", "--"};
  } else if (const auto* branch = std::get_if<BranchSource>(&source); branch && branch->base_ref) {
    auto merge_base = co_await resolve_merge_base(std::move(root), *branch->base_ref, limits);
    if (!merge_base) co_return std::nullopt;
    arguments = {std::move(*merge_base), "--"};
  } else {
    co_return std::nullopt;
  }
  co_return arguments;
}

}  // namespace vorn
