// Reading Git's output: NUL-separated lists, names as UTF-8 text, and one-line answers.
//
// Git prints paths as raw bytes. Where a path becomes text for the host, bytes that are not valid
// UTF-8 are replaced by U+FFFD and nothing else is changed (`utf8_lossy` of common/utf8_text.h).
// Where a path goes back to Git as an argument or as input, the raw bytes are used, so that Git
// finds the same file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// The pieces between NUL bytes, in order, empty pieces included; the piece after the last NUL is
// always produced (empty when `bytes` ends with a NUL), so an empty input gives one empty piece.
std::vector<std::string_view> split_nul(std::string_view bytes);

// The non-empty pieces of `split_nul`, as raw bytes, at most `limit` of them.
std::vector<std::string> nul_separated_raw_names(std::string_view bytes,
                                                 std::size_t limit = SIZE_MAX);

// Valid UTF-8 `text` without the Unicode White_Space characters at both ends.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace vorn
