// The startup janitor's two steps: the owner-directory scan (re-registration, orphan owner
// files) and the index sweep (the bounded batch, its rotation, the rewrite and its failures).
#include "server/janitor/janitor.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "janitor_fixture.h"
#include "server/janitor/janitor.h"
#include "server/session_files/temp_patch.h"

namespace vorn::janitor_fixture {
namespace {

using JanitorTest = JanitorRootTest;

TEST_F(JanitorTest, EmptyRootGetsAnEmptyIndexAndItsLockFile) {
  EXPECT_TRUE(sweep_stale_sessions(context(), kJanitorScanLimit));
  EXPECT_TRUE(exists(path(".diff-session-temp-index.lock")));
  EXPECT_TRUE(exists(path(".diff-session-temp-index")));
  EXPECT_EQ(read_file(path(".diff-session-temp-index")), "");
  EXPECT_FALSE(exists(path(".diff-session-owners")));
}

TEST_F(JanitorTest, BatchOfSixtyFourMovesKeptEntriesToTheEnd) {
  std::vector<std::string> names;
  for (int n = 1; n <= 100; ++n) {
    names.push_back(final_name(session_id(n)));
    make_patch(names.back(), 0s);
  }
  write_index(names);

  ASSERT_TRUE(sweep_stale_sessions(context(), kJanitorScanLimit));
  std::vector<std::string> expected(names.begin() + 64, names.end());
  expected.insert(expected.end(), names.begin(), names.begin() + 64);
  EXPECT_EQ(index_lines(), expected);

  // The next run goes on where this one stopped.
  ASSERT_TRUE(sweep_stale_sessions(context(), kJanitorScanLimit));
  std::vector<std::string> again(expected.begin() + 64, expected.end());
  again.insert(again.end(), expected.begin(), expected.begin() + 64);
  EXPECT_EQ(index_lines(), again);
}

TEST_F(JanitorTest, BatchDropsGoneAndStaleEntriesAndKeepsTheRestInOrder) {
  std::string young = final_name(session_id(1));
  std::string gone = final_name(session_id(2));
  std::string stale = temp_name(session_id(3));
  std::string duplicate = young;  // judged again on its own, and kept again
  make_patch(young, 0s);
  make_patch(stale, kTempAge);
  std::vector<std::string> index{young, gone, stale, duplicate};
  for (int n = 10; n < 80; ++n) index.push_back(final_name(session_id(n)));  // no files
  write_index(index);

  ASSERT_TRUE(sweep_stale_sessions(context(), kJanitorScanLimit));
  // Entries 65 onwards were not judged and stay, though their files are gone.
  std::vector<std::string> expected(index.begin() + 64, index.end());
  expected.push_back(young);
  expected.push_back(duplicate);
  EXPECT_EQ(index_lines(), expected);
  EXPECT_FALSE(exists(path(stale)));
}

TEST_F(JanitorTest, RewriteDropsLinesThatAreNoSessionPatchNames) {
  std::string a = final_name(session_id(1));
  std::string b = temp_name(session_id(2));
  std::string c = final_name(session_id(3));
  make_patch(a, 0s);
  make_patch(b, 0s);
  make_patch(c, 0s);
  write_index(a + "\r\n\n  \nnotes.txt\n" + b + "\n " + c + "\n" + c + "\r");

  ASSERT_TRUE(sweep_stale_sessions(context(), kJanitorScanLimit));
  EXPECT_EQ(read_file(path(".diff-session-temp-index")), a + "\n" + b);
}

TEST_F(JanitorTest, OwnerScanRegistersSurvivingPatches) {
  std::string final_only = session_id(1);
  std::string temp_only = session_id(2);
  std::string both = session_id(3);
  std::string upper = "A0000000-0000-4000-8000-00000000000A";
  std::string braced = "{a0000000-0000-4000-8000-00000000000b}";
  for (const std::string& id : {final_only, temp_only, both, upper, braced}) write_owner(id);
  make_patch(final_name(final_only), 0s);
  make_patch(temp_name(temp_only), 0s);
  make_patch(final_name(both), 0s);
  make_patch(temp_name(both), 0s);
  make_patch(final_name(upper), 0s);
  make_patch(temp_name(braced), 0s);
  // The lower-case spelling of `upper` is another session: its entry stays as it is.
  std::string lower = final_name("a0000000-0000-4000-8000-00000000000a");
  write_index({temp_name(both), final_name(final_only), lower});

  reregister_owned_sessions(context(), kJanitorScanLimit);
  // Listed sessions stay where they are; the others are appended.
  std::vector<std::string> lines = index_lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
            (std::vector<std::string>{final_name(both), final_name(final_only), lower}));
  std::sort(lines.begin() + 3, lines.end());
  std::vector<std::string> appended{temp_name(temp_only), final_name(upper), temp_name(braced)};
  std::sort(appended.begin(), appended.end());
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()), appended);
}

