// The program's exit statuses, which are also the result codes of preparePlainText.
#pragma once

namespace paste {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitUsage = 64;             // No mode, or the worker's directory refused.
inline constexpr int kExitMalformedRequest = 65;  // Not a request object, or no pasteboard fields.
inline constexpr int kExitSystemFailure = 71;     // A dispatch source cannot be created.
inline constexpr int kExitDeclined = 73;          // Not to be pasted as plain text.
inline constexpr int kExitOutputFailure = 74;     // Output failed, or the text cannot be handed on.
inline constexpr int kExitDeadline = 124;         // The 10-second deadline passed.
inline constexpr int kExitHostGone = 125;         // The parent exited or standard input ended.

}  // namespace paste
