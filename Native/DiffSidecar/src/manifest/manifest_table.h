// The lookup table of a manifest: request path to its entry, after every entry passed the
// manifest rules.
//
//   Result<ManifestTable> table = build_manifest_table(manifest.files);
//
// Entries are checked in list order and the first broken rule is the failure:
//   "invalid manifest entry"         unsafe request path, or a media type that is not allowed
//   "manifest MIME mismatch"         the request path's extension is missing or does not fit
//   "invalid remote manifest entry"  a `remote_url` entry that is not "text/x-diff" with an
//                                    empty `file_path`
//   "duplicate manifest path"        a request path met a second time
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "manifest/manifest.h"
#include "platform/result.h"

namespace vorn {

using ManifestTable = std::unordered_map<std::string, AllowedFile>;

Result<ManifestTable> build_manifest_table(const std::vector<AllowedFile>& files);

// The same rules and messages as `build_manifest_table`, for a caller that only needs the
// verdict: no entry is copied.
Status check_manifest_files(const std::vector<AllowedFile>& files);

}  // namespace vorn