TEST_F(JanitorTest, RegistrationOfAPromotedSessionsTemporaryNameKeepsItsFinalLine) {
  // A janitor's scan found the temporary patch; the session was promoted before that janitor
  // registered what it had found. The session stays listed under its final name.
  const std::string id = session_id(1);
  write_owner(id);
  std::shared_ptr<const DiffRoot> root = context().root;
  Result<UniqueFd> reserved = reserve_temp_patch(*root, path(temp_name(id)));
  ASSERT_TRUE(reserved);
  ASSERT_TRUE(
      promote_temp_patch(*root, path(temp_name(id)), path(final_name(id)), reserved->get()));
  ASSERT_TRUE(register_session_patch(*root, id, temp_name(id)));
  EXPECT_EQ(index_lines(), std::vector<std::string>{final_name(id)});

  ASSERT_TRUE(sweep_temp_index(context(), kJanitorScanLimit));
  EXPECT_EQ(index_lines(), std::vector<std::string>{final_name(id)});
  EXPECT_TRUE(exists(path(final_name(id))));
  EXPECT_TRUE(exists(owner_path(id)));
}

// Every start registers every owned session: were each moved to the end in the owner directory's
// listing order, every sweep would judge the same first 64 and never reach the rest.
TEST_F(JanitorTest, SuccessiveRunsReachTheStaleSessionsThatListAfterTheFirstBatch) {
  // An entry of the host's that keeps the manifest from becoming empty.
  std::vector<ManifestEntry> entries{{"/host.patch", "/host.patch", std::nullopt}};
  for (int n = 1; n <= 72; ++n) {
    write_owner(session_id(n));
    make_patch(final_name(session_id(n)), 0s);
    entries.push_back(entry_of(session_id(n)));
  }
  write_manifest(kToken, entries);
  ASSERT_TRUE(sweep_stale_sessions(context(), kJanitorScanLimit));
  // The three sessions whose owner files the listing yields last, aged past the final limit.
  std::vector<std::string> listed;
  for (const auto& entry : std::filesystem::directory_iterator(path(".diff-session-owners"))) {
    listed.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(listed.size(), 72u);
  std::vector<std::string> stale;
  for (auto name = listed.end() - 3; name != listed.end(); ++name) {
    std::string id = name->substr(std::string("diff-session-").size(), 36);
    stale.push_back(id);
    set_age(path(final_name(id)), kFinalAge + 3600s);
  }

  for (int run = 0; run < 12; ++run) {
    ASSERT_TRUE(sweep_stale_sessions(context(), kJanitorScanLimit));
  }
  std::vector<std::string> lines = index_lines();
  EXPECT_EQ(lines.size(), 69u);
  std::string manifest = read_file(manifest_path(kToken));
  for (const std::string& id : stale) {
    EXPECT_FALSE(exists(path(final_name(id)))) << id;
    EXPECT_FALSE(exists(owner_path(id))) << id;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), final_name(id)), 0) << id;
    EXPECT_EQ(manifest.find(request_path_of(id)), std::string::npos) << id;
  }
}

