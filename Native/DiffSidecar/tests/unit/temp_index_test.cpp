// The temp index: its read form (line ends, skipped lines, the 4096 cap), its written form and
// the atomic rewrite.
#include "server/session_files/temp_index.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "session_file_names.h"
#include "support/temp_directory.h"
#include "test_diff_root.h"

namespace vorn {
namespace {

const std::string A = test_final_name(1);
const std::string B = test_temp_name(2);

struct ReadCase {
  std::string bytes;
  std::vector<std::string> entries;
};

TEST(ParseTempIndex, ReadForm) {
  const ReadCase kCases[] = {
      {"", {}},
      {"\n", {}},
      {A, {A}},
      {A + "\n", {A}},  // a final line feed makes no empty last line
      {A + "\n" + B, {A, B}},
      {A + "\r\n" + B + "\r\n", {A, B}},
      {A + "\r\n" + B, {A, B}},
      {A + "\r\n" + B + "\r", {A}},  // a last line ending in CR keeps it and is skipped
      {A + "\r\r\n" + B, {B}},       // only one CR goes with the line feed
      {"\r" + A + "\n" + B, {B}},    // a leading CR stays
      {"\n\n" + A + "\n\n\n" + B + "\n", {A, B}},  // blank lines
      {" " + A + "\n" + B + " \n\t" + A, {}},      // blanks around names
      {"garbage\n" + A + "\nfoo.patch\n" + B, {A, B}},
      {A + "\n" + A + "\n" + B, {A, A, B}},  // duplicates are taken as they come
      {B + "\n" + A, {B, A}},                // file order
  };
  for (const ReadCase& c : kCases) {
    EXPECT_EQ(parse_temp_index(c.bytes), c.entries) << '"' << c.bytes << '"';
  }
}

TEST(ParseTempIndex, TakesTheFirst4096Names) {
  std::vector<std::string> names = test_final_names(0, 5000);
  std::string bytes = "junk\n" + joined_lines(names, "\n");
  std::vector<std::string> entries = parse_temp_index(bytes);
  ASSERT_EQ(entries.size(), 4096u);
  EXPECT_EQ(entries, std::vector<std::string>(names.begin(), names.begin() + 4096));
}

class TempIndexFile : public testing::Test {
 protected:
  test::TempDirectory dir_;
  const std::shared_ptr<const DiffRoot> handle_ = open_test_diff_root(dir_.path());
};

TEST_F(TempIndexFile, ReadsWhatIsOnDisk) {
  dir_.write(".diff-session-temp-index", A + "\r\n" + B + "\r\n");
  EXPECT_EQ(read_temp_index(*handle_), (std::vector<std::string>{A, B}));
}

TEST_F(TempIndexFile, UnreadableIndexesReadAsEmpty) {
  EXPECT_TRUE(read_temp_index(*handle_).empty());  // missing

  dir_.write(".diff-session-temp-index", A + "\n" + B + "\n\xff\xfe");  // not UTF-8
  EXPECT_TRUE(read_temp_index(*handle_).empty());

  dir_.write(".diff-session-temp-index", A + "\n\xed\xa0\x80");  // an encoded surrogate
  EXPECT_TRUE(read_temp_index(*handle_).empty());

  dir_.write(".diff-session-temp-index", "caf\xc3\xa9\n" + A);  // valid UTF-8 stays readable
  EXPECT_EQ(read_temp_index(*handle_), (std::vector<std::string>{A}));

  std::filesystem::remove(dir_.path(".diff-session-temp-index"));
  ASSERT_EQ(::mkdir(dir_.path(".diff-session-temp-index").c_str(), 0700), 0);  // read error
  EXPECT_TRUE(read_temp_index(*handle_).empty());
}

struct WriteCase {
  std::vector<std::string> entries;
  std::string bytes;
};

TEST_F(TempIndexFile, WrittenFormJoinsWithLineFeeds) {
  const WriteCase kCases[] = {
      {{}, ""},
      {{A}, A},
      {{A, B}, A + "\n" + B},
      {{B, A, B}, B + "\n" + A + "\n" + B},
  };
  for (const WriteCase& c : kCases) {
    ASSERT_TRUE(write_temp_index(*handle_, c.entries));
    EXPECT_EQ(dir_.read(".diff-session-temp-index"), c.bytes);
    EXPECT_EQ(read_temp_index(*handle_), c.entries);
  }
  EXPECT_EQ(dir_.names(), std::set<std::string>{".diff-session-temp-index"});
}

TEST_F(TempIndexFile, FailedRewriteLeavesNoTemporaryBehind) {
  // A directory in the index's place makes the rename fail.
  ASSERT_EQ(::mkdir(dir_.path(".diff-session-temp-index").c_str(), 0700), 0);
  auto written = write_temp_index(*handle_, {A});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Is a directory (os error 21)");
  EXPECT_EQ(dir_.names(), std::set<std::string>{".diff-session-temp-index"});
}

TEST_F(TempIndexFile, LockIsTakenOnTheSideFile) {
  auto lock = lock_temp_index(*handle_);
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_TRUE(dir_.exists(".diff-session-temp-index.lock"));
  EXPECT_FALSE(dir_.exists(".diff-session-temp-index"));  // locking creates no index
}

}  // namespace
}  // namespace vorn
