// Git diff generation on real repositories: the patch bytes against Git's own output, the
// limits, the merge base of branch sources, generated paths, and how Git children end.
#include "server/git/git_diff.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "git_repository_fixture.h"
#include "run_awaitable.h"
#include "server/git/generated_paths.h"
#include "server/git/git_patch.h"
#include "test_diff_root.h"

namespace vorn {

namespace asio = boost::asio;
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using namespace boost::asio::experimental::awaitable_operators;
using test::run_awaitable;
using test::shell_quote;

constexpr const char* kDiffOptions = "diff --no-ext-diff --no-color --binary ";

class GitDiffTest : public test::GitRepositoryTest {
 protected:
  // Runs write_git_patch into a fresh temporary patch (created empty, as session open does).
  Status write_patch(const DiffSource& source, std::uint64_t limit = kPatchLimit,
                     GitLimits limits = {}) {
    test::write_file(patch_path_, "");
    return run_awaitable(write_git_patch(source, root_, patch_file(), limit, limits));
  }
  // The temporary patch as session open hands it over: a descriptor open for writing.
  PatchFile patch_file() const {
    return PatchFile::adopt(UniqueFd(::open(patch_path_.c_str(), O_WRONLY | O_CLOEXEC)));
  }
  std::string patch() { return test::read_file(patch_path_); }
  bool patch_exists() { return std::filesystem::exists(patch_path_); }

  std::vector<std::string> generated(const DiffSource& source, GitLimits limits = {}) {
    return run_awaitable(find_generated_paths(source, root_, limits));
  }

  // A committed repository with a text file, a binary file and a file to delete.
  void commit_base() {
    repo_.write("a.txt", "one\ntwo\nthree\n");
    repo_.write("image.bin", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s + std::string(300, '\0'));
    repo_.write("old.txt", "going away\n");
    repo_.commit_all("base");
  }

