// Writing a reply to a stream: a header and a text, each completely.
#pragma once

#include <string_view>

#include "byte_buffer.h"

namespace paste::platform {

// Writes all of `header`, then all of `text` (when not null), to `fd`; false when a write fails
// or writes nothing. On Linux a text that is a file mapping goes into a pipe by reference
// (vmsplice), so that its bytes are not copied on the way; other texts and other streams are
// written.
bool writeHeaderAndText(int fd, std::string_view header, const ByteBuffer* text);

}  // namespace paste::platform
