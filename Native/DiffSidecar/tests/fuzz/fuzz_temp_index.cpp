// libFuzzer target for the temp index reader: any bytes give a list of at most the capacity of
// session patch names, each a line of the input, and the written form of that list reads back
// as the same list.
#include <vector>

#include "fuzz/fuzz_property.h"
#include "server/session_files/diff_root_names.h"
#include "server/session_files/temp_index.h"

using vorn::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes = vorn::fuzz::input_text(data, size);
  std::vector<std::string> entries = vorn::parse_temp_index(bytes);
  require(entries.size() <= vorn::kTempIndexCapacity, "the index holds at most its capacity");
  for (const std::string& entry : entries) {
    require(vorn::is_session_patch_name(entry), "every entry is a session patch name");
    require(bytes.find(entry) != std::string_view::npos, "every entry comes from the input");
  }
  require(vorn::parse_temp_index(vorn::format_temp_index(entries)) == entries,
          "a written index reads back equal");
  return 0;
}
