// The janitor's judgement of one temp-index entry: ages against a fixed clock, the manifest scan
// and its limits, lease tests against locks held by another process, owner checks, the manifest
// update and the removal.
#include "server/janitor/retain_temp_index_entry.h"

#include <gtest/gtest.h>

#include "janitor_fixture.h"

namespace vorn::janitor_fixture {
namespace {

using RetainTest = JanitorRootTest;

// One row of the age table: whether the patch has the temporary name form, how far its
// modification time lies before the fixed clock, and whether the entry should survive.
struct AgeCase {
  bool temporary;
  std::chrono::nanoseconds age;  // negative: modification time after now
  bool kept;
};

// The temporary form's limit is 120 s and the final form's is 86 400 s. The limit itself already
// counts as old: 120s-1ns is kept, 120s is removed. A future modification time (negative age) is
// always kept. No lease is held here, so anything old is removed.
TEST_F(RetainTest, AgeAgainstTheLimitOfTheNameForm) {
  const AgeCase kCases[] = {
      {true, 0s, true},        {true, 119s, true},      {true, 120s - 1ns, true},
      {true, 120s, false},                          // an age equal to the limit is old
      {true, 121s, false},     {true, -1ns, true},  // modification time in the future
      {false, 120s, true},     {false, 86'399s, true},  {false, 86'400s - 1ns, true},
      {false, 86'400s, false}, {false, -86'400s, true},
  };
  int n = 0;
  for (const AgeCase& c : kCases) {
    // ++n gives each row its own session, so files left by one row cannot affect the next.
    std::string id = session_id(++n);
    std::string name = c.temporary ? temp_name(id) : final_name(id);
    std::string patch = make_patch(name, c.age);
    write_owner(id);
    // The extra entry for session 1000 keeps the manifest from being emptied when this session's
    // entry is removed. An emptying update keeps the session instead (see
    // OwnerOrManifestStepFailureKeepsTheSession).
    write_manifest(kToken, {entry_of(id), entry_of(session_id(1000))});
    EXPECT_EQ(retain_temp_index_entry(context(), name), c.kept) << name;
    // Removal takes the owner file along; a kept session keeps both.
    EXPECT_EQ(exists(patch), c.kept) << name;
    EXPECT_EQ(exists(owner_path(id)), c.kept) << name;
  }
}

// Modification times set directly, beyond what an age offset can express. The epoch and a year
// before it are older than both limits, so they are removed. 40 000 000 000 s after the epoch lies
// in the future and is kept. With no owner or manifest, an old patch is simply removed.
TEST_F(RetainTest, EpochAndFarFutureModificationTimes) {
  struct TimeCase {
    const char* label;
    struct timespec mtime;
    bool kept;
  };
  const TimeCase kCases[] = {
      {"epoch", {0, 0}, false},
      {"before the epoch", {-86'400 * 365, 0}, false},
      {"far future", {40'000'000'000, 0}, true},
  };
  int n = 0;
  for (const TimeCase& c : kCases) {
    // Both name forms in turn, so each time case is checked against both limits.
    for (bool temporary : {true, false}) {
      std::string id = session_id(++n);
      std::string name = temporary ? temp_name(id) : final_name(id);
      std::string patch = make_patch(name, 0s);
      set_mtime(patch, c.mtime);
      EXPECT_EQ(retain_temp_index_entry(context(), name), c.kept) << c.label << " " << name;
      EXPECT_EQ(exists(patch), c.kept) << c.label << " " << name;
    }
  }
}

// Without a patch file there is nothing to judge: both name forms return false, and the owner file
// is left where it is.
TEST_F(RetainTest, MissingPatchDropsTheEntryAndLeavesTheOwnerFile) {
  std::string id = session_id(1);
  write_owner(id);
  EXPECT_FALSE(retain_temp_index_entry(context(), final_name(id)));
  EXPECT_FALSE(retain_temp_index_entry(context(), temp_name(id)));
  EXPECT_TRUE(exists(owner_path(id)));
}

// An old temporary patch is removed without consulting anything. It goes even though kToken's
// manifest lists it and another process holds the exclusive lease. The owner file goes with it,
// and the manifest text stays byte for byte.
TEST_F(RetainTest, OldTemporaryPatchIgnoresManifestsAndLeases) {
  std::string id = session_id(1);
  std::string patch = make_patch(temp_name(id), 120s);
  write_owner(id);
  write_manifest(kToken, {{request_path_of(id), patch, std::nullopt}});
  write_file(lease_path(kToken), "");
  ForeignLease lease(lease_path(kToken), LOCK_EX);
  std::string manifest = read_file(manifest_path(kToken));

  EXPECT_FALSE(retain_temp_index_entry(context(), temp_name(id)));
  EXPECT_FALSE(exists(patch));
  EXPECT_FALSE(exists(owner_path(id)));
  EXPECT_EQ(read_file(manifest_path(kToken)), manifest);
}

TEST_F(RetainTest, LeaseHeldByAnotherProcessKeepsTheListedPatch) {
  // Both lock modes protect the patch, since the lease test only asks whether the lock is held at
  // all. session_id(operation) gives the two passes different sessions.
  for (int operation : {LOCK_SH, LOCK_EX}) {
    std::string id = session_id(operation);
    std::string patch = make_patch(final_name(id), kFinalAge);
    write_owner(id);
    write_manifest(kToken, {entry_of(id), entry_of(session_id(99))});
    write_file(lease_path(kToken), "");
    std::string manifest = read_file(manifest_path(kToken));
    {
      // The foreign lock lasts only for this block. The call after the block sees the same files
      // with the lease released.
      ForeignLease lease(lease_path(kToken), operation);
      EXPECT_TRUE(retain_temp_index_entry(context(), final_name(id)));
      EXPECT_TRUE(exists(patch));
      EXPECT_TRUE(exists(owner_path(id)));
      EXPECT_EQ(read_file(manifest_path(kToken)), manifest);
    }
    // Once the host lets go of the lease, the same session is stale.
    EXPECT_FALSE(retain_temp_index_entry(context(), final_name(id)));
    EXPECT_FALSE(exists(patch));
  }
}

// An unheld lease is tested both with the lease file present and with it absent. Either way the
// session counts as stale.
TEST_F(RetainTest, UnheldLeaseRemovesTheSessionAndItsManifestEntries) {
  for (bool lease_file : {false, true}) {
    // Distinct ids for the two passes; session 3 is the bystander in both.
    std::string id = session_id(lease_file ? 1 : 2);
    std::string other = session_id(3);
    std::string patch = make_patch(final_name(id), kFinalAge);
    write_owner(id);
    // The session's entry leaves the manifest; the other session's entry stays.
    write_manifest(kToken, {entry_of(other), entry_of(id)});
    if (lease_file) write_file(lease_path(kToken), "");

    EXPECT_FALSE(retain_temp_index_entry(context(), final_name(id)));
    EXPECT_FALSE(exists(patch));
    EXPECT_FALSE(exists(owner_path(id)));
    EXPECT_EQ(read_file(manifest_path(kToken)).find(request_path_of(id)), std::string::npos);
    EXPECT_NE(read_file(manifest_path(kToken)).find(request_path_of(other)), std::string::npos);
    // The lease test never creates a lease file.
    EXPECT_EQ(exists(lease_path(kToken)), lease_file);
  }
}

// The owner file names kOtherToken, and kToken's manifest also lists the patch without a lease.
// Only the owner's manifest is edited: kToken's listing stays byte for byte, and kOtherToken's
// loses this session. The second entry in kOtherToken's manifest keeps that update from emptying
// it.
TEST_F(RetainTest, OwnersManifestIsUpdatedWhicheverManifestListsThePatch) {
  std::string id = session_id(1);
  std::string patch = make_patch(final_name(id), kFinalAge);
  write_owner(id, kOtherToken);
  write_manifest(kToken, {entry_of(id)});  // lists the patch, no lease
  write_manifest(kOtherToken, {entry_of(id), entry_of(session_id(2))});
  std::string listing = read_file(manifest_path(kToken));

  EXPECT_FALSE(retain_temp_index_entry(context(), final_name(id)));
  EXPECT_EQ(read_file(manifest_path(kToken)), listing);
  EXPECT_EQ(read_file(manifest_path(kOtherToken)).find(request_path_of(id)), std::string::npos);
}

// With no owner file there is no manifest to update. The patch is removed while kToken's manifest,
// which still lists it, is left unchanged.
TEST_F(RetainTest, MissingOwnerFileRemovesThePatchWithoutTouchingManifests) {
  std::string id = session_id(1);
  std::string patch = make_patch(final_name(id), kFinalAge);
  write_manifest(kToken, {entry_of(id), entry_of(session_id(2))});
  std::string manifest = read_file(manifest_path(kToken));

  EXPECT_FALSE(retain_temp_index_entry(context(), final_name(id)));
  EXPECT_FALSE(exists(patch));
  EXPECT_EQ(read_file(manifest_path(kToken)), manifest);
}

// Each row breaks one step between the owner file and the manifest update. Any such failure keeps
// the patch, the owner file and the manifest exactly as they were.
TEST_F(RetainTest, OwnerOrManifestStepFailureKeepsTheSession) {
  const std::string valid_owner =
      R"({"sessionId":"{id}","capabilityToken":")" + std::string(kToken) + R"("})";
  struct Case {
    const char* label;
    // The owner text is a template; "{id}" and "{ID}" are replaced per case before writing.
    std::string owner;  // "{id}" stands for the session's id
    bool manifest;      // whether kToken's manifest exists
    bool only_entry;    // whether it lists this session alone
  };
  const Case kCases[] = {
      {"owner's manifest missing", valid_owner, false, false},
      {"manifest would be left empty", valid_owner, true, true},
      {"owner file unparsable", "{", true, false},
      {"owner names another spelling of the session",
       R"({"sessionId":"{ID}","capabilityToken":")" + std::string(kToken) + R"("})", true, false},
      {"owner token malformed", R"({"sessionId":"{id}","capabilityToken":"short"})", true, false},
  };
  int n = 0;
  for (const Case& c : kCases) {
    std::string id = session_id(++n);
    // Without a leading letter, upper-casing the id could leave it unchanged, and the "another
    // spelling" row would test nothing.
    id.replace(0, 1, "a");  // a letter, so that upper case makes another spelling
    std::string patch = make_patch(final_name(id), kFinalAge);
    std::string owner = c.owner;
    if (auto at = owner.find("{id}"); at != std::string::npos) owner.replace(at, 4, id);
    // "{ID}" becomes the id with its first letter upper case: "a…" turns into "A…", a different
    // string for the same hex value.
    if (auto at = owner.find("{ID}"); at != std::string::npos)
      owner.replace(at, 4, "A" + id.substr(1));
    write_owner_text(id, owner);
    if (c.manifest) {
      std::vector<ManifestEntry> entries{entry_of(id)};
      // The bystander entry is left out only for the row where the update would leave the manifest
      // empty.
      if (!c.only_entry) entries.push_back(entry_of(session_id(100)));
      write_manifest(kToken, entries);
    } else {
      ::unlink(manifest_path(kToken).c_str());
    }
    // Captured even in the row where the manifest was just unlinked. The existence check below
    // tells that row apart.
    std::string manifest = read_file(manifest_path(kToken));

    EXPECT_TRUE(retain_temp_index_entry(context(), final_name(id))) << c.label;
    EXPECT_TRUE(exists(patch)) << c.label;
    EXPECT_TRUE(exists(owner_path(id))) << c.label;
    EXPECT_EQ(read_file(manifest_path(kToken)), manifest) << c.label;
    EXPECT_EQ(exists(manifest_path(kToken)), c.manifest) << c.label;
  }
}

// Every manifest the scan meets must be usable before an unlisted patch may go. A manifest that is
// too large, unparsable or names a token other than its file name keeps the patch. No owner file
// is written, so a usable manifest that does not list the patch lets the removal go ahead.
TEST_F(RetainTest, UnusableManifestMetInTheScanKeepsThePatch) {
  const std::string valid = manifest_text(kToken, {{"/other.patch", "/elsewhere", std::nullopt}});
  struct Case {
    const char* label;
    std::string contents;
    bool kept;
  };
  // Trailing spaces pad the valid text to an exact size: valid.size() + (1 048 577 − valid.size())
  // = 1 048 577 bytes, one over the limit. The next row lands on 1 048 576 exactly, which is
  // accepted.
  const Case kCases[] = {
      {"one byte over 1 MiB", valid + std::string(1'048'577 - valid.size(), ' '), true},
      {"exactly 1 MiB", valid + std::string(1'048'576 - valid.size(), ' '), false},
      {"unparsable", "{\"token\":", true},
      {"token differs from the file name", manifest_text(kOtherToken, {}), true},
      {"valid, not listing the patch", valid, false},
  };
  int n = 0;
  for (const Case& c : kCases) {
    // Without an owner file an unprotected patch is removed at once.
    std::string id = session_id(++n);
    std::string patch = make_patch(final_name(id), kFinalAge);
    write_file(manifest_path(kToken), c.contents);
    EXPECT_EQ(retain_temp_index_entry(context(), final_name(id)), c.kept) << c.label;
    EXPECT_EQ(exists(patch), c.kept) << c.label;
  }
}

// Filling the root with exactly 4096 usable manifests, none listing the patch, still lets the
// patch go. One more manifest makes the scan stop short of a complete answer, and the patch is
// kept.
TEST_F(RetainTest, ScanExaminesAtMost4096Manifests) {
  std::string id = session_id(1);
  for (int i = 0; i < 4096; ++i) {
    // Distinct tokens "token-1000000000000" upward, each of the same 19-character form.
    std::string token = "token-" + std::to_string(1'000'000'000'000 + i);
    write_manifest(token, {{"/other.patch", "/elsewhere", std::nullopt}});
  }
  // Other files of the root, and names that only look like manifests, are not counted.
  write_file(path(".manifest-short.json"), "{");
  write_file(path(".manifest-" + std::string(kToken) + ".lock"), "");
  std::string patch = make_patch(final_name(id), kFinalAge);
  EXPECT_FALSE(retain_temp_index_entry(context(), final_name(id)));

  // The first call removed the patch, so it is made again before the 4097-manifest pass.
  patch = make_patch(final_name(id), kFinalAge);
  write_manifest(kToken, {{"/other.patch", "/elsewhere", std::nullopt}});  // the 4097th
  EXPECT_TRUE(retain_temp_index_entry(context(), final_name(id)));
  EXPECT_TRUE(exists(patch));
}

// A listing matches only when its file path names the patch by the same components. Repeated
// separators, "." and a trailing separator are ignored. Letter case, a ".." component and a
// symbolic link count as other paths, and a remote entry never lists a file.
TEST_F(RetainTest, ManifestListsThePatchOnlyUnderTheSamePath) {
  struct Case {
    const char* label;
    std::string file_path;
    std::optional<std::string> remote_url;
    bool listed;
  };
  std::string id = session_id(1);
  std::string name = final_name(id);
  std::string patch = path(name);
  std::string linked = path("linked.patch");
  // Used to build a path that climbs to the parent and comes back into the same root.
  std::string root_name = std::filesystem::path(root_).filename().string();
  const Case kCases[] = {
      {"same path", patch, std::nullopt, true},
      {"doubled separators", root_ + "//" + name, std::nullopt, true},
      {"inner dot and trailing separator", root_ + "/./" + name + "/", std::nullopt, true},
      {"remote entry", patch, "https://example.invalid/x.patch", false},
      {"other letter case", root_ + "/D" + name.substr(1), std::nullopt, false},
      {"parent component", root_ + "/../" + root_name + "/" + name, std::nullopt, false},
      {"symbolic link", linked, std::nullopt, false},
  };
  ASSERT_EQ(::symlink(patch.c_str(), linked.c_str()), 0);
  write_file(lease_path(kToken), "");
  // The shared lease is held for every row, so whether the patch is listed alone decides between
  // keep and remove.
  ForeignLease lease(lease_path(kToken), LOCK_SH);
  for (const Case& c : kCases) {
    // Recreated each round because unlisted rows remove it.
    make_patch(name, kFinalAge);
    // Listed under kToken's held lease: kept. Not listed: the session leaves the manifest of its
    // owner's token, which names its request path under an unrelated file path, and is removed.
    write_manifest(kToken, {{request_path_of(id), c.file_path, c.remote_url}});
    // The owner's manifest names the request path under an unrelated file. The removal can
    // therefore only edit kOtherToken's manifest, and session 2's entry keeps that edit from
    // emptying it.
    write_owner(id, kOtherToken);
    write_manifest(kOtherToken, {{request_path_of(id), "/elsewhere.patch", std::nullopt},
                                 entry_of(session_id(2))});
    EXPECT_EQ(retain_temp_index_entry(context(), name), c.listed) << c.label;
    EXPECT_EQ(exists(patch), c.listed) << c.label;
  }
}

// When the unlink fails, the call reports the session as kept and the owner file stays. The
// manifest entry is already gone, because the manifest update runs before the removal.
TEST_F(RetainTest, PatchThatCannotBeRemovedStaysWithItsOwnerFile) {
  std::string id = session_id(1);
  // A directory under the patch's name cannot be unlinked.
  ASSERT_EQ(::mkdir(path(final_name(id)).c_str(), 0700), 0);
  set_age(path(final_name(id)), kFinalAge);
  write_owner(id);
  write_manifest(kToken, {entry_of(id), entry_of(session_id(2))});

  EXPECT_TRUE(retain_temp_index_entry(context(), final_name(id)));
  EXPECT_TRUE(exists(owner_path(id)));
  // The manifest update came first and stands.
  EXPECT_EQ(read_file(manifest_path(kToken)).find(request_path_of(id)), std::string::npos);
}

}  // namespace
}  // namespace vorn::janitor_fixture
