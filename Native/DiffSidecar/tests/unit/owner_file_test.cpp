// Owner files: their directory, the create-new write flushed to disk, the read with its
// acceptance rule and its four kinds of failure, and removal by patch name.
#include "server/session_files/owner_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/file_size_limit.h"
#include "platform/stable_storage.h"
#include "server/session_files/diff_root_names.h"
#include "support/temp_directory.h"
#include "test_diff_root.h"

namespace vorn {
namespace {

// The same UUID digits in lower case, upper case and braces; each is written and read back as
// given, and the reader matches the id exactly, so the upper-case form never stands in for the
// lower-case one.
constexpr const char* kLower = "0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
constexpr const char* kUpper = "0F8E2A4C-5B6D-4E7F-8A9B-0C1D2E3F4A5B";
constexpr const char* kBraced = "{0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b}";
// Twenty characters of letters, digits and a hyphen, which the token rule accepts; the read cases
// reject 15 and 81 characters and an underscore.
constexpr const char* kToken = "tok-0123456789abcdef";

// Keeps the permission, setuid, setgid and sticky bits; a failed stat gives 0, which no expected
// mode equals, so a missing path fails the comparison instead of crashing the test.
mode_t mode_of(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

// Each test gets a fresh temporary directory as its diff root; members are initialised in
// declaration order, so dir_ must stay first for the paths and the handle taken from it.
class OwnerFile : public testing::Test {
 protected:
  // Path of the owner file for an id, relative to the diff root, inside the owners directory.
  std::string owner_name(const std::string& id) const {
    return ".diff-session-owners/diff-session-" + id + ".owner.json";
  }

  test::TempDirectory dir_;
  const std::string root_ = dir_.path();
  const std::shared_ptr<const DiffRoot> handle_ = open_test_diff_root(root_);
  const std::string owners_ = dir_.path(".diff-session-owners");
};

TEST_F(OwnerFile, Names) {
  EXPECT_EQ(owner_file_name(kBraced), std::string("diff-session-") + kBraced + ".owner.json");
}

// ensure_owners_dir may be called whether or not the directory exists; either way the result must
// be mode 0700.
TEST_F(OwnerFile, OwnersDirIsMadeWithMode0700) {
  ASSERT_TRUE(ensure_owners_dir(*handle_));
  EXPECT_EQ(mode_of(owners_), 0700u);

  ASSERT_EQ(::chmod(owners_.c_str(), 0755), 0);  // an existing one is set back
  ASSERT_TRUE(ensure_owners_dir(*handle_));
  EXPECT_EQ(mode_of(owners_), 0700u);
}

TEST_F(OwnerFile, OwnersDirFailsWhenAFileIsInTheWay) {
  dir_.write(".diff-session-owners", "");
  auto made = ensure_owners_dir(*handle_);
  ASSERT_FALSE(made);
  // A regular file at that name is not accepted as the directory, and the error is the system text
  // with its number.
  EXPECT_EQ(made.error(), "File exists (os error 17)");
}

TEST_F(OwnerFile, WrittenFormIsCompactJson) {
  ASSERT_TRUE(ensure_owners_dir(*handle_));
  // The umask is process-wide and would mask the created file's mode, so it is cleared for the
  // write and restored right after; 0666 is then exactly the mode the writer asks for.
  mode_t saved = ::umask(0);
  auto written = write_owner_file(*handle_, SessionOwner{kUpper, kToken});
  ::umask(saved);
  ASSERT_TRUE(written) << written.error();
  // Compact JSON: sessionId, then capabilityToken, with no spaces and no trailing newline.
  EXPECT_EQ(dir_.read(owner_name(kUpper)), std::string(R"({"sessionId":")") + kUpper +
                                               R"(","capabilityToken":")" + kToken + R"("})");
  EXPECT_EQ(mode_of(dir_.path(owner_name(kUpper))), 0666u);
}

// What one flush covered: the file and its size at that moment.
struct ObservedFlush {
  // Start values that no real file has, so an unfilled record cannot pass for a match.
  ino_t inode = 0;
  off_t size = -1;
};

// Records every flush to stable storage while it lives.
class FlushRecorder {
 public:
  FlushRecorder() {
    // The hook is called with the flushed descriptor; fstat on it records the file's inode and
    // size at that moment, and a failed fstat records nothing.
    observe_stable_storage_flushes([this](int fd) {
      struct stat status {};
      if (::fstat(fd, &status) == 0) flushes.push_back({status.st_ino, status.st_size});
    });
  }
  // Passing nullptr removes the hook, so it never calls into a destroyed recorder.
  ~FlushRecorder() { observe_stable_storage_flushes(nullptr); }
  // The hook captures this, so a copy would leave it writing into the original.
  FlushRecorder(const FlushRecorder&) = delete;
  FlushRecorder& operator=(const FlushRecorder&) = delete;

