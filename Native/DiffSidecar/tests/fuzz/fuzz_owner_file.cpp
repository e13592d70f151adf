// libFuzzer target for the owner file reader. The input's first line is the session id that the
// janitor expects, the rest the file's bytes. An accepted file names that id and a well-formed
// token, and what the writer makes of it reads back equal; so does every owner the writer is
// given with a session id and a well-formed token (the id line and the rest as the token).
#include "fuzz/fuzz_property.h"
#include "manifest/capability_token.h"
#include "server/session_files/diff_root_names.h"
#include "server/session_files/owner_file.h"

namespace {

using vorn::fuzz::require;

void require_read_back(const vorn::SessionOwner& owner) {
  auto read_back = vorn::parse_owner_file(vorn::serialize_owner_file(owner), owner.session_id);
  require(read_back.has_value(), "a written owner file reads back");
  require(*read_back == owner, "a written owner file reads back equal");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = vorn::fuzz::input_text(data, size);
  std::size_t line_end = input.find('\n');
  if (line_end == std::string_view::npos) return 0;
  std::string_view id = input.substr(0, line_end);
  std::string_view bytes = input.substr(line_end + 1);

  if (vorn::is_session_id_text(id) && vorn::is_valid_token(bytes)) {
    require_read_back({std::string(id), std::string(bytes)});
  }

  auto owner = vorn::parse_owner_file(bytes, id);
  if (!owner) {
    bool parse_error = owner.error().kind == vorn::OwnerFileFailure::kParseError;
    bool invalid_owner = owner.error().kind == vorn::OwnerFileFailure::kInvalidOwner;
    require(parse_error || invalid_owner, "bytes fail to parse or name another owner");
    if (parse_error) vorn::fuzz::require_position(owner.error().message);
    return 0;
  }
  require(owner->session_id == id, "an accepted owner file names the expected session");
  require(vorn::is_valid_token(owner->capability_token), "an accepted owner has a valid token");
  require_read_back(*owner);
  return 0;
}
