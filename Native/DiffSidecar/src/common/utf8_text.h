// Whether bytes are well-formed UTF-8: shortest forms only, no surrogates, nothing above
// U+10FFFF. File names and the temp index are taken as text only when they pass.
#pragma once

#include <string_view>

namespace vorn {

bool is_utf8_text(std::string_view bytes);

}  // namespace vorn
