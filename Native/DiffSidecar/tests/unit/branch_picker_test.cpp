// Reading the host tool's branch list and writing it back in the object form.
#include "protocol/branch_picker.h"

#include <gtest/gtest.h>

#include "protocol/json_writer.h"

namespace vorn {
namespace {

// Parses the tool output, then writes the parsed value back through JsonWriter, so one string
// checks both directions at once. A parse failure becomes "error: " plus the parser's message, and
// the loop below tells it apart from written JSON by that prefix alone.
std::string round_trip(std::string_view output) {
  auto parsed = parse_branch_list_result(output);
  if (!parsed) return "error: " + parsed.error();
  JsonWriter w;
  write_branch_list_result(w, *parsed);
  return std::move(w).take();
}

// One input and what it should write back; the read must fail when written is null.
struct Case {
  const char* output;
  const char* written;  // nullptr: the read fails
};

TEST(BranchPicker, ReadsAndWritesBack) {
  // Points not spelled out in the cases: a space and a newline after the value are accepted, but a
  // second value or a log line after it fails. In the array form a row needs exactly seven
  // positions, and both six and eight fail. Confidence is case-sensitive in both of its forms.
  // Current must be a JSON boolean, not a string or a number. A group without rows fails, and so
  // does a row that repeats a key.
  const Case kCases[] = {
      {R"({"groups":[]})", R"({"groups":[]})"},
      {R"({"groups":[{"id":"g","label":"G","rows":[]}]})",
       R"({"groups":[{"id":"g","label":"G","rows":[]}]})"},
      // Only ref and label; a null optional field and an unknown key are left out.
      {R"({"groups":[{"id":"g","label":"G","rows":[{"ref":"r","label":"l","secondary":null,)"
       R"("extra":[1]}]}]} )"
       "\n",
       R"({"groups":[{"id":"g","label":"G","rows":[{"ref":"r","label":"l"}]}]})"},
      // Every optional field, confidence in its object form.
      {R"({"groups":[{"id":"suggested","label":"S","rows":[{"ref":"main","label":"main",)"
       R"("secondary":"s","reason":"why","confidence":{"low":null},"current":true,)"
       R"("worktreeDir":"/w"}]}]})",
       R"({"groups":[{"id":"suggested","label":"S","rows":[{"ref":"main","label":"main",)"
       R"("secondary":"s","reason":"why","confidence":"low","current":true,"worktreeDir":"/w"}]}]})"},
      // Array forms: a row needs all seven positions.
      {R"([[["g","G",[["r","l",null,null,"high",false,null]]]]])",
       R"({"groups":[{"id":"g","label":"G","rows":[{"ref":"r","label":"l","confidence":"high",)"
       R"("current":false}]}]})"},
      {R"([[["g","G",[["r","l",null,null,"high",false]]]]])", nullptr},
      {R"([[["g","G",[["r","l",null,null,null,null,null,null]]]]])", nullptr},
      {R"({"groups":[{"id":"g","label":"G","rows":[{"ref":"r","label":"l","confidence":"High"}]}]})",
       nullptr},
      // The object form of confidence: exactly one key, "high" or "low", whose value is null.
      {R"({"groups":[{"id":"g","label":"G","rows":[{"ref":"r","label":"l","confidence":)"
       R"({"high":null}}]}]})",
       R"({"groups":[{"id":"g","label":"G","rows":[{"ref":"r","label":"l","confidence":"high"}]}]})"},
      {R"({"groups":[{"id":"g","label":"G","rows":[{"ref":"r","label":"l","confidence":)"
       R"({"low":null,"high":null}}]}]})",
       nullptr},
      {R"({"groups":[{"id":"g","label":"G","rows":[{"ref":"r","label":"l","confidence":)"
       R"({"low":null,"extra":null}}]}]})",
       nullptr},
      {R"({"groups":[{"id":"g","label":"G","rows":[{"ref":"r","label":"l","confidence":{}}]}]})",
       nullptr},
      {R"({"groups":[{"id":"g","label":"G","rows":[{"ref":"r","label":"l","confidence":)"
       R"({"low":true}}]}]})",
       nullptr},
      {R"({"groups":[{"id":"g","label":"G","rows":[{"ref":"r","label":"l","confidence":)"
       R"({"high":"high"}}]}]})",
       nullptr},
      {R"({"groups":[{"id":"g","label":"G","rows":[{"ref":"r","label":"l","confidence":)"
       R"({"low":{}}}]}]})",
       nullptr},
      {R"({"groups":[{"id":"g","label":"G","rows":[{"ref":"r","label":"l","confidence":)"
       R"({"Low":null}}]}]})",
       nullptr},
      {R"({"groups":[{"id":"g","label":"G","rows":[{"ref":"r","label":"l","current":"true"}]}]})",
       nullptr},
      {R"({"groups":[{"id":"g","label":"G","rows":[{"ref":"r","label":"l","current":1}]}]})",
       nullptr},
      {R"({"groups":[{"id":"g","label":"G"}]})", nullptr},
      {R"({"groups":[{"id":"g","label":"G","rows":[{"ref":"r","label":"l","label":"m"}]}]})",
       nullptr},
      {R"({"groups":[]} {"groups":[]})", nullptr},
      {R"({"groups":[]})"
       "\nwarning: log line\n",
       nullptr},
  };
  // All cases run in one test, so a failure names its input through the streamed message rather
  // than a test name.
  for (const Case& c : kCases) {
    std::string result = round_trip(c.output);
    if (c.written) {
      // Written output must match byte for byte, which fixes the key order and the dropping of
      // absent optional fields.
      EXPECT_EQ(result, c.written) << c.output;
    } else {
      // Only the prefix is checked, so any parser message passes; the result is streamed as well,
      // to show what was written when a read that should fail succeeded.
      EXPECT_TRUE(result.starts_with("error: ")) << c.output << " gave " << result;
    }
  }
}

}  // namespace
}  // namespace vorn
