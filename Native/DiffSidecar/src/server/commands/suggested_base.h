// The host's suggested base for a branch source that names none.
//
// The host tool is asked with `__diff-viewer-refs --repo <canonical root> --suggested-only`; its
// answer is a branch list. The base is the first row's `ref` of the first group with id
// "suggested" when that group has rows, otherwise of the first group that has rows. An output of
// more than 4096 bytes, an unparsable one, no group with a row, or an empty `ref` gives nothing.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "protocol/branch_picker.h"

namespace vorn {

inline constexpr std::size_t kSuggestedBaseOutputLimit = 4096;

std::optional<std::string> choose_suggested_base(const BranchListResult& branches);

boost::asio::awaitable<std::optional<std::string>> suggested_base(
    std::string vorn, std::string canonical_repo_root,
    std::chrono::steady_clock::duration time_limit);

}  // namespace vorn
