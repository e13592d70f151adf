// A file of 64 GiB (sparse, so it costs the disk nothing) at each name in the diff root that the
// sidecar reads whole. Each read is bounded by a limit that fits the file's format, so the huge
// file is one that cannot be read: the request is answered as the command answers an unreadable
// file of that kind, the process exits 0 after its response line and stays small.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "hostile_root_fixture.h"

namespace vorn::blackbox {
namespace {

constexpr off_t kHugeSize = off_t{64} << 30;
// Far above any limit of the sidecar's reads, far below a file read whole.
constexpr long kMostResidentKiB = 128 * 1024;

void make_huge(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::ftruncate(fd, kHugeSize), 0) << path;
  ::close(fd);
}

struct HugeFileCase {
  const char* what;
  std::function<std::string(test::TempDirectory&)> huge_name;  // lays out the root, names the file
  std::string request;
  const char* answer;
};

using HugeFileTest = HostileRootTest;

TEST_F(HugeFileTest, EachWholeFileReadIsBounded) {
  const HugeFileCase cases[] = {
      {"temp index: read as empty, then rewritten",
       [](test::TempDirectory&) { return std::string(".diff-session-temp-index"); }, handshake(),
       "handshake"},
      // The janitor reads the owner file of an old listed patch that no lease protects.
      {"owner file of a listed final patch: the patch is kept",
       [](test::TempDirectory& dir) {
         listed_session(dir);
         return owner_name(kId);
       },
       handshake(), "handshake"},
      // The only branch-session file is the huge one: nothing grants the token.
      {"branch-session file of a close: passed over",
       [](test::TempDirectory&) { return std::string(".branch-session-g.json"); }, close(kId),
       "notAllowed"},
      {"manifest of a patch-source open: no entry resolves",
       [](test::TempDirectory&) { return manifest_name(); }, open_patch("/keep.html"),
       "notAllowed"},
  };
  for (const HugeFileCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDirectory dir;
    lay_out(dir);
    const std::string name = c.huge_name(dir);
    make_huge(dir.path(name));

    SidecarProcess sidecar({"rpc", "--root", dir.path(), "--vorn", tool_});
    sidecar.write_stdin(c.request);
    sidecar.close_stdin();
    ProcessOutcome outcome = sidecar.wait_within(kHangBound);
    EXPECT_FALSE(outcome.killed_at_bound);
    EXPECT_EQ(outcome.term_signal, 0);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
    EXPECT_EQ(answer_of(outcome.out), c.answer);
    EXPECT_EQ(outcome.err, "");
  }
  // The largest resident set of any child reaped so far: every sidecar above, and Git.
  rusage usage{};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, kMostResidentKiB);
}

}  // namespace
}  // namespace vorn::blackbox
