// The plain-text decision, written once over the platform's pasteboard and type registry. Its
// steps run in a fixed order, so that a request with several faults gets the code of the first.
#include "plain_text.h"

#include <algorithm>
#include <string>
#include <vector>

#include "exit_status.h"
#include "platform/json_reader.h"
#include "platform/pasteboard_types.h"

namespace paste {

using namespace platform;

bool isImageType(std::string_view type, const TypeRegistry& types) {
  if (type == NSPasteboardTypeTIFF || type == NSPasteboardTypePNG) return true;
  if (!types.isKnownType(type)) return false;
  return types.conformsTo(type, UTTypeImage);
}

bool isPlainTextType(std::string_view type, const TypeRegistry& types) {
  if (type == NSPasteboardTypeString || type == "public.utf8-plain-text") return true;
  if (type == NSPasteboardTypeHTML || type == NSPasteboardTypeRTF || type == NSPasteboardTypeRTFD ||
      type == NSPasteboardTypeFileURL || type == NSPasteboardTypeURL || isImageType(type, types)) {
    return false;
  }
  if (!types.isKnownType(type)) return false;
  return types.conformsTo(type, UTTypePlainText);
}

namespace {

const boost::json::object* objectAt(const boost::json::object* parent, std::string_view key) {
  if (parent == nullptr) return nullptr;
  const boost::json::value* value = parent->if_contains(key);
  return value ? value->if_object() : nullptr;
}

// The text's code units walked in order: a U+FFFD, or a "?" right after a "?", marks a text that
// lost characters on its way to plain text. The walk runs over the string's UTF-8 bytes: "?" and
// U+FFFD are single code units, a byte "?" occurs in UTF-8 only as the character itself, and two
// "?" bytes are adjacent exactly when the two characters are, so the answer is the one the code
// units give.
bool showsLoss(std::string_view bytes) {
  return bytes.find("??") != std::string_view::npos ||
         bytes.find("\xEF\xBF\xBD") != std::string_view::npos;
}

}  // namespace

int preparePlainText(const boost::json::value* request, std::optional<ByteBuffer>& text,
                     const PlatformServices& platform) {
  text.reset();
  // One state of the declared types serves the whole request.
  std::shared_ptr<const TypeRegistry> registry = platform.types.current();
  const TypeRegistry& types = *registry;

  // 1. The pasteboard description.
  const boost::json::object* root = request ? request->if_object() : nullptr;
  const boost::json::object* description = objectAt(root, "pasteboard");
  const boost::json::value* name =
      description ? description->if_contains("pasteboardName") : nullptr;
  const boost::json::value* count = description ? description->if_contains("changeCount") : nullptr;
  if (name == nullptr || !name->is_string() || count == nullptr || !isJsonNumber(*count)) {
    return kExitMalformedRequest;
  }

  // 2.-6. What the request asks for.
  const boost::json::object* mode = objectAt(root, "mode");
  if (mode == nullptr) return kExitDeclined;
  bool paste = mode->contains("paste");
  bool plain = mode->contains("plainText");
  if (!paste && !plain) return kExitDeclined;
  const boost::json::object* destination = objectAt(root, "destination");
  if (destination == nullptr || !destination->contains("terminal")) return kExitDeclined;
  if (root->contains("snapshotMaximumByteCount")) return kExitDeclined;

  // 7.-8. The pasteboard, as the host saw it.
  std::unique_ptr<Pasteboard> pasteboard =
      platform.pasteboards.pasteboardWithName(name->get_string());
  if (!pasteboard) return kExitSuccess;
  std::optional<std::int64_t> expected = jsonIntegerValue(*count);
  auto unchanged = [&] {
    std::optional<std::int64_t> current = pasteboard->changeCount();
    return current && expected && *current == *expected;
  };
  if (!unchanged()) return kExitSuccess;

  // 9.-11. Its types, read once with the strings of the same version.
  std::unique_ptr<PasteboardContent> content = pasteboard->content();
  const std::vector<std::string>& typeList = content->types();
  bool rich = content->hasType(NSPasteboardTypeHTML) || content->hasType(NSPasteboardTypeRTF) ||
              content->hasType(NSPasteboardTypeRTFD);
  bool hasPlain = false;
  for (const std::string& type : typeList) {
    if (paste && (type == NSPasteboardTypeFileURL || type == NSPasteboardTypeURL ||
                  type == "NSFilenamesPboardType" ||
                  type == "com.apple.pasteboard.promised-file-url" || isImageType(type, types))) {
      return kExitDeclined;
    }
    if (!hasPlain && isPlainTextType(type, types)) hasPlain = true;
  }
  if (!hasPlain) return plain ? kExitSuccess : kExitDeclined;

  // 12. The first non-empty string of a plain-text candidate.
  std::vector<std::string_view> candidates{"public.utf8-plain-text"};
  if (std::find(candidates.begin(), candidates.end(), NSPasteboardTypeString) == candidates.end()) {
    candidates.push_back(NSPasteboardTypeString);
  }
  candidates.insert(candidates.end(), typeList.begin(), typeList.end());
  std::optional<PasteboardString> found;
  for (std::string_view candidate : candidates) {
    if (!content->hasType(candidate) || !isPlainTextType(candidate, types)) continue;
    std::optional<PasteboardString> string = content->stringForType(candidate, kTextByteLimit);
    if (string && !string->isEmpty()) {
      found = std::move(string);
      break;
    }
  }

  // 13. A change since the first reading drops what was found.
  if (!unchanged()) return kExitSuccess;

  // 14.-15.
  if (!found) return paste && rich ? kExitDeclined : kExitSuccess;
  // A text over the limit was never read, so it has nothing to show; it ends with 74 below.
  if (paste && rich && showsLoss(found->bytes())) return kExitDeclined;

  // 16. The UTF-8 bytes, within the limit.
  std::optional<ByteBuffer> bytes = std::move(*found).takeUtf8(kTextByteLimit);
  if (!bytes) return kExitOutputFailure;
  text = std::move(bytes);
  return kExitSuccess;
}

}  // namespace paste
