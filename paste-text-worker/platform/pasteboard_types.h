// The platform's pasteboard type identifiers and the two uniform types the decision asks about.
#pragma once

#include <string_view>

namespace paste::platform {

inline constexpr std::string_view NSPasteboardTypeString = "public.utf8-plain-text";
inline constexpr std::string_view NSPasteboardTypeHTML = "public.html";
inline constexpr std::string_view NSPasteboardTypeRTF = "public.rtf";
inline constexpr std::string_view NSPasteboardTypeRTFD = "com.apple.flat-rtfd";
inline constexpr std::string_view NSPasteboardTypeFileURL = "public.file-url";
inline constexpr std::string_view NSPasteboardTypeURL = "public.url";
inline constexpr std::string_view NSPasteboardTypeTIFF = "public.tiff";
inline constexpr std::string_view NSPasteboardTypePNG = "public.png";

inline constexpr std::string_view UTTypePlainText = "public.plain-text";
inline constexpr std::string_view UTTypeImage = "public.image";

// The two utf16 plain-text types, whose data the pasteboard decodes as UTF-16 rather than UTF-8:
// the first in the machine's byte order (little-endian here), the second with a byte order mark
// and big-endian without one.
inline constexpr std::string_view kUtf16PlainTextType = "public.utf16-plain-text";
inline constexpr std::string_view kUtf16ExternalPlainTextType = "public.utf16-external-plain-text";

}  // namespace paste::platform
