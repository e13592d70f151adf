// Whether two path texts name the same path, compared component by component without touching
// the file system.
//
// Repeated "/" separators, a trailing "/" and "." components other than a leading one make no
// difference: "/r//a/./b/" equals "/r/a/b". Everything else does: letter case, ".." components
// (never folded into their parent), a leading "/" (absolute against relative) and a leading ".".
// No canonical path is formed, so two texts that reach one file through a symbolic link differ.
#pragma once

#include <string_view>

namespace vorn {

bool paths_equal(std::string_view a, std::string_view b);

}  // namespace vorn