  std::vector<ObservedFlush> flushes;
};

TEST_F(OwnerFile, WrittenFileIsFlushedToStableStorageWhole) {
  ASSERT_TRUE(ensure_owners_dir(*handle_));
  FlushRecorder recorder;
  ASSERT_TRUE(write_owner_file(*handle_, SessionOwner{kLower, kToken}));

  struct stat status {};
  ASSERT_EQ(::stat(dir_.path(owner_name(kLower)).c_str(), &status), 0);
  ASSERT_EQ(recorder.flushes.size(), 1u);
  EXPECT_EQ(recorder.flushes[0].inode, status.st_ino);
  // The flush comes after the last byte was written.
  EXPECT_EQ(recorder.flushes[0].size, status.st_size);
  // A non-empty file keeps the size check from passing as 0 against 0.
  EXPECT_GT(status.st_size, 0);
}

TEST_F(OwnerFile, AnExistingOwnerFileIsLeftUntouched) {
  ASSERT_TRUE(ensure_owners_dir(*handle_));
  dir_.write(owner_name(kLower), "theirs");
  // The write only creates new files: an existing one fails with EEXIST and keeps its content.
  auto written = write_owner_file(*handle_, SessionOwner{kLower, kToken});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "File exists (os error 17)");
  EXPECT_EQ(dir_.read(owner_name(kLower)), "theirs");
}

TEST_F(OwnerFile, WriteWithoutTheDirectoryFails) {
  // The write does not create the owners directory, so without it the open fails with ENOENT.
  auto written = write_owner_file(*handle_, SessionOwner{kLower, kToken});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "No such file or directory (os error 2)");
}

TEST_F(OwnerFile, AHalfWrittenOwnerFileIsRemoved) {
  ASSERT_TRUE(ensure_owners_dir(*handle_));
  Status written;
  {
    // The limit is held only for the write; the record is longer than 10 bytes (the id alone is
    // 36), so the write fails partway with EFBIG and the partial file must not stay behind.
    test::FileSizeLimit limit(10);
    written = write_owner_file(*handle_, SessionOwner{kLower, kToken});
  }
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "File too large (os error 27)");
  EXPECT_FALSE(dir_.exists(owner_name(kLower)));
}

TEST_F(OwnerFile, WhatIsWrittenReadsBack) {
  ASSERT_TRUE(ensure_owners_dir(*handle_));
  // Each id form gets its own file name, so the three writes do not collide.
  for (const char* id : {kLower, kUpper, kBraced}) {
    ASSERT_TRUE(write_owner_file(*handle_, SessionOwner{id, kToken}));
    auto owner = read_owner_file(*handle_, id);
    ASSERT_TRUE(owner) << owner.error().message;
    EXPECT_EQ(owner->session_id, id);
    EXPECT_EQ(owner->capability_token, kToken);
  }
}

struct ReadCase {
  const char* what;
  std::string content;
  OwnerFileFailure kind;
  std::string message;
};

// Parse errors cover bad syntax, wrong types, missing or repeated fields and wrong array lengths;
// records that parse but name another session id (letter case included), or a token of the wrong
// length or with an underscore, give kInvalidOwner with one fixed text.
TEST_F(OwnerFile, ReadFailures) {
  const std::string id = kLower;
  const std::string token = kToken;
  const ReadCase kCases[] = {
      {"empty", "", OwnerFileFailure::kParseError, "EOF while parsing a value"},
      {"not JSON", "sessionId", OwnerFileFailure::kParseError, "expected value"},
      {"a string", R"("x")", OwnerFileFailure::kParseError,
       "invalid type: string \"x\", expected struct SessionOwner"},
      {"token missing", R"({"sessionId":")" + id + R"("})", OwnerFileFailure::kParseError,
       "missing field `capabilityToken`"},
      {"repeated key", R"({"sessionId":")" + id + R"(","sessionId":")" + id + R"("})",
       OwnerFileFailure::kParseError, "duplicate field `sessionId`"},
      {"array too short", R"([")" + id + R"("])", OwnerFileFailure::kParseError,
       "invalid length 1, expected struct SessionOwner with 2 elements"},
      {"array too long", R"([")" + id + R"(",")" + token + R"(",1])", OwnerFileFailure::kParseError,
       "trailing characters"},
      {"trailing text", R"({"sessionId":")" + id + R"(","capabilityToken":")" + token + R"("} x)",
       OwnerFileFailure::kParseError, "trailing characters"},
      {"token not a string", R"({"sessionId":")" + id + R"(","capabilityToken":7})",
       OwnerFileFailure::kParseError, "invalid type: integer `7`, expected a string"},
      {"other case of the id",
       R"({"sessionId":")" + std::string(kUpper) + R"(","capabilityToken":")" + token + R"("})",
       OwnerFileFailure::kInvalidOwner, "invalid session owner"},
      {"other session", R"({"sessionId":"x","capabilityToken":")" + token + R"("})",
       OwnerFileFailure::kInvalidOwner, "invalid session owner"},
      {"token of 15 characters",
       R"({"sessionId":")" + id + R"(","capabilityToken":"0123456789abcde"})",
       OwnerFileFailure::kInvalidOwner, "invalid session owner"},
      {"token of 81 characters",
       R"({"sessionId":")" + id + R"(","capabilityToken":")" + std::string(81, 'a') + R"("})",
       OwnerFileFailure::kInvalidOwner, "invalid session owner"},
      {"token with an underscore",
       R"({"sessionId":")" + id + R"(","capabilityToken":"0123456789_abcdef"})",
       OwnerFileFailure::kInvalidOwner, "invalid session owner"},
  };
  ASSERT_TRUE(ensure_owners_dir(*handle_));
  for (const ReadCase& c : kCases) {
    SCOPED_TRACE(c.what);
    dir_.write(owner_name(id), c.content);
    auto owner = read_owner_file(*handle_, id);
    ASSERT_FALSE(owner);
    EXPECT_EQ(owner.error().kind, c.kind);
    // Only the reader's text and the start of the position are compared, since the column depends
    // on each input.
    if (c.kind == OwnerFileFailure::kParseError) {
      // The reader's own text, followed by the position where it stopped.
      EXPECT_TRUE(owner.error().message.starts_with(c.message + " at line 1 column "))
          << owner.error().message;
    } else {
      EXPECT_EQ(owner.error().message, c.message);
    }
  }
}

