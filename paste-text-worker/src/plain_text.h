// The decision: may a paste into a terminal go ahead as plain text, and with which text.
//
// preparePlainText judges one paste request (the parsed JSON value, or nothing when the request was
// unreadable) against the pasteboard it names and answers a result code: 0, with the text's UTF-8
// bytes in `text` or without text; 65 for a malformed request; 73 when the paste is declined; 74
// when the text cannot be converted to UTF-8 without loss or is longer than kTextByteLimit. `text`
// is set only together with 0. The request object:
//
//   {"pasteboard": {"pasteboardName": <string>, "changeCount": <number>},
//    "mode": {"paste": <any>} or {"plainText": <any>} or both,
//    "destination": {"terminal": <any>}}          and no "snapshotMaximumByteCount"
//
// A text that the pasteboard knows from its length alone to be longer than kTextByteLimit is 74
// without being read, and so without being looked at for lost characters.
//
// The pasteboard is read afresh on every call and never changed; its change count is read before
// the text is chosen and again after it was read, and a change in between gives 0 without text.
#pragma once

#include <boost/json/value.hpp>
#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/byte_buffer.h"
#include "platform/platform.h"

namespace paste {

// The longest text handed on, in UTF-8 bytes (16 MiB).
inline constexpr std::size_t kTextByteLimit = 16'777'216;

int preparePlainText(const boost::json::value* request, std::optional<platform::ByteBuffer>& text,
                     const platform::PlatformServices& platform);

bool isPlainTextType(std::string_view type, const platform::TypeRegistry& types);
bool isImageType(std::string_view type, const platform::TypeRegistry& types);

}  // namespace paste
