// libFuzzer target for the branch-session file reader: the host writes these files, and any
// bytes in one must give the record or a reader message with its position.
#include "fuzz/fuzz_property.h"
#include "server/session_files/branch_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto record = vorn::parse_branch_session_authorization(vorn::fuzz::input_text(data, size));
  if (!record) vorn::fuzz::require_position(record.error());
  return 0;
}
