// The startup janitor of the built program: which leftovers of earlier processes one start
// removes, judged by modification times set into the past, a few seconds (or minutes) on either
// side of the ages that the program itself uses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "sidecar_process.h"
#include "support/temp_directory.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;

// Sets the modification time of `path` itself (not of a link's target) to `age` before now.
void set_age(const std::string& path, std::chrono::seconds age) {
  auto since_epoch = (std::chrono::system_clock::now() - age).time_since_epoch();
  auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds.count(), nanos.count()}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::string session_id(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

enum class Leftover {
  kTemporaryPatch,  // listed in the temp index, no owner file
  kFinalPatch,      // listed in the temp index, no owner file
  kOrphanOwner,     // an owner file whose session has no patch
  kOwnerLink,       // an orphan owner entry that is a symbolic link to a file of the other age
};

TEST(StartupJanitorBlackboxTest, RemovesLeftoversOnlyFromTheirStaleAgeOn) {
  struct Case {
    Leftover kind;
    std::chrono::seconds age;
    bool kept;
  };
  // Stale from 120 s (temporary patches, orphan owner files) and 24 h (final patches); a start
  // must not take the temporary patch of an open that is still running in another process.
  const Case kCases[] = {
      {Leftover::kTemporaryPatch, 117s, true},
      {Leftover::kTemporaryPatch, 123s, false},
      {Leftover::kFinalPatch, 23h + 57min, true},
      {Leftover::kFinalPatch, 24h + 3min, false},
      {Leftover::kOrphanOwner, 117s, true},
      {Leftover::kOrphanOwner, 123s, false},
      // The link's own time counts, not its target's.
      {Leftover::kOwnerLink, 117s, true},
      {Leftover::kOwnerLink, 123s, false},
  };
  test::TempDirectory dir;
  test::TempDirectory elsewhere;
  std::filesystem::create_directory(dir.path(".diff-session-owners"));
  std::string index;
  std::vector<std::string> names;
  int n = 0;
  for (const Case& c : kCases) {
    std::string id = session_id(++n);
    std::string name;
    switch (c.kind) {
      case Leftover::kTemporaryPatch:
      case Leftover::kFinalPatch:
        name = c.kind == Leftover::kTemporaryPatch ? ".diff-session-" + id + ".patch.tmp"
                                                   : "diff-session-" + id + ".patch";
        dir.write(name, "diff --git a/x b/x\n");
        index += (index.empty() ? "" : "\n") + name;
        break;
      case Leftover::kOrphanOwner:
        name = ".diff-session-owners/diff-session-" + id + ".owner.json";
        dir.write(name,
                  R"({"sessionId":")" + id + R"(","capabilityToken":"token-0123456789abcdef"})");
        break;
      case Leftover::kOwnerLink: {
        name = ".diff-session-owners/diff-session-" + id + ".owner.json";
        std::string target = elsewhere.path(id);
        elsewhere.write(id, "{}");
        set_age(target, c.age == 117s ? 123s : 117s);
        std::filesystem::create_symlink(target, dir.path(name));
        break;
      }
    }
    set_age(dir.path(name), c.age);
    names.push_back(name);
  }
  dir.write(".diff-session-temp-index", index);

  blackbox::ProcessOutcome outcome =
      blackbox::run_sidecar({"rpc", "--root", dir.path(), "--vorn", "/bin/false"},
                            R"({"id":"j","version":1,"method":"protocolHandshake"})");
  ASSERT_EQ(outcome.exit_status, 0) << outcome.err;
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    EXPECT_EQ(dir.exists(names[i]), kCases[i].kept) << names[i] << " " << kCases[i].age.count();
  }
  EXPECT_EQ(elsewhere.names().size(), 2u);  // link targets are never touched
}

}  // namespace
}  // namespace vorn
