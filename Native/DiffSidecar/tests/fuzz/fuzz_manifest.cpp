// libFuzzer target for the manifest reader: a manifest file's bytes give a manifest or a reader
// message with its position. What the reader accepts, the pretty writer writes, and the reader
// reads that back equal.
#include "fuzz/fuzz_property.h"
#include "manifest/manifest.h"

using vorn::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto manifest = vorn::parse_manifest(vorn::fuzz::input_text(data, size));
  if (!manifest) {
    vorn::fuzz::require_position(manifest.error());
    return 0;
  }
  auto written = vorn::serialize_manifest_pretty(*manifest);
  require(written.has_value(), "an accepted manifest can be written");
  auto read_back = vorn::parse_manifest(*written);
  require(read_back.has_value(), "a written manifest reads back");
  require(*read_back == *manifest, "a written manifest reads back equal");
  return 0;
}
