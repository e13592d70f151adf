// An in-memory pasteboard server for the decision's tests and the fuzz target.
//
// Each named pasteboard holds a change count and items in order; an item's string is given as UTF-8
// text, as UTF-16 code units (which may hold an unpaired surrogate), or as missing (the platform
// has no string for the type). Hooks let a test change the pasteboard between the decision's
// readings.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/pasteboard.h"
#include "platform/type_registry.h"

namespace paste::testing {

struct FakeItem {
  std::string type;
  std::optional<std::string> utf8;      // The string for the type, held as UTF-8.
  std::optional<std::u16string> utf16;  // Or held as UTF-16 code units.
};

struct FakeContent {
  std::int64_t changeCount = 0;
  std::vector<FakeItem> items;
  // Runs after every answer of stringForType, with the type asked for.
  std::function<void(FakeContent&, std::string_view)> afterStringRead;
  int changeCountReads = 0;
  int contentReads = 0;
  std::vector<std::string> stringReads;
};

// A content that reads the fake's items afresh on every answer, so that hooks can change them.
class FakeContentReading : public platform::PasteboardContent {
 public:
  explicit FakeContentReading(std::shared_ptr<FakeContent> content) : content_(std::move(content)) {
    for (const FakeItem& item : content_->items) types_.push_back(item.type);
  }

  const std::vector<std::string>& types() const override { return types_; }
  bool hasType(std::string_view type) const override {
    return std::find(types_.begin(), types_.end(), type) != types_.end();
  }

  // Reads every string whole, however long: the decision's own limit check must catch it.
  std::optional<platform::PasteboardString> stringForType(std::string_view type,
                                                          std::size_t /*byteLimit*/) override {
    content_->stringReads.emplace_back(type);
    std::optional<platform::PasteboardString> string;
    for (const FakeItem& item : content_->items) {
      if (item.type != type) continue;
      if (item.utf8) {
        string =
            platform::PasteboardString::fromValidUtf8(platform::ByteBuffer::copyOf(*item.utf8));
      } else if (item.utf16) {
        string = platform::PasteboardString::fromUtf16(*item.utf16);
      }
      break;
    }
    if (content_->afterStringRead) content_->afterStringRead(*content_, type);
    return string;
  }

 private:
  std::shared_ptr<FakeContent> content_;
  std::vector<std::string> types_;
};

class FakePasteboard : public platform::Pasteboard {
 public:
  explicit FakePasteboard(std::shared_ptr<FakeContent> content) : content_(std::move(content)) {}

  std::optional<std::int64_t> changeCount() override {
    ++content_->changeCountReads;
    return content_->changeCount;
  }

  std::unique_ptr<platform::PasteboardContent> content() override {
    ++content_->contentReads;
    return std::make_unique<FakeContentReading>(content_);
  }

 private:
  std::shared_ptr<FakeContent> content_;
};

class FakePasteboardServer : public platform::PasteboardServer {
 public:
  std::shared_ptr<FakeContent> add(const std::string& name, FakeContent content) {
    auto shared = std::make_shared<FakeContent>(std::move(content));
    pasteboards_[name] = shared;
    return shared;
  }

  std::unique_ptr<platform::Pasteboard> pasteboardWithName(std::string_view name) override {
    auto found = pasteboards_.find(std::string(name));
    if (found == pasteboards_.end()) return nullptr;
    return std::make_unique<FakePasteboard>(found->second);
  }

 private:
  std::map<std::string, std::shared_ptr<FakeContent>> pasteboards_;
};

// The system's types plus a custom type that conforms to plain text through a type of its own.
inline platform::TypeTable typesWithCustomPlainText() {
  platform::TypeTable table;
  table.declare("com.example.snippet-base", {"public.plain-text"});
  table.declare("com.example.snippet", {"com.example.snippet-base"});
  table.declare("com.example.sticker", {"public.png"});
  table.declare("com.example.binary", {"public.data"});
  return table;
}

}  // namespace paste::testing
