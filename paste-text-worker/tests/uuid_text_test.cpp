/*
 * Tabulates strings that isUuidText should accept or reject. Only the 36-character hyphenated form
 * of 32 hexadecimal digits, in either letter case, is accepted. Braces, padding, missing or extra
 * digits and other separators are rejected.
 */
#include "platform/uuid_text.h"

#include <gtest/gtest.h>

namespace paste::platform {
namespace {

TEST(UuidText, AcceptsOnlyTheHyphenatedForm) {
  struct Row {
    const char* text;
    bool accepted;
  };
  const Row kRows[] = {
      {"123e4567-e89b-12d3-a456-426614174000", true},
      {"123E4567-E89B-12D3-A456-426614174000", true},
      {"00000000-0000-0000-0000-000000000000", true},
      {"123e4567e89b12d3a456426614174000", false},        // No hyphens.
      {"{123e4567-e89b-12d3-a456-426614174000}", false},  // Braces.
      {"123e4567-e89b-12d3-a456-42661417400", false},     // One digit short.
      {"123e4567-e89b-12d3-a456-4266141740000", false},   // One digit more.
      {"123e4567-e89b-12d3-a456-42661417400g", false},    // Not hexadecimal.
      {"123e4567-e89b-12d3-a456_426614174000", false},    // Wrong separator.
      {"123e456-7e89b-12d3-a456-426614174000", false},    // Hyphen out of place.
      {" 23e4567-e89b-12d3-a456-426614174000", false},
      {"", false},
  };
  // The text is streamed into any failure message, so a mismatch names its input.
  for (const Row& row : kRows) {
    EXPECT_EQ(isUuidText(row.text), row.accepted) << row.text;
  }
}

}  // namespace
}  // namespace paste::platform
