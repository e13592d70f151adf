// Uniform type identifiers: which types exist and what they conform to.
//
// The decision asks two questions of a type identifier: does the system know such a type, and does
// it conform to public.plain-text or public.image. A TypeRegistry answers both. Identifiers are
// compared without regard to ASCII case, as the platform does; conformance is reflexive and
// transitive over the declared parents.
//
// TypeTable is the registry as data: it starts with the system's public text, image and related
// types and takes further declarations, as applications declare their own types on the platform.
// The Linux registry (pasteboard_store.h) is a TypeTable plus the types its store declares.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace paste::platform {

class TypeRegistry {
 public:
  virtual ~TypeRegistry() = default;
  // Whether the system knows a type with this identifier.
  virtual bool isKnownType(std::string_view identifier) const = 0;
  // Whether the known type `identifier` conforms to `parent`; false for an unknown type.
  virtual bool conformsTo(std::string_view identifier, std::string_view parent) const = 0;
  // The registry as it stands now, for a series of questions that belong together (one request):
  // a registry that looks for new declarations does so once here rather than for every question.
  virtual std::shared_ptr<const TypeRegistry> current() const;
};

class TypeTable : public TypeRegistry {
 public:
  // A table holding the system's public types.
  TypeTable();

  // Declares `identifier` with the given parents; a second declaration adds to the parents.
  void declare(std::string_view identifier, const std::vector<std::string>& conformsTo);

  bool isKnownType(std::string_view identifier) const override;
  bool conformsTo(std::string_view identifier, std::string_view parent) const override;

 private:
  // Lower-cased identifier -> lower-cased parents.
  std::unordered_map<std::string, std::vector<std::string>> parents_;
};

}  // namespace paste::platform
