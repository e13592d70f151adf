// libFuzzer target for the reader of the host tool's branch list: the tool's output gives the
// list or a reader message with its position. What the reader accepts is written back to the host
// by the `branches` result, and that form reads back equal.
#include "fuzz/fuzz_property.h"
#include "protocol/branch_picker.h"
#include "protocol/json_writer.h"

using vorn::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto list = vorn::parse_branch_list_result(vorn::fuzz::input_text(data, size));
  if (!list) {
    vorn::fuzz::require_position(list.error());
    return 0;
  }
  vorn::JsonWriter writer;
  vorn::write_branch_list_result(writer, *list);
  auto read_back = vorn::parse_branch_list_result(std::move(writer).take());
  require(read_back.has_value(), "a written branch list reads back");
  require(*read_back == *list, "a written branch list reads back equal");
  return 0;
}
