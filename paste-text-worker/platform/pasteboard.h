// Named pasteboards, the one seam through which the decision reads clipboard content.
//
// Calling sequence: a PasteboardServer opens a pasteboard by name, or gives none; the pasteboard
// then answers its change count, and its content: the type identifiers in order and the string for
// a type. Each answer of the pasteboard is read afresh from the platform, so two readings of the
// change count can differ when another process changed the pasteboard in between; a content is
// one reading, whose types and strings all belong to the same version. The caller owns what it
// opened.
//
// Implementations: the file-backed store of pasteboard_store.h on Linux; a fake in the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pasteboard_string.h"

namespace paste::platform {

// The name of the system-wide pasteboard that copy and paste use.
inline constexpr std::string_view kGeneralPasteboardName = "Apple CFPasteboard general";

// One version of a pasteboard's content, read once.
class PasteboardContent {
 public:
  virtual ~PasteboardContent() = default;
  // The type identifiers, in order; empty when there is none.
  virtual const std::vector<std::string>& types() const = 0;
  // Whether `type` is one of types(), found without walking through them.
  virtual bool hasType(std::string_view type) const = 0;
  // The string for `type`; nothing when the content has no such type or its data is not a string.
  // A string that the data's length alone shows to need more than `byteLimit` bytes as UTF-8 may
  // come back over the limit without being read.
  virtual std::optional<PasteboardString> stringForType(std::string_view type,
                                                        std::size_t byteLimit) = 0;
};

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  // The current change count; nothing when it cannot be read now (it then equals no count).
  virtual std::optional<std::int64_t> changeCount() = 0;
  // The current content, read once; without types when it cannot be read now.
  virtual std::unique_ptr<PasteboardContent> content() = 0;
};

class PasteboardServer {
 public:
  virtual ~PasteboardServer() = default;
  // The pasteboard called `name`, or nullptr when the platform gives none.
  virtual std::unique_ptr<Pasteboard> pasteboardWithName(std::string_view name) = 0;
};

}  // namespace paste::platform
