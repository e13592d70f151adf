// Asking the host tool for the suggested base and picking it out of its branch list.
#include "server/commands/suggested_base.h"

#include "server/git/host_tool_run.h"

namespace vorn {

std::optional<std::string> choose_suggested_base(const BranchListResult& branches) {
  const BranchPickerGroup* chosen = nullptr;
  for (const BranchPickerGroup& group : branches.groups) {
    if (group.id == "suggested") {
      if (!group.rows.empty()) chosen = &group;
      break;  // only the first "suggested" group counts as the host's choice
    }
  }
  if (!chosen) {
    for (const BranchPickerGroup& group : branches.groups) {
      if (!group.rows.empty()) {
        chosen = &group;
        break;
      }
    }
  }
  if (!chosen || chosen->rows.front().ref.empty()) return std::nullopt;
  return chosen->rows.front().ref;
}

boost::asio::awaitable<std::optional<std::string>> suggested_base(
    std::string vorn, std::string canonical_repo_root,
    std::chrono::steady_clock::duration time_limit) {
  std::vector<std::string> args{std::string("__diff-viewer-refs"), std::string("--repo"),
                                std::move(canonical_repo_root), std::string("--suggested-only")};
  auto output = co_await run_host_tool(std::move(vorn), std::move(args), time_limit);
  if (!output || output->size() > kSuggestedBaseOutputLimit) co_return std::nullopt;
  auto branches = parse_branch_list_result(*output);
  if (!branches) co_return std::nullopt;
  co_return choose_suggested_base(*branches);
}

}  // namespace vorn
