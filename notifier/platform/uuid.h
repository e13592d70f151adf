// Random identifiers for notifications.
#pragma once

#include <string>

namespace notifier {

// A new random (version 4) UUID from system entropy, as 36 characters: upper-case hexadecimal
// digits in groups of 8, 4, 4, 4 and 12 joined by hyphens.
std::string newUuidString();

}  // namespace notifier