struct AcceptedCase {
  const char* what;
  std::string content;
};

// Key order, extra keys of any type, a two-element positional array and white space around the
// value are all accepted.
TEST_F(OwnerFile, AcceptedForms) {
  const std::string id = kLower;
  const std::string token = kToken;
  const AcceptedCase kCases[] = {
      {"object", R"({"sessionId":")" + id + R"(","capabilityToken":")" + token + R"("})"},
      {"keys in the other order",
       R"({"capabilityToken":")" + token + R"(","sessionId":")" + id + R"("})"},
      {"other keys ignored",
       R"({"x":[1,{}],"sessionId":")" + id + R"(","capabilityToken":")" + token + R"(","y":null})"},
      {"positional array", R"([")" + id + R"(",")" + token + R"("])"},
      {"white space around",
       " \n{ \"sessionId\" : \"" + id + "\", \"capabilityToken\":\"" + token + "\" }\n"},
  };
  ASSERT_TRUE(ensure_owners_dir(*handle_));
  for (const AcceptedCase& c : kCases) {
    SCOPED_TRACE(c.what);
    dir_.write(owner_name(id), c.content);
    auto owner = read_owner_file(*handle_, id);
    ASSERT_TRUE(owner) << owner.error().message;
    EXPECT_EQ(owner->session_id, id);
    EXPECT_EQ(owner->capability_token, token);
  }
}

TEST_F(OwnerFile, MissingAndUnreadableFilesAreToldApart) {
  auto missing = read_owner_file(*handle_, kLower);  // no owner directory either
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, OwnerFileFailure::kNotFound);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");

  ASSERT_TRUE(ensure_owners_dir(*handle_));
  // A directory at the file's name exists but cannot be read as a file, so this is kReadError with
  // EISDIR rather than kNotFound.
  ASSERT_EQ(::mkdir(dir_.path(owner_name(kLower)).c_str(), 0700), 0);
  auto unreadable = read_owner_file(*handle_, kLower);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind, OwnerFileFailure::kReadError);
  EXPECT_EQ(unreadable.error().message, "Is a directory (os error 21)");
}

TEST_F(OwnerFile, RemovedByEitherPatchName) {
  ASSERT_TRUE(ensure_owners_dir(*handle_));
  // Both the finished patch name and the hidden .tmp name lead back to the id between the prefix
  // and the suffix.
  for (const std::string& patch : {std::string("diff-session-") + kLower + ".patch",
                                   std::string(".diff-session-") + kBraced + ".patch.tmp"}) {
    // The hidden name carries the braced id and the plain name the lower-case id.
    std::string id = patch[0] == '.' ? kBraced : kLower;
    ASSERT_TRUE(write_owner_file(*handle_, SessionOwner{id, kToken}));
    remove_owner_file_for_patch(*handle_, patch);
    EXPECT_FALSE(dir_.exists(owner_name(id))) << patch;
    remove_owner_file_for_patch(*handle_, patch);  // already gone: nothing to report
  }
}

TEST_F(OwnerFile, OtherNamesRemoveNothing) {
  ASSERT_TRUE(ensure_owners_dir(*handle_));
  ASSERT_TRUE(write_owner_file(*handle_, SessionOwner{kLower, kToken}));
  // A hidden name without .tmp, the upper-case id, whose owner file does not exist, and a bare id:
  // none of them may reach the lower-case id's owner file, so no case folding or loose matching
  // takes place.
  for (const std::string& name :
       {std::string(".diff-session-") + kLower + ".patch",
        std::string("diff-session-") + kUpper + ".patch", std::string(kLower)}) {
    remove_owner_file_for_patch(*handle_, name);
    EXPECT_TRUE(dir_.exists(owner_name(kLower))) << name;
  }
}

}  // namespace
}  // namespace vorn
