// The per-entry decision of the startup janitor's index sweep: keep a temp-index entry, or remove
// the session it names and drop the entry.
//
//   bool keep = retain_temp_index_entry(context, "diff-session-<id>.patch");
//
// The caller holds the temp-index lock. For the entry name N and its patch P (the diff root
// joined with N):
//
//   P gone                                   -> drop the entry, touch nothing
//   P young (age below its limit) or its
//   modification time after now              -> keep
//   P an old temporary patch (".…")          -> remove P and the owner file
//   P an old final patch                     -> keep while a manifest listing P has a held lease
//                                               or the manifests cannot all be examined; else
//                                               take the session out of its owner's manifest and
//                                               remove P and the owner file. Without an owner
//                                               file P is removed and no manifest is touched.
//
// Any failure on the way keeps the entry, so nothing is removed that might still be in use. A
// true answer can follow a manifest update when P then cannot be removed.
#pragma once

#include <string_view>

#include "server/janitor/janitor_context.h"

namespace vorn {

// The most manifests one decision reads, and the largest manifest it reads whole.
inline constexpr std::size_t kJanitorManifestScanLimit = 4096;
inline constexpr std::size_t kJanitorManifestSizeLimit = 1'048'576;

// True keeps the entry in the index; false drops it.
bool retain_temp_index_entry(const JanitorContext& context, std::string_view name);

}  // namespace vorn
