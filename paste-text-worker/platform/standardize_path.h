// Path standardizing as the platform's string method does it, and the two path pieces the worker
// compares.
//
// standardizePath: expands a leading "~" or "~user"; reduces empty components and "." to single
// separators; in an absolute path resolves ".." to the real parent of what precedes it (symbolic
// links in that prefix are resolved, as the platform does; in a relative path ".." stays); removes
// an initial "/private" component when the rest still names an existing file; drops a trailing
// separator. Other symbolic links are left alone. The empty path has no result (empty string).
#pragma once

#include <string>
#include <string_view>

namespace paste::platform {

std::string standardizePath(std::string_view path);

// The path without its last component: "/a/b" -> "/a", "/a" -> "/", "a" -> "".
std::string deletingLastPathComponent(std::string_view path);

// The last component: "/a/b" -> "b", "/" -> "/".
std::string lastPathComponent(std::string_view path);

}  // namespace paste::platform