TEST_F(JanitorTest, OwnerScanPassesOverForeignNames) {
  write_owner(session_id(1));
  make_patch(final_name(session_id(1)), 0s);
  std::string owners = path(".diff-session-owners/");
  for (const char* name : {"diff-session-not-a-uuid.owner.json", "notes.txt",
                           "Diff-session-00000000-0000-4000-8000-000000000002.owner.json",
                           "diff-session-00000000-0000-4000-8000-000000000003.owner.jso"}) {
    write_file(owners + name, "{}");
    set_age(owners + name, kTempAge * 2);
  }
  reregister_owned_sessions(context(), kJanitorScanLimit);
  EXPECT_EQ(index_lines(), std::vector<std::string>{final_name(session_id(1))});
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(owners), {}), 5);
}

TEST_F(JanitorTest, OrphanOwnerFileIsRemovedOnceOldEnough) {
  struct Case {
    std::chrono::nanoseconds age;
    bool removed;
  };
  const Case kCases[] = {
      {119s, false}, {120s - 1ns, false}, {120s, true}, {-1s, false}, {86'400s, true}};
  int n = 0;
  for (const Case& c : kCases) {
    std::string id = session_id(++n);
    write_owner(id);
    set_age(owner_path(id), c.age);
  }
  reregister_owned_sessions(context(), kJanitorScanLimit);
  n = 0;
  for (const Case& c : kCases) {
    EXPECT_EQ(exists(owner_path(session_id(++n))), !c.removed) << c.age.count();
  }
  EXPECT_FALSE(exists(path(".diff-session-temp-index")));  // nothing was registered
}

TEST_F(JanitorTest, OwnerScanReadsAtMostScanLimitEntries) {
  for (int n = 1; n <= 5; ++n) {
    write_owner(session_id(n));
    make_patch(final_name(session_id(n)), 0s);
  }
  reregister_owned_sessions(context(), 2);
  EXPECT_EQ(index_lines().size(), 2u);
}

TEST_F(JanitorTest, FullIndexRefusesRegistrationButTheSweepStillRuns) {
  std::vector<std::string> others;
  for (int n = 1000; n < 1000 + 4096; ++n) others.push_back(final_name(session_id(n)));
  write_index(others);
  std::string id = session_id(1);
  write_owner(id);
  make_patch(final_name(id), 0s);

  reregister_owned_sessions(context(), kJanitorScanLimit);
  EXPECT_EQ(index_lines(), others);

  // The other sessions' files are gone: the batch drops the first 64 entries.
  ASSERT_TRUE(sweep_stale_sessions(context(), kJanitorScanLimit));
  EXPECT_EQ(index_lines(), std::vector<std::string>(others.begin() + 64, others.end()));
}

TEST_F(JanitorTest, StaleSessionLeavesEveryFileAndManifest) {
  std::string id = session_id(1);
  std::string other = session_id(2);
  write_owner(id);
  make_patch(final_name(id), kFinalAge);
  write_manifest(kToken, {entry_of(id), entry_of(other)});

  ASSERT_TRUE(sweep_stale_sessions(context(), kJanitorScanLimit));
  EXPECT_EQ(read_file(path(".diff-session-temp-index")), "");
  EXPECT_FALSE(exists(path(final_name(id))));
  EXPECT_FALSE(exists(owner_path(id)));
  std::string manifest = read_file(manifest_path(kToken));
  EXPECT_EQ(manifest.find(request_path_of(id)), std::string::npos);
  EXPECT_NE(manifest.find(request_path_of(other)), std::string::npos);
}

TEST_F(JanitorTest, SweepFailsWhenTheIndexCannotBeLockedOrRewritten) {
  for (const char* blocked : {".diff-session-temp-index.lock", ".diff-session-temp-index"}) {
    std::string stale = temp_name(session_id(1));
    make_patch(stale, kTempAge);
    // A directory cannot be opened for writing, nor replaced by a rename of a file.
    ASSERT_EQ(::mkdir(path(blocked).c_str(), 0700), 0);
    EXPECT_FALSE(sweep_stale_sessions(context(), kJanitorScanLimit)) << blocked;
    ASSERT_EQ(::rmdir(path(blocked).c_str()), 0);
    for (const auto& entry : std::filesystem::directory_iterator(root_)) {
      EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp") &&
                   entry.path().filename().string().starts_with(".diff-session-temp-index-"))
          << entry.path();
    }
  }
}

// A rewrite holds its lock while its temporary exists: a temporary seen under that lock was left
// by a process killed while it rewrote.
TEST_F(JanitorTest, SweepRemovesTheTemporariesOfRewritesThatDied) {
  const std::string uuid = "0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
  const std::string index_temporary = ".diff-session-temp-index-" + uuid + ".tmp";
  const std::string manifest_temporary = ".manifest-" + std::string(kToken) + "-" + uuid + ".tmp";
  const std::string held_temporary = ".manifest-" + std::string(kOtherToken) + "-" + uuid + ".tmp";
  write_file(path(index_temporary), "a dead rewrite's index");
  write_file(path(manifest_temporary), "a dead rewrite's manifest");
  write_file(path(".manifest-" + std::string(kToken) + ".lock"), "");
  write_file(path(held_temporary), "a rewrite under way");
  write_file(path(".manifest-" + std::string(kOtherToken) + ".lock"), "");
  ForeignLease rewriting(path(".manifest-" + std::string(kOtherToken) + ".lock"), LOCK_EX);
  const std::vector<std::string> kept = {
      // A manifest temporary without its lock file is no rewrite's.
      ".manifest-token-cccccccccccccccc-" + uuid + ".tmp",
      // Names of other forms.
      ".diff-session-temp-index-not-a-uuid.tmp",
      ".diff-session-temp-index-" + uuid + ".tmp.bak",
      ".manifest-short-" + uuid + ".tmp",
      "diff-session-temp-index-" + uuid + ".tmp",
  };
  for (const std::string& name : kept) write_file(path(name), "");
  // A directory at a temporary's name is left as it is.
  const std::string directory = ".diff-session-temp-index-00000000-0000-4000-8000-000000000000.tmp";
  ASSERT_EQ(::mkdir(path(directory).c_str(), 0700), 0);

  ASSERT_TRUE(sweep_stale_sessions(context(), kJanitorScanLimit));
  EXPECT_FALSE(exists(path(index_temporary)));
  EXPECT_FALSE(exists(path(manifest_temporary)));
  EXPECT_TRUE(exists(path(held_temporary)));
  for (const std::string& name : kept) EXPECT_TRUE(exists(path(name))) << name;
  EXPECT_TRUE(exists(path(directory)));
}

TEST_F(JanitorTest, SystemClockEntryPointSweepsWithTheFixedLimits) {
  // Ages far from either limit, so the real clock cannot move a file across one.
  std::string stale = temp_name(session_id(1));
  std::string young = temp_name(session_id(2));
  write_file(path(stale), "");
  set_mtime(path(stale), {0, 0});
  write_file(path(young), "");  // modified just now
  write_index({stale, young});

  EXPECT_TRUE(sweep_stale_sessions(open_test_diff_root(root_), kJanitorTempMaxAge,
                                   kJanitorFinalMaxAge, kJanitorScanLimit));
  EXPECT_EQ(index_lines(), std::vector<std::string>{young});
  EXPECT_FALSE(exists(path(stale)));
  EXPECT_TRUE(exists(path(young)));
}

}  // namespace
}  // namespace vorn::janitor_fixture
