/*
 * Exercises a type table that looks up built-in and declared identifiers without regard to case.
 * Conformance follows declared parents, including through cycles and undeclared parents. The
 * store-backed registry's answers follow each later declareTypes call on the same store without
 * being rebuilt. declareTypes must refuse identifiers that hold whitespace and empty identifiers.
 */
#include "platform/type_registry.h"

#include <gtest/gtest.h>

#include "platform/pasteboard_store.h"
#include "temporary_directory_fixture.h"

namespace paste::platform {
namespace {

TEST(TypeTable, KnowsTheSystemTypes) {
  TypeTable table;
  EXPECT_TRUE(table.isKnownType("public.utf8-plain-text"));
  // Lookup ignores letter case, so this mixed-case identifier still matches.
  EXPECT_TRUE(table.isKnownType("Public.PNG"));
  EXPECT_FALSE(table.isKnownType("com.example.unknown"));
  EXPECT_TRUE(table.conformsTo("public.utf8-plain-text", "public.plain-text"));
  EXPECT_TRUE(table.conformsTo("public.utf8-plain-text", "public.utf8-plain-text"));
  EXPECT_TRUE(table.conformsTo("public.utf8-plain-text", "public.data"));
  EXPECT_TRUE(table.conformsTo("public.shell-script", "public.plain-text"));
  EXPECT_TRUE(table.conformsTo("public.heic", "public.image"));
  EXPECT_FALSE(table.conformsTo("public.html", "public.plain-text"));
  EXPECT_FALSE(table.conformsTo("public.png", "public.plain-text"));
  // Conformance runs only from a type up to its ancestors, never downward.
  EXPECT_FALSE(table.conformsTo("public.plain-text", "public.utf8-plain-text"));
  // An unknown type conforms to nothing, not even to itself.
  EXPECT_FALSE(table.conformsTo("com.example.unknown", "com.example.unknown"));
}

TEST(TypeTable, DeclaredTypesConformThroughTheirParents) {
  TypeTable table;
  table.declare("com.example.a", {"com.example.b"});
  table.declare("com.example.b", {"com.example.a"});  // A cycle.
  // Identifier a reaches public.plain-text through b, and the a–b cycle must not make the lookup
  // loop forever.
  table.declare("com.example.b", {"public.plain-text"});
  EXPECT_TRUE(table.isKnownType("COM.EXAMPLE.A"));
  EXPECT_TRUE(table.conformsTo("com.example.a", "public.plain-text"));
  EXPECT_FALSE(table.conformsTo("com.example.a", "public.image"));
  // A parent that is not declared is a dead end, not a failure.
  table.declare("com.example.c", {"com.example.undeclared"});
  EXPECT_TRUE(table.isKnownType("com.example.c"));
  EXPECT_FALSE(table.conformsTo("com.example.c", "public.plain-text"));
}

TEST(StoreTypeRegistry, SeesDeclarationsOfItsStoreAsTheyChange) {
  testing::ScratchDirectory scratch;
  std::string store = scratch / "store";
  StoreTypeRegistry registry(store);
  EXPECT_TRUE(registry.isKnownType("public.plain-text"));
  EXPECT_FALSE(registry.isKnownType("com.example.note"));

  std::string error;
  // The store directory does not exist before this call; the registry built earlier still sees the
  // new declaration.
  ASSERT_TRUE(declareTypes(store, {{"com.example.note", {"public.plain-text"}}}, &error)) << error;
  EXPECT_TRUE(registry.conformsTo("com.example.note", "public.plain-text"));

  ASSERT_TRUE(declareTypes(
      store, {{"com.example.note", {"public.image"}}, {"com.example.other", {}}}, &error))
      << error;
  // The second call replaces the earlier parents of com.example.note rather than adding to them.
  EXPECT_FALSE(registry.conformsTo("com.example.note", "public.plain-text"));
  EXPECT_TRUE(registry.conformsTo("com.example.note", "public.image"));
  EXPECT_TRUE(registry.isKnownType("com.example.other"));

  // A store that is not private declares nothing.
  ASSERT_EQ(chmod(store.c_str(), 0755), 0);
  // Once the store's mode lets others in, all of its declarations are ignored, while built-in
  // types stay known.
  EXPECT_FALSE(registry.isKnownType("com.example.note"));
  EXPECT_TRUE(registry.isKnownType("public.png"));
}

TEST(StoreTypeRegistry, RefusesIdentifiersThatCannotBeStored) {
  testing::ScratchDirectory scratch;
  std::string error;
  // Whitespace in a type or in one of its parents is refused, and so is an empty identifier.
  EXPECT_FALSE(declareTypes(scratch / "store", {{"com.example.with space", {}}}, &error));
  EXPECT_FALSE(declareTypes(scratch / "store", {{"com.example.a", {"bad\nparent"}}}, &error));
  EXPECT_FALSE(declareTypes(scratch / "store", {{"", {}}}, &error));
}

}  // namespace
}  // namespace paste::platform