  std::string patch_path_ = work_.path("patch.tmp");
};

TEST_F(GitDiffTest, StagedPatchEqualsGitsOwnOutput) {
  commit_base();
  repo_.write("a.txt", "one\n2\nthree\nfour\n");
  repo_.write("new.bin", "\0\1\2\3\xff\xfe"s + std::string(5000, '\x7f'));
  repo_.git("rm -q old.txt");
  repo_.git("add -A");
  repo_.write("a.txt", "unstaged change only\n");  // not part of the staged diff

  auto written = write_patch(StagedSource{root_});
  ASSERT_TRUE(written) << written.error();
  std::string expected = repo_.git(std::string(kDiffOptions) + "--cached --");
  EXPECT_NE(expected.find("GIT binary patch"), std::string::npos);
  EXPECT_EQ(patch(), expected);
}

TEST_F(GitDiffTest, UnstagedPatchIsTheDiffThenEachUntrackedFileInListingOrder) {
  commit_base();
  repo_.write(".gitignore", "ignored.txt\n");
  repo_.git("add .gitignore");
  repo_.write("a.txt", "one\nTWO\nthree\n");
  repo_.write("ignored.txt", "never listed\n");
  repo_.write("untracked one.txt", "hello\n");
  std::filesystem::create_directory(repo_.path("sub"));
  repo_.write("sub/blob.bin", "\0\xff\0\xff"s + std::string(100, '\x01'));
  repo_.write("z.txt", "last\n");

  ASSERT_TRUE(write_patch(UnstagedSource{root_}));
  std::string expected = repo_.git(std::string(kDiffOptions) + "--");
  std::vector<std::string> names = repo_.untracked_names();
  ASSERT_EQ(names.size(), 3u);
  for (const std::string& name : names) expected += repo_.untracked_diff(name);
  EXPECT_EQ(patch(), expected);
  EXPECT_EQ(patch().find("never listed"), std::string::npos);
}

TEST_F(GitDiffTest, BranchPatchDiffsAgainstTheMergeBase) {
  commit_base();
  repo_.git("branch -M main");
  repo_.git("checkout -q -b feature");
  repo_.write("a.txt", "feature\n");
  repo_.commit_all("feature work");
  repo_.git("checkout -q main");
  repo_.write("main-only.txt", "main moved on\n");
  repo_.commit_all("main work");
  repo_.git("checkout -q feature");
  repo_.write("wip.txt", "not committed\n");
  repo_.git("add wip.txt");
  // A ref whose name begins with a hyphen, reachable only as a revision.
  repo_.git("update-ref refs/heads/-dash main");

  std::string merge_base = repo_.git("merge-base HEAD main");
  merge_base.pop_back();
  std::string expected = repo_.git(std::string(kDiffOptions) + merge_base + " --");
  for (const char* base : {"main", "-dash"}) {
    ASSERT_TRUE(write_patch(BranchSource{root_, base})) << base;
    EXPECT_EQ(patch(), expected) << base;
  }
  EXPECT_EQ(expected.find("main moved on"), std::string::npos);
}

TEST_F(GitDiffTest, BaseRefsThatNameNoCommitFailAndLeaveThePatchToTheCaller) {
  commit_base();
  std::string leak = work_.path("leak");
  const std::string kBases[] = {
      "no-such-branch",
      "--output=" + leak,  // taken as a revision, never as an option
      "-q",
      "HEAD:a.txt",  // names a blob, not a commit
  };
  for (const std::string& base : kBases) {
    EXPECT_FALSE(write_patch(BranchSource{root_, base})) << base;
    EXPECT_TRUE(patch_exists()) << base;
  }
  EXPECT_FALSE(std::filesystem::exists(leak));
  EXPECT_FALSE(run_awaitable(resolve_merge_base(root_, "--output=" + leak)));
  EXPECT_FALSE(std::filesystem::exists(leak));
}

TEST_F(GitDiffTest, SourcesWithoutSelectionFailWithoutTouchingThePatch) {
  commit_base();
  repo_.write("a.txt", "changed\n");
  repo_.git("add a.txt");
  const DiffSource kSources[] = {BranchSource{root_, std::nullopt}, PatchSource{"x.patch"}};
  for (const DiffSource& source : kSources) {
    test::write_file(patch_path_, "kept");
    EXPECT_FALSE(run_awaitable(write_git_patch(source, root_, patch_file(), kPatchLimit)));
    EXPECT_EQ(patch(), "kept");
    EXPECT_EQ(generated(source), std::vector<std::string>{});
  }
}

TEST_F(GitDiffTest, PatchLimitAcceptsExactlyItsSize) {
  commit_base();
  repo_.write("big.txt", test::text_bytes(300'000, 1));
  repo_.git("add big.txt");
  std::string expected = repo_.git(std::string(kDiffOptions) + "--cached --");
  GitLimits small_chunks;
  small_chunks.read_chunk = 4096;  // many chunks, the limit crossed in the middle of one

  ASSERT_TRUE(write_patch(StagedSource{root_}, expected.size(), small_chunks));
  EXPECT_EQ(patch(), expected);

  EXPECT_FALSE(write_patch(StagedSource{root_}, expected.size() - 1, small_chunks));
  EXPECT_TRUE(patch_exists());  // removing it is the duty of its creator
}

TEST_F(GitDiffTest, FailedStreamKillsAndReapsGit) {
  commit_base();
  // A textconv filter that reports the pid of the git running it; git then streams megabytes
  // and is still writing when the limit stops it.
  std::string pid_file = work_.path("git.pid");
  std::string filter = work_.path("report-git");
  test::write_script(filter,
                     "p=$PPID; while [ \"$(cat /proc/$p/comm)\" != git ]; do "
                     "p=$(cut -d' ' -f4 /proc/$p/stat); done\necho $p > " +
                         shell_quote(pid_file) + "\ncat \"$1\"\n");
  repo_.git("config diff.report.textconv " + shell_quote(filter));
  repo_.write(".gitattributes", "*.txt diff=report\n");
  repo_.write("huge.txt", test::text_bytes(8 << 20, 2));
  repo_.git("add -A");

  EXPECT_FALSE(write_patch(StagedSource{root_}, 100'000));
  pid_t git_pid = std::stoi(test::read_file(pid_file));
  EXPECT_TRUE(test::process_is_gone(git_pid));  // killed and reaped, not left a zombie
}

TEST_F(GitDiffTest, AbandonedPatchRunKillsGit) {
  commit_base();
  repo_.write(".gitattributes", "stall.txt diff=stall\n");
  // Git stalls on stall.txt, before any output, or after the diff of a larger file that sorts
  // first has gone through the pipe into the patch.
  for (std::size_t output_before : {std::size_t{0}, std::size_t{3} << 20}) {
    SCOPED_TRACE(output_before);
    if (output_before > 0) repo_.write("a-plain.txt", test::text_bytes(output_before, 3));
    repo_.write("stall.txt", "changed " + std::to_string(output_before) + "\n");
    repo_.git("add -A");
    test::write_file(patch_path_, "");
    test::PidPipe pid_pipe(work_.path("pid-" + std::to_string(output_before)));
    std::string filter = work_.path("stall-git-" + std::to_string(output_before));
    test::write_script(filter,
                       "p=$PPID; while [ \"$(cat /proc/$p/comm)\" != git ]; do "
                       "p=$(cut -d' ' -f4 /proc/$p/stat); done\necho $p > " +
                           shell_quote(pid_pipe.path()) + "\nexec sleep 30\n");
    repo_.git("config diff.stall.textconv " + shell_quote(filter));

    auto started = std::chrono::steady_clock::now();
    auto outcome = run_awaitable([&]() -> asio::awaitable<std::variant<Status, pid_t>> {
      DiffSource source = StagedSource{root_};
      co_return co_await (write_git_patch(std::move(source), root_, patch_file(), kPatchLimit) ||
                          pid_pipe.read_pid());
    }());
    ASSERT_EQ(outcome.index(), 1u);
    // The cancelled run kills Git on its way out (and may reap it). Git would otherwise wait for
    // its stalled filter for half a minute, and so would a run that waited for Git to end; the
    // bound is far from both.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    pid_t git_pid = std::get<1>(outcome);
    EXPECT_TRUE(test::process_is_gone(git_pid) || test::reaped_after_sigkill(git_pid));
  }
}

TEST_F(GitDiffTest, MainDiffMustExitWithStatusZero) {
  commit_base();
  repo_.git("config diff.broken.textconv false");
  repo_.write(".gitattributes", "*.txt diff=broken\n");
  repo_.write("a.txt", "changed\n");
  repo_.git("add -A");
  EXPECT_FALSE(write_patch(StagedSource{root_}));
}

TEST_F(GitDiffTest, UntrackedFilesThatDoNotFitAreLeftOutWhileLaterOnesFollow) {
  commit_base();
  repo_.write("a.txt", "modified\n");
  repo_.write("u1.txt", "small one\n");
  repo_.write("u2.txt", test::text_bytes(20'000, 3));
  repo_.write("u3.txt", "small three\n");
  std::string main_diff = repo_.git(std::string(kDiffOptions) + "--");
  std::string small = repo_.untracked_diff("u1.txt") + repo_.untracked_diff("u3.txt");

  // The per-file cap keeps u2 out.
  GitLimits capped;
  capped.untracked_diff_limit = 10'000;
  ASSERT_TRUE(write_patch(UnstagedSource{root_}, kPatchLimit, capped));
  EXPECT_EQ(patch(), main_diff + small);

  // What the patch limit leaves keeps u2 out just the same.
  ASSERT_TRUE(write_patch(UnstagedSource{root_}, main_diff.size() + small.size() + 100));
  EXPECT_EQ(patch(), main_diff + small);

  // With room for everything, u2 is there in listing order.
  ASSERT_TRUE(write_patch(UnstagedSource{root_}));
  EXPECT_EQ(patch(), main_diff + repo_.untracked_diff("u1.txt") + repo_.untracked_diff("u2.txt") +
                         repo_.untracked_diff("u3.txt"));
}

TEST_F(GitDiffTest, AtMost512UntrackedFilesAreAppended) {
  commit_base();
  for (int i = 0; i < 600; ++i)
    repo_.write("u" + std::to_string(i) + ".txt", std::to_string(i) + "\n");
  std::vector<std::string> names = repo_.untracked_names();
  ASSERT_EQ(names.size(), 600u);

  ASSERT_TRUE(write_patch(UnstagedSource{root_}));
  std::string expected;
  for (std::size_t i = 0; i < 512; ++i) {
    expected += "diff --git a/" + names[i] + " b/" + names[i] + "\n";
  }
  std::string headers;
  std::string written = patch();
  for (std::size_t at = 0; (at = written.find("diff --git ", at)) != std::string::npos;) {
    std::size_t end = written.find('\n', at) + 1;
    headers += written.substr(at, end - at);
    at = end;
  }
  EXPECT_EQ(headers, expected);
}

TEST_F(GitDiffTest, OversizedUntrackedListingIsIgnored) {
  commit_base();
  repo_.write(".gitattributes", "*.gen linguist-generated\n");
  repo_.write("changed.gen", "x\n");
  repo_.commit_all("gen");
  repo_.write("changed.gen", "y\n");
  repo_.write("untracked-with-a-long-name.gen", "new\n");
  GitLimits tight;
  tight.listing_output_limit = 20;  // "changed.gen\0" fits, the untracked listing does not

  EXPECT_EQ(run_awaitable(list_untracked_files(root_, tight)), std::vector<std::string>{});
  ASSERT_TRUE(write_patch(UnstagedSource{root_}, kPatchLimit, tight));
  EXPECT_EQ(patch(), repo_.git(std::string(kDiffOptions) + "--"));
  EXPECT_EQ(generated(UnstagedSource{root_}, tight), std::vector<std::string>{"changed.gen"});
  EXPECT_EQ(generated(UnstagedSource{root_}),
            (std::vector<std::string>{"changed.gen", "untracked-with-a-long-name.gen"}));
}

TEST_F(GitDiffTest, GeneratedPathsFollowGitsOrderEachOnce) {
  commit_base();
  repo_.write(".gitattributes",
              "*.gen linguist-generated\n"
              "*.lock -diff\n"
              "both.dat linguist-generated=true -diff\n"
              "only-true.dat linguist-generated=true\n"
              "plain.gen linguist-generated=false\n"
              "other.dat diff\n");
  repo_.commit_all("attributes");
  for (const char* name :
       {"z.gen", "a.lock", "both.dat", "only-true.dat", "plain.gen", "other.dat", "m.txt"}) {
    repo_.write(name, "content\n");
  }
  repo_.git("add -A");
  repo_.write("untracked.gen", "u\n");

  // Git lists changed paths sorted; the answer keeps that order and adds untracked names last.
  // "only-true.dat" is decided by linguist-generated=true alone.
  EXPECT_EQ(generated(StagedSource{root_}),
            (std::vector<std::string>{"a.lock", "both.dat", "only-true.dat", "z.gen"}));
  repo_.git("commit -q -m staged");
  for (const char* name : {"z.gen", "a.lock", "both.dat", "only-true.dat", "plain.gen", "m.txt"}) {
    repo_.write(name, "changed\n");
  }
  EXPECT_EQ(
      generated(UnstagedSource{root_}),
      (std::vector<std::string>{"a.lock", "both.dat", "only-true.dat", "z.gen", "untracked.gen"}));
  EXPECT_EQ(generated(BranchSource{root_, "HEAD~1"}),
            (std::vector<std::string>{"a.lock", "both.dat", "only-true.dat", "z.gen"}));
}

TEST_F(GitDiffTest, TooManyCandidatesGiveNoGeneratedPaths) {
  commit_base();
  repo_.write(".gitattributes", "*.gen linguist-generated\n");
  repo_.commit_all("attributes");
  for (int i = 0; i < 8193; ++i) repo_.write("f" + std::to_string(i) + ".gen", "x\n");
  repo_.git("add -A");
  EXPECT_EQ(generated(StagedSource{root_}), std::vector<std::string>{});

  GitLimits limits;
  limits.check_attr_candidate_limit = 8193;
  EXPECT_EQ(generated(StagedSource{root_}, limits).size(), 8193u);
}

TEST_F(GitDiffTest, NonUtf8PathIsReportedWithReplacementCharacter) {
  commit_base();
  repo_.write(".gitattributes", "*.gen linguist-generated\n");
  repo_.commit_all("attributes");
  repo_.write("caf\xe9.gen", "x\n");
  repo_.git("add -A");
  EXPECT_EQ(generated(StagedSource{root_}), std::vector<std::string>{"caf\xEF\xBF\xBD.gen"});

  // The untracked file's diff is found under its real name.
  repo_.git("rm -q --cached " + shell_quote("caf\xe9.gen"));
  ASSERT_TRUE(write_patch(UnstagedSource{root_}));
  EXPECT_EQ(patch(), repo_.untracked_diff("caf\xe9.gen"));
  EXPECT_EQ(generated(UnstagedSource{root_}), std::vector<std::string>{"caf\xEF\xBF\xBD.gen"});
}

TEST_F(GitDiffTest, RunGitLineAnswersOneTrimmedLineOrNothing) {
  commit_base();
  struct Case {
    std::string printed;  // printf format of a shell alias
    std::optional<std::string> line;
  };
  const Case kCases[] = {
      {"abc123\\n", "abc123"},
      {"  abc \\r\\n", "abc"},
      {"a b", "a b"},
      {"one\\ntwo\\n", std::nullopt},
      {"one\\rtwo", std::nullopt},
      {"", std::nullopt},
      {" \\t\\n", std::nullopt},
      {"\\377\\n", std::nullopt},  // not UTF-8
      {std::string(4096, 'x'), std::string(4096, 'x')},
      {std::string(4097, 'x'), std::nullopt},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"-c", "alias.say=!printf '" + c.printed + "'", "say"};
    EXPECT_EQ(run_awaitable(run_git_line(root_, args)), c.line) << c.printed;
  }
  std::vector<std::string> failing = {"-c", "alias.say=!printf 'abc\\n'; exit 1", "say"};
  EXPECT_EQ(run_awaitable(run_git_line(root_, failing)), std::nullopt);
}

TEST_F(GitDiffTest, RunGitLineGivesUpAtItsTimeLimit) {
  GitLimits limits;
  limits.run_time_limit = 100ms;
  std::vector<std::string> args = {"-c", "alias.stall=!exec sleep 5", "stall"};
  EXPECT_EQ(run_awaitable(run_git_line(root_, args, limits)), std::nullopt);
}

TEST_F(GitDiffTest, StandardStreamsOfEachRunKind) {
  commit_base();
  // Where git's own standard streams lead, as seen by a child of git.
  const std::string kDescribeGit =
      "p=$PPID; while [ \"$(cat /proc/$p/comm)\" != git ]; do p=$(cut -d' ' -f4 /proc/$p/stat); "
      "done; for n in 0 1 2; do readlink /proc/$p/fd/$n | cut -d: -f1; done";
  std::vector<std::string> args = {"-c", "alias.streams=!" + kDescribeGit, "streams"};
  auto collected = run_awaitable(run_git_collected(root_, args));
  ASSERT_TRUE(collected);
  EXPECT_EQ(collected->output, "/dev/null\npipe\npipe\n");

  std::string filter = work_.path("describe-git");
  test::write_script(filter, kDescribeGit + "\ncat \"$1\"\n");
  repo_.git("config diff.describe.textconv " + shell_quote(filter));
  repo_.write(".gitattributes", "*.txt diff=describe\n");
  repo_.write("fresh.txt", "new file\n");
  repo_.git("add -A");
  ASSERT_TRUE(write_patch(StagedSource{root_}));
  // The streamed run: only standard output is a pipe.
  EXPECT_NE(patch().find("+/dev/null\n+pipe\n+/dev/null\n+new file\n"), std::string::npos)
      << patch();

  ChildCommand bare = git_command();
  EXPECT_EQ(bare.program, "/usr/bin/git");
  EXPECT_TRUE(bare.args.empty());
  EXPECT_FALSE(bare.kill_on_drop);
  ChildCommand check_attr = git_command_in(root_, {"check-attr"});
  EXPECT_EQ(check_attr.args, (std::vector<std::string>{"-C", root_, "check-attr"}));
  EXPECT_EQ(check_attr.stderr_mode, StdioMode::kNull);
  EXPECT_TRUE(check_attr.kill_on_drop);
}

}  // namespace
}  // namespace vorn
