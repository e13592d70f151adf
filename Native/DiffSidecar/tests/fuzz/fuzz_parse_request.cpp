// libFuzzer target for the request reader: any bytes must give a request or a reader message
// with its position, never a crash, a leak or a hang. What the reader accepts must come back
// unchanged from the writers that answer it: the id in the response line, and an opened
// session's source.
#include <variant>

#include "fuzz/fuzz_property.h"
#include "protocol/json_reader.h"
#include "protocol/json_writer.h"
#include "protocol/request_reader.h"
#include "protocol/response_writer.h"

namespace {

using vorn::fuzz::require;

void require_id_returned(const std::string& id) {
  std::string line = vorn::serialize_response(
      vorn::error_reply(id, "unsupportedVersion", "Unsupported protocol version"));
  auto response = vorn::parse_json_document(line);
  require(response.has_value(), "the response line is JSON");
  const vorn::JsonObject* members = response->as_object();
  require(members && !members->empty() && members->front().first == "id",
          "the response begins with its id");
  const std::string* returned = members->front().second.as_string();
  require(returned && *returned == id, "the response carries the request's id unchanged");
}

void require_source_returned(const vorn::DiffSource& source) {
  vorn::JsonWriter writer;
  vorn::write_diff_source(writer, source);
  auto written = vorn::parse_json_document(std::move(writer).take());
  require(written.has_value(), "a written source is JSON");
  vorn::DiffSource read_back;
  require(vorn::read_diff_source(*written, read_back).has_value(), "a written source reads back");
  require(read_back == source, "a written source reads back equal");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto request = vorn::parse_request(vorn::fuzz::input_text(data, size));
  if (!request) {
    vorn::fuzz::require_position(request.error());
    return 0;
  }
  require_id_returned(request->id);
  if (const auto* open = std::get_if<vorn::OpenSessionRequest>(&request->command)) {
    require_source_returned(open->source);
  }
  return 0;
}
