// libFuzzer target for the request reader: any bytes must give a request or a reader message
// with its position, never a crash, a leak or a hang. A parsed request must also survive the
// executor's path to a response line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/request_reader.h"
#include "protocol/response_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  vorn::Result<vorn::DiffRequest> request = vorn::parse_request(bytes);
  if (!request) {
    // Every reader message ends with the position where the reader stopped.
    if (request.error().find(" at line ") == std::string::npos) __builtin_trap();
    return 0;
  }
  // The id goes back to the host unchanged, inside a well-formed line.
  std::string line = vorn::serialize_response(vorn::error_reply(
      std::move(request->id), "unsupportedVersion", "Unsupported protocol version"));
  if (line.empty() || line.front() != '{' || line.back() != '}') __builtin_trap();
  return 0;
}
