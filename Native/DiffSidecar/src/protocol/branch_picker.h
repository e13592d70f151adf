// The branch picker records that the host tool prints for `__diff-viewer-refs` and that the
// `branches` result hands back to the host unchanged.
//
// `parse_branch_list_result` reads the tool's whole standard output (object or positional array
// forms, strict types); `write_branch_list_result` writes the object form with absent optional
// row fields left out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vorn {

class JsonWriter;

enum class Confidence { kHigh, kLow };

struct BranchPickerRow {
  std::string ref;
  std::string label;
  std::optional<std::string> secondary;
  std::optional<std::string> reason;
  std::optional<Confidence> confidence;
  std::optional<bool> current;
  std::optional<std::string> worktree_dir;

  bool operator==(const BranchPickerRow&) const = default;
};

struct BranchPickerGroup {
  std::string id;
  std::string label;
  std::vector<BranchPickerRow> rows;

  bool operator==(const BranchPickerGroup&) const = default;
};

struct BranchListResult {
  std::vector<BranchPickerGroup> groups;

  bool operator==(const BranchListResult&) const = default;
};

Result<BranchListResult> parse_branch_list_result(std::string_view output);

void write_branch_list_result(JsonWriter& writer, const BranchListResult& result);

}  // namespace vorn
