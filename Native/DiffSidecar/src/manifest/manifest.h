// The manifest of a capability token: the host's list of what a viewer holding the token may
// load, stored as ".manifest-<token>.json" in the diff root.
//
//   Result<Manifest> manifest = parse_manifest(bytes);         // object or positional array form
//   Result<std::string> text = serialize_manifest_pretty(*manifest);
//
// Keys are snake_case. `remote_url` is absent for local files; it reads missing or null as
// absent and is written as null. The written form is two-space pretty JSON without a final line
// feed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vorn {

struct AllowedFile {
  std::string request_path;  // path part of the viewer URL, beginning with "/"
  std::string file_path;     // local file to serve; empty for a remote entry
  std::string mime_type;
  std::optional<std::string> remote_url;

  bool operator==(const AllowedFile&) const = default;
};

struct Manifest {
  std::string token;
  std::vector<AllowedFile> files;  // in file order

  bool operator==(const Manifest&) const = default;
};

// Reads a whole manifest file; failures carry the JSON reader's message with its position.
Result<Manifest> parse_manifest(std::string_view bytes);

// The written form of `manifest`. Fails, before anything is written anywhere, when a text is not
// valid UTF-8: such a file could not be read back by anyone.
Result<std::string> serialize_manifest_pretty(const Manifest& manifest);

}  // namespace vorn
