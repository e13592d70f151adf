// The system's public uniform types and the conformance walk over them.
//
// The table lists the text, image, URL and document types that pasteboards carry, each with the
// parents the platform declares for it. It does not need to be complete: an identifier missing
// here is an unknown type, which the decision treats as neither plain text nor image.
#include <algorithm>
#include <unordered_set>

#include "type_registry.h"

namespace paste::platform {
namespace {

// One row of the built-in table: an identifier with its direct parents.
struct SystemType {
  const char* identifier;
  std::vector<std::string> parents;
};

const std::vector<SystemType>& systemTypes() {
  // The table is built once, on first use, as a function-local static. Each row passes through
  // declare, so lower-casing and dropping duplicate parents apply to it as to any later
  // declaration.
  static const std::vector<SystemType> types = {
      {"public.item", {}},
      {"public.content", {}},
      {"public.composite-content", {"public.content"}},
      {"public.data", {"public.item"}},
      {"public.directory", {"public.item"}},
      {"public.folder", {"public.directory"}},
      {"com.apple.package", {"public.directory"}},
      // Text.
      {"public.text", {"public.data", "public.content"}},
      {"public.plain-text", {"public.text"}},
      {"public.utf8-plain-text", {"public.plain-text"}},
      {"public.utf16-plain-text", {"public.plain-text"}},
      {"public.utf16-external-plain-text", {"public.plain-text"}},
      {"com.apple.traditional-mac-plain-text", {"public.plain-text"}},
      {"public.delimited-values-text", {"public.text"}},
      {"public.comma-separated-values-text", {"public.delimited-values-text"}},
      {"public.tab-separated-values-text", {"public.delimited-values-text"}},
      {"public.utf8-tab-separated-values-text", {"public.tab-separated-values-text"}},
      {"public.source-code", {"public.plain-text"}},
      {"public.c-source", {"public.source-code"}},
      {"public.c-header", {"public.source-code"}},
      {"public.c-plus-plus-source", {"public.source-code"}},
      {"public.c-plus-plus-header", {"public.source-code"}},
      {"public.objective-c-source", {"public.source-code"}},
      {"public.objective-c-plus-plus-source", {"public.source-code"}},
      {"public.swift-source", {"public.source-code"}},
      {"public.assembly-source", {"public.source-code"}},
      {"public.script", {"public.source-code"}},
      {"public.shell-script", {"public.script"}},
      {"public.python-script", {"public.script"}},
      {"public.ruby-script", {"public.script"}},
      {"public.perl-script", {"public.script"}},
      {"public.php-script", {"public.script"}},
      {"com.netscape.javascript-source", {"public.script"}},
      {"net.daringfireball.markdown", {"public.plain-text"}},
      {"public.json", {"public.text"}},
      {"public.xml", {"public.text"}},
      {"public.yaml", {"public.text"}},
      {"public.html", {"public.text"}},
      {"public.rtf", {"public.text"}},
      {"public.vcard", {"public.text"}},
      {"com.apple.rtfd", {"com.apple.package", "public.composite-content"}},
      {"com.apple.flat-rtfd", {"public.data", "public.composite-content"}},
      {"com.adobe.pdf", {"public.data", "public.composite-content"}},
      // Links.
      {"public.url", {"public.data"}},
      {"public.file-url", {"public.url"}},
      // Images.
      {"public.image", {"public.data", "public.content"}},
      {"public.png", {"public.image"}},
      {"public.jpeg", {"public.image"}},
      {"public.tiff", {"public.image"}},
      {"com.compuserve.gif", {"public.image"}},
      {"com.microsoft.bmp", {"public.image"}},
      {"com.microsoft.ico", {"public.image"}},
      {"com.apple.icns", {"public.image"}},
      {"com.apple.pict", {"public.image"}},
      {"public.heif-standard", {"public.image"}},
      {"public.heic", {"public.heif-standard"}},
      {"public.heif", {"public.heif-standard"}},
      {"org.webmproject.webp", {"public.image"}},
      {"public.svg-image", {"public.image"}},
      {"public.camera-raw-image", {"public.image"}},
      // Sound and film, so that they are known types that are neither text nor image.
      {"public.audiovisual-content", {"public.data", "public.content"}},
      {"public.audio", {"public.audiovisual-content"}},
      {"public.movie", {"public.audiovisual-content"}},
  };
  return types;
}

// Only 'A' to 'Z' are changed, and every other byte is kept. "Public.PNG" becomes "public.png",
// which is why matching ignores ASCII case only.
std::string lowerAscii(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lowered;
}

}  // namespace

// This uses the aliasing constructor with an empty owner, so the pointer has no control block and
// never deletes this registry. A caller must not keep it past the registry's lifetime. The base
// answer is the registry itself, as it stands.
std::shared_ptr<const TypeRegistry> TypeRegistry::current() const {
  // Not owned: the registry outlives the questions asked of it.
  return std::shared_ptr<const TypeRegistry>(std::shared_ptr<const void>(), this);
}

TypeTable::TypeTable() {
  for (const SystemType& type : systemTypes()) declare(type.identifier, type.parents);
}

void TypeTable::declare(std::string_view identifier, const std::vector<std::string>& conformsTo) {
  // operator[] creates the entry even for an empty parent list, so a declaration without parents
  // still makes the identifier known. A repeated declaration only appends parents it lacks and
  // never removes one.
  std::vector<std::string>& parents = parents_[lowerAscii(identifier)];
  for (const std::string& parent : conformsTo) {
    std::string lowered = lowerAscii(parent);
    if (std::find(parents.begin(), parents.end(), lowered) == parents.end()) {
      parents.push_back(std::move(lowered));
    }
  }
}

bool TypeTable::isKnownType(std::string_view identifier) const {
  return parents_.contains(lowerAscii(identifier));
}

// This is a depth-first walk over the parents using a stack. Conformance is reflexive because the
// start is compared with the target when it is first popped. "public.heic" reaches "public.image"
// through "public.heif-standard". "public.png" to "public.plain-text" visits image, data, content
// and item, then empties the stack and returns false.
bool TypeTable::conformsTo(std::string_view identifier, std::string_view parent) const {
  std::string start = lowerAscii(identifier);
  // An undeclared identifier conforms to nothing, not even to itself.
  if (!parents_.contains(start)) return false;
  const std::string target = lowerAscii(parent);
  // Declarations may form cycles, so the walk remembers where it has been.
  std::vector<std::string> pending{start};
  std::unordered_set<std::string> seen{start};
  while (!pending.empty()) {
    std::string current = std::move(pending.back());
    pending.pop_back();
    if (current == target) return true;
    auto found = parents_.find(current);
    // A parent that was never declared has no entry of its own, so its branch ends here. That
    // parent can still match as the target, because the target check comes before the lookup.
    if (found == parents_.end()) continue;
    for (const std::string& next : found->second) {
      // Each identifier is marked when it is pushed, so it enters the stack at most once. A cycle
      // such as a→b→a ends after both have been visited.
      if (seen.insert(next).second) pending.push_back(next);
    }
  }
  return false;
}

}  // namespace paste::platform
