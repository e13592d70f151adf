/*
 * Checks how raw argv becomes the argument strings and how the mode and the working directory are
 * picked from those strings. Each case builds its list through argumentList, as the program does,
 * then asks selectMode or workingDirectoryArgument about it, so both the conversion and the
 * choosing are covered.
 */
#include "arguments.h"

#include <gtest/gtest.h>

namespace paste {
namespace {

// The initializer list is copied into a vector so that argumentList gets a pointer array and a
// count, as argv and argc arrive.
std::vector<std::string> list(std::initializer_list<const char*> args) {
  std::vector<const char*> argv(args);
  return argumentList(static_cast<int>(argv.size()), argv.data());
}

// An invalid argument keeps its place as an empty string instead of being dropped, so the
// positions of the arguments after it stay the same; the valid two-byte sequence passes through
// unchanged.
TEST(Arguments, InvalidUtf8BecomesEmpty) {
  EXPECT_EQ(list({"worker", "\xFF\xFE", "caf\xC3\xA9"}),
            (std::vector<std::string>{"worker", "", "caf\xC3\xA9"}));
}

TEST(Arguments, ModeSelection) {
  struct Row {
    std::initializer_list<const char*> argv;
    Mode mode;
  };
  const Row kRows[] = {
      {{"worker"}, Mode::kNone},
      {{"worker", "--help"}, Mode::kNone},
      {{"worker", "--vorn-plain-text-paste-server"}, Mode::kServer},
      {{"worker", "--vorn-plain-text-paste-worker"}, Mode::kWorker},
      // The server option wins wherever it stands.
      {{"worker", "--vorn-plain-text-paste-worker", "--vorn-plain-text-paste-server"},
       Mode::kServer},
      {{"worker", "--vorn-plain-text-paste-server", "--vorn-plain-text-paste-worker"},
       Mode::kServer},
      // Argument 0 counts too.
      {{"--vorn-plain-text-paste-server"}, Mode::kServer},
      // Options are whole arguments.
      {{"worker", "--vorn-plain-text-paste-server=1"}, Mode::kNone},
      {{"worker", "--vorn-plain-text-paste-serve"}, Mode::kNone},
  };
  for (const Row& row : kRows) {
    std::vector<std::string> arguments = list(row.argv);
    // The last argument names the row in a failure, since several rows share their first argument.
    SCOPED_TRACE(arguments.back());
    EXPECT_EQ(selectMode(arguments), row.mode);
  }
}

TEST(Arguments, WorkingDirectoryIsTheArgumentAfterTheFirstOption) {
  const char* kOption = "--vorn-paste-preparation-working-directory";
  // Only the first option counts, and the argument after it is taken as it stands, even when it is
  // the option itself; an option with nothing after it gives no value.
  EXPECT_EQ(workingDirectoryArgument(list({"w", kOption, "/a", kOption, "/b"})), "/a");
  EXPECT_EQ(workingDirectoryArgument(list({"w", kOption, kOption})), kOption);
  EXPECT_EQ(workingDirectoryArgument(list({"w", "/a"})), std::nullopt);
  EXPECT_EQ(workingDirectoryArgument(list({"w", "/a", kOption})), std::nullopt);
  EXPECT_EQ(workingDirectoryArgument(list({"w", kOption, "\xFF"})), "");
}

}  // namespace
}  // namespace paste
