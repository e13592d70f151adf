// UUIDs: new random (version 4) ids from the system's entropy, and recognition of the four
// standard text forms in which a session id may be written.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace vorn {

// A fresh version 4 UUID in the 36-character lower-case hyphenated form, or the entropy source's
// failure: without entropy no id or temporary name can be made safely.
Result<std::string> new_uuid_v4();

// Whether `text` is a UUID in one of its standard text forms: 32 hexadecimal digits, the
// hyphenated 8-4-4-4-12 form, that form in braces, or "urn:uuid:" followed by it. Hexadecimal
// digits may be of either case.
bool is_uuid_text(std::string_view text);

// Whether `text` is a UUID in the hyphenated 8-4-4-4-12 form alone, the form of the UUIDs in the
// names of temporary files.
bool is_hyphenated_uuid_text(std::string_view text);

}  // namespace vorn
