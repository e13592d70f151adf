// The names of the files in a pasteboard store, for its reading and its writing side.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace paste::platform {

inline constexpr std::size_t kFileNameLimit = 255;
inline constexpr std::string_view kPasteboardFileSuffix = ".pasteboard";
inline constexpr std::string_view kCountRecordSuffix = ".count";
// The record that older writers kept of a removed pasteboard's highest count.
inline constexpr std::string_view kRemovedRecordSuffix = ".removed";
inline constexpr std::string_view kDeclaredTypesFile = "declared-types";

// The file beside the pasteboard file `pasteboardFile` that ends in `suffix` instead; a suffix no
// longer than kPasteboardFileSuffix keeps the name within the limit.
inline std::string siblingFileName(const std::string& pasteboardFile, std::string_view suffix) {
  return pasteboardFile.substr(0, pasteboardFile.size() - kPasteboardFileSuffix.size()) +
         std::string(suffix);
}

}  // namespace paste::platform
