// `find_generated_paths`: which changed files Git's attributes mark as generated.
//
// The changed paths (and an unstaged source's untracked names) go to one
// `git check-attr -z --stdin linguist-generated diff`, fed and drained at the same time so that
// neither side can block the other on a full pipe. Paths are handed to Git as the raw bytes it
// printed and become text only in the answer.
#include "server/git/generated_paths.h"

#include <algorithm>
#include <iterator>
#include <unordered_set>
#include <utility>
#include <variant>

#include "common/utf8_text.h"
#include "server/git/git_diff.h"
#include "server/git/git_output_text.h"

namespace vorn {

namespace asio = boost::asio;

namespace {

bool marks_generated(std::string_view attribute, std::string_view value) {
  if (attribute == "linguist-generated") return value == "true" || value == "set";
  if (attribute == "diff") return value == "unset";
  return false;
}

}  // namespace

asio::awaitable<std::vector<std::string>> find_generated_paths(DiffSource source, std::string root,
                                                               GitLimits limits) {
  std::vector<std::string> generated;
  auto selection = co_await diff_selection_arguments(source, root, limits);
  if (!selection) co_return generated;

  std::vector<std::string> args = {"diff", "--name-only", "-z"};
  args.insert(args.end(), selection->begin(), selection->end());
  auto changed = co_await run_git_collected(root, std::move(args), limits);
  if (!changed || !changed->exit.exited_with(0)) co_return generated;
  if (changed->output.size() > limits.listing_output_limit) co_return generated;

  std::vector<std::string> candidates = nul_separated_raw_names(changed->output);
  if (std::holds_alternative<UnstagedSource>(source)) {
    auto untracked = co_await list_untracked_files(root, limits);
    if (untracked) {
      std::move(untracked->begin(), untracked->end(), std::back_inserter(candidates));
    }
  }
  if (candidates.empty() || candidates.size() > limits.check_attr_candidate_limit) {
    co_return generated;
  }

  std::string input;
  for (const std::string& candidate : candidates) {
    input += candidate;
    input += '\0';
  }
  // Standard error stays on the null device although the output is collected.
  std::vector<std::string> check_attr = {"check-attr", "-z", "--stdin", "linguist-generated",
                                         "diff"};
  auto attributes =
      co_await run_with_input(git_command_in(root, std::move(check_attr)), std::move(input));
  if (!attributes || !attributes->exit.exited_with(0)) co_return generated;

  std::vector<std::string_view> pieces = split_nul(attributes->output);
  pieces.resize(pieces.size() - pieces.size() % 3);
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < pieces.size(); i += 3) {
    if (!marks_generated(pieces[i + 1], pieces[i + 2])) continue;
    std::string path = utf8_lossy(pieces[i]);
    if (seen.insert(path).second) generated.push_back(std::move(path));
  }
  co_return generated;
}

}  // namespace vorn
