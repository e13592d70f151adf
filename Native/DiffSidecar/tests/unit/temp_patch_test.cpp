// Reserving, promoting, registering, unregistering and removing session patches: the files and
// index lines each operation leaves, every failure text, and that no failure leaves the index lock
// held or a temporary file behind.
#include "server/session_files/temp_patch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "server/session_files/temp_index.h"
#include "session_file_names.h"
#include "support/file_size_limit.h"
#include "support/temp_directory.h"
#include "test_diff_root.h"

namespace vorn {
namespace {

// The index and its lock side file, both directly in the diff root.
constexpr const char* kIndex = ".diff-session-temp-index";
constexpr const char* kLock = ".diff-session-temp-index.lock";
// The same UUID in two cases. The index compares bytes, so the two count as different sessions.
constexpr const char* kLower = "0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
constexpr const char* kUpper = "0F8E2A4C-5B6D-4E7F-8A9B-0C1D2E3F4A5B";

// The temporary name is hidden by its leading dot and ends in .tmp. Both names come from the id
// text unchanged, so tests can predict exact index lines.
std::string temp_of(const std::string& id) { return ".diff-session-" + id + ".patch.tmp"; }
std::string final_of(const std::string& id) { return "diff-session-" + id + ".patch"; }

class TempPatch : public testing::Test {
 protected:
  // The flock is taken through a new open of the lock file. flock locks belong to open file
  // descriptions, so a lock still held by the code under test in this same process makes the
  // non-blocking attempt fail.
  void TearDown() override {
    // Whatever happened, the index lock is free again and no rewrite left its temporary file.
    if (dir_.exists(kLock)) {
      UniqueFd fd(::open(dir_.path(kLock).c_str(), O_RDWR | O_CLOEXEC));
      ASSERT_TRUE(fd);
      EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0) << "index lock still held";
    }
    // index_temporaries matches the ".diff-session-temp-index-*.tmp" files an index rewrite uses.
    EXPECT_TRUE(index_temporaries(dir_).empty());
  }

  std::string index() const { return dir_.read(kIndex); }
  // The directory's names, sorted by the set and joined with commas, so a single string comparison
  // catches any file that appeared or vanished.
  std::string listing() const {
    std::set<std::string> names = dir_.names();
    return joined_lines({names.begin(), names.end()}, ",");
  }
  // Lines are joined with line feeds and no final one, the same form write_temp_index produces.
  void set_index(const std::vector<std::string>& lines) {
    dir_.write(kIndex, joined_lines(lines, "\n"));
  }
  // A descriptor of the file now at `name`, as the reservation would have kept it.
  UniqueFd held(const std::string& name) const {
    return UniqueFd(::open(dir_.path(name).c_str(), O_RDONLY | O_CLOEXEC));
  }

  test::TempDirectory dir_;
  // dir_ is declared before root_ and handle_, so the directory exists before its path is taken
  // and the diff root is opened on it.
  const std::string root_ = dir_.path();
  const std::shared_ptr<const DiffRoot> handle_ = open_test_diff_root(root_);
};

TEST_F(TempPatch, ReserveCreatesAnEmptyPatchAndAppendsItsName) {
  set_index({test_final_name(1)});
  ASSERT_TRUE(reserve_temp_patch(*handle_, dir_.path(temp_of(kLower))));
  // The new temporary name is appended after the existing line, with one line feed between them.
  EXPECT_EQ(index(), test_final_name(1) + "\n" + temp_of(kLower));
  EXPECT_TRUE(dir_.exists(temp_of(kLower)));
  EXPECT_EQ(dir_.read(temp_of(kLower)), "");
}

TEST_F(TempPatch, ReserveCreatesTheIndexAndLockFile) {
  ASSERT_TRUE(reserve_temp_patch(*handle_, dir_.path(temp_of(kLower))));
  EXPECT_EQ(index(), temp_of(kLower));
  // The reservation creates the index, the lock file and an empty patch, and nothing else.
  EXPECT_EQ(dir_.names(), (std::set<std::string>{kIndex, kLock, temp_of(kLower)}));
}

TEST_F(TempPatch, ReserveComparesIdTextsByteForByte) {
  set_index({final_of(kLower)});
  // kLower's final name does not block kUpper, because the two texts differ in bytes.
  ASSERT_TRUE(reserve_temp_patch(*handle_, dir_.path(temp_of(kUpper))));
  EXPECT_EQ(index(), final_of(kLower) + "\n" + temp_of(kUpper));
}

struct RefusedReservation {
  const char* what;
  std::string patch_name;                 // joined to the root
  std::vector<std::string> index_before;  // written as the index, unless empty
  const char* message;
};

TEST_F(TempPatch, RefusedReservationsChangeNothing) {
  std::vector<std::string> full = test_final_names(100, 4096);
  dir_.write(kLock, "");  // the lock file may come into being; nothing else may
  // Malformed names give "invalid temp name". The same id listed under either name gives "session
  // id already reserved", and so does an index of 4096 names none of which is this session's.
  const RefusedReservation kCases[] = {
      {"not a session name", "foo.patch", {}, "invalid temp name"},
      {"no file name", "", {}, "invalid temp name"},
      {"dot dot", "..", {}, "invalid temp name"},
      {"not UTF-8", ".diff-session-\xff.patch.tmp", {}, "invalid temp name"},
      {"temporary name listed", temp_of(kLower), {temp_of(kLower)}, "session id already reserved"},
      {"final name listed", temp_of(kLower), {final_of(kLower)}, "session id already reserved"},
      {"index full", temp_of(kLower), full, "session id already reserved"},
  };
  for (const RefusedReservation& c : kCases) {
    SCOPED_TRACE(c.what);
    // An empty index_before keeps whatever the previous case left. The first four cases therefore
    // run with no index at all.
    if (!c.index_before.empty()) set_index(c.index_before);
    std::string before_files = listing();
    std::string before_index = dir_.exists(kIndex) ? index() : "<none>";
    auto reserved = reserve_temp_patch(*handle_, root_ + "/" + c.patch_name);
    ASSERT_FALSE(reserved);
    EXPECT_EQ(reserved.error(), c.message);
    EXPECT_EQ(listing(), before_files);
    EXPECT_EQ(dir_.exists(kIndex) ? index() : "<none>", before_index);
  }
}

TEST_F(TempPatch, InvalidNamesAreRefusedBeforeAnyFileIsOpened) {
  // A non-session name for reserve, an empty file name for unregister, and a name "x" for promote
  // with descriptor -1 are each refused on their names alone.
  ASSERT_FALSE(reserve_temp_patch(*handle_, root_ + "/foo.patch"));
  ASSERT_FALSE(unregister_temp_patch(*handle_, root_ + "/"));
  ASSERT_FALSE(promote_temp_patch(*handle_, root_ + "/x", dir_.path(final_of(kLower)), -1));
  EXPECT_TRUE(dir_.names().empty());  // not even the lock file
}

TEST_F(TempPatch, ReserveLeavesAnExistingPatchFileAlone) {
  dir_.write(temp_of(kLower), "someone else's");
  set_index({test_final_name(1)});
  auto reserved = reserve_temp_patch(*handle_, dir_.path(temp_of(kLower)));
  ASSERT_FALSE(reserved);
  // The system's "File exists" text is returned; the foreign file keeps its bytes and the index
  // keeps its one line.
  EXPECT_EQ(reserved.error(), "File exists (os error 17)");
  EXPECT_EQ(dir_.read(temp_of(kLower)), "someone else's");
  EXPECT_EQ(index(), test_final_name(1));
}

TEST_F(TempPatch, ReserveRemovesItsPatchWhenTheIndexCannotBeRewritten) {
  // The index is read as empty, the patch is created, then the rename over the directory fails.
  ASSERT_EQ(::mkdir(dir_.path(kIndex).c_str(), 0700), 0);
  auto reserved = reserve_temp_patch(*handle_, dir_.path(temp_of(kLower)));
  ASSERT_FALSE(reserved);
  EXPECT_EQ(reserved.error(), "Is a directory (os error 21)");
  // The reserved patch has been removed again. Only the directory standing in the index's place
  // and the lock file remain.
  EXPECT_EQ(dir_.names(), (std::set<std::string>{kIndex, kLock}));
}

TEST_F(TempPatch, PromoteRenamesThePatchAndReplacesItsEntryInPlace) {
  dir_.write(temp_of(kLower), "diff --git a/x b/x\n");
  set_index({test_final_name(1), temp_of(kLower), test_final_name(2)});
  // held() opens the temporary file as it now stands, which is the file written here, so the
  // promotion accepts it.
  ASSERT_TRUE(promote_temp_patch(*handle_, dir_.path(temp_of(kLower)), dir_.path(final_of(kLower)),
                                 held(temp_of(kLower)).get()));
  EXPECT_FALSE(dir_.exists(temp_of(kLower)));
  EXPECT_EQ(dir_.read(final_of(kLower)), "diff --git a/x b/x\n");
  // The final name takes the temporary entry's own position, between the two untouched lines.
  EXPECT_EQ(index(), test_final_name(1) + "\n" + final_of(kLower) + "\n" + test_final_name(2));
}

struct RefusedPromotion {
  const char* what;
  std::string temp_path;
  std::string final_path;
  const char* message;
};

// Name checks come first: an empty or non-UTF-8 name gives "invalid temp name" or "invalid final
// name", and a name that is no session patch name gives "invalid owned patch name". Only then must
// the index list the temporary name.
TEST_F(TempPatch, RefusedPromotionsMoveNothing) {
  const std::string t = dir_.path(temp_of(kLower));
  const std::string f = dir_.path(final_of(kLower));
  const RefusedPromotion kCases[] = {
      {"temporary path without a name", root_ + "/", f, "invalid temp name"},
      {"temporary name not UTF-8", root_ + "/\xc3(", f, "invalid temp name"},
      {"final path without a name", t, root_ + "/..", "invalid final name"},
      {"final name not UTF-8", t, root_ + "/\x80", "invalid final name"},
      {"temporary name no session name", dir_.path("x.tmp"), f, "invalid owned patch name"},
      {"final name no session name", t, dir_.path("x.patch"), "invalid owned patch name"},
      {"temporary name not listed", t, f, "temp ownership missing"},
  };
  dir_.write(temp_of(kLower), "patch");
  UniqueFd patch = held(temp_of(kLower));
  set_index({final_of(kLower), test_temp_name(1)});  // its final name is no claim on the file
  for (const RefusedPromotion& c : kCases) {
    SCOPED_TRACE(c.what);
    auto promoted = promote_temp_patch(*handle_, c.temp_path, c.final_path, patch.get());
    ASSERT_FALSE(promoted);
    EXPECT_EQ(promoted.error(), c.message);
    // Each refusal leaves the temporary file's bytes and both index lines as they were.
    EXPECT_EQ(dir_.read(temp_of(kLower)), "patch");
    EXPECT_EQ(index(), final_of(kLower) + "\n" + test_temp_name(1));
  }
}

TEST_F(TempPatch, PromotionOfAMissingPatchLeavesTheIndexAlone) {
  set_index({temp_of(kLower)});
  auto promoted =
      promote_temp_patch(*handle_, dir_.path(temp_of(kLower)), dir_.path(final_of(kLower)), -1);
  ASSERT_FALSE(promoted);
  // With the descriptor -1 and no file, the rename fails with the system's "No such file or
  // directory" text, before the index is touched.
  EXPECT_EQ(promoted.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(index(), temp_of(kLower));
}

TEST_F(TempPatch, PromotionWhoseRewriteFailsKeepsTheFinalNameAndTheOldEntry) {
  dir_.write(temp_of(kLower), "patch");
  UniqueFd patch = held(temp_of(kLower));
  set_index({temp_of(kLower)});
  Status promoted;
  {
    // The limit is in force only for the promotion inside this block.
    test::FileSizeLimit limit(8);  // the index's temporary file cannot be written whole
    promoted = promote_temp_patch(*handle_, dir_.path(temp_of(kLower)), dir_.path(final_of(kLower)),
                                  patch.get());
  }
  ASSERT_FALSE(promoted);
  EXPECT_EQ(promoted.error(), "File too large (os error 27)");
  // The rename has already happened, so the final file exists and the temporary is gone, yet the
  // index still lists the temporary name.
  EXPECT_EQ(dir_.read(final_of(kLower)), "patch");
  EXPECT_FALSE(dir_.exists(temp_of(kLower)));
  EXPECT_EQ(index(), temp_of(kLower));
}

TEST_F(TempPatch, RegisterLeavesAListedSessionWhereItIsAndAppendsAnUnlistedOne) {
  const struct {
    std::vector<std::string> index;
    std::string name;  // registered for the session of kLower
    std::vector<std::string> expected;
  } cases[] = {
      // Listed under the same name: stays in place, its repeated entries go.
      {{final_of(kLower), test_final_name(1), final_of(kLower)},
       final_of(kLower),
       {final_of(kLower), test_final_name(1)}},
      // The final patch takes the place of the temporary entry.
      {{temp_of(kLower), test_final_name(1), temp_of(kLower)},
       final_of(kLower),
       {final_of(kLower), test_final_name(1)}},
      // A temporary name never replaces a final one: the session was promoted since the caller
      // saw its temporary patch.
      {{test_final_name(1), final_of(kLower), test_final_name(2)},
       temp_of(kLower),
       {test_final_name(1), final_of(kLower), test_final_name(2)}},
      // The upper-case text is another session: kLower is not listed and goes to the end.
      {{final_of(kUpper), test_final_name(1)},
       final_of(kLower),
       {final_of(kUpper), test_final_name(1), final_of(kLower)}},
  };
  for (const auto& c : cases) {
    set_index(c.index);
    // The id is always kLower; only the registered name and the starting index vary.
    ASSERT_TRUE(register_session_patch(*handle_, kLower, c.name));
    EXPECT_EQ(index(), joined_lines(c.expected, "\n")) << joined_lines(c.index, ",");
  }
}

TEST_F(TempPatch, RegisterRefusesAnUnlistedSessionWhen4096EntriesAreListed) {
  set_index(test_final_names(0, 4096));
  std::string before = index();
  auto registered = register_session_patch(*handle_, kLower, final_of(kLower));
  ASSERT_FALSE(registered);
  // Adding an unlisted session to an index of 4096 entries is refused, and the index stays byte
  // for byte the same.
  EXPECT_EQ(registered.error(), "temp index full");
  EXPECT_EQ(index(), before);
}

// The index has 4096 entries: kLower's temporary name first, then the names 0 to 4094. Replacing
// an entry in place needs no room.
TEST_F(TempPatch, RegisterOfAListedSessionFitsAFullIndex) {
  std::vector<std::string> names = test_final_names(0, 4095);
  names.insert(names.begin(), temp_of(kLower));
  set_index(names);
  ASSERT_TRUE(register_session_patch(*handle_, kLower, final_of(kLower)));
  std::vector<std::string> entries = read_temp_index(*handle_);
  ASSERT_EQ(entries.size(), 4096u);
  EXPECT_EQ(entries.front(), final_of(kLower));
  // 4094 is the last of the 4095 names 0..4094, so nothing was pushed off the end.
  EXPECT_EQ(entries.back(), test_final_name(4094));
}

TEST_F(TempPatch, RegisterManyAppliesEachInTurnAndSkipsThoseThatFindNoRoom) {
  // A full index where only the session of `kLower` can be replaced.
  std::vector<std::string> names = test_final_names(0, 4095);
  names.insert(names.begin(), temp_of(kLower));
  set_index(names);
  std::size_t failed = 0;
  // The call as a whole succeeds though one entry fails; the failures are only counted in
  // `failed`.
  ASSERT_TRUE(register_session_patches(*handle_,
                                       {{kUpper, final_of(kUpper)},
                                        {kLower, final_of(kLower)},
                                        {test_session_id(7), test_final_name(7)}},
                                       &failed));
  EXPECT_EQ(failed, 1u);  // the upper-case id is another session, and the index has no room
  std::vector<std::string> entries = read_temp_index(*handle_);
  ASSERT_EQ(entries.size(), 4096u);
  EXPECT_EQ(entries.front(), final_of(kLower));
  // Position 0 holds kLower and names 0 to 4094 fill positions 1 to 4095, so name 7 sits at
  // position 8.
  EXPECT_EQ(entries[8], test_final_name(7));  // listed already, so left where it is
  EXPECT_EQ(entries.back(), test_final_name(4094));
}

TEST_F(TempPatch, UnregisterDropsEveryEqualEntry) {
  set_index(
      {final_of(kLower), test_final_name(1), final_of(kLower), temp_of(kLower), final_of(kUpper)});
  ASSERT_TRUE(unregister_temp_patch(*handle_, dir_.path(final_of(kLower))));
  // Only whole names equal to kLower's final name go. kLower's temporary name and kUpper's final
  // name stay.
  EXPECT_EQ(index(), test_final_name(1) + "\n" + temp_of(kLower) + "\n" + final_of(kUpper));
}

TEST_F(TempPatch, UnregisterRewritesEvenWhenNothingIsDropped) {
  // Line ends and foreign lines are normalised away by the rewrite.
  dir_.write(kIndex, test_final_name(1) + "\r\n\r\n  junk \n" + test_final_name(2) + "\r\n" +
                         test_final_name(3) + "\r");
  ASSERT_TRUE(unregister_temp_patch(*handle_, dir_.path("not-listed")));
  EXPECT_EQ(index(), test_final_name(1) + "\n" + test_final_name(2));
}

TEST_F(TempPatch, UnregisterWithoutAnIndexCreatesAnEmptyOne) {
  // Even with nothing to drop, the rewrite writes an empty index where there was none.
  ASSERT_TRUE(unregister_temp_patch(*handle_, dir_.path(final_of(kLower))));
  EXPECT_TRUE(dir_.exists(kIndex));
  EXPECT_EQ(index(), "");
}

// Reading stops after 4096 names, so the reservation sees a full index. Name 4999 lies past that
// cap, and unregistering it rewrites the index as names 0 to 4095.
TEST_F(TempPatch, AnOverfullIndexShrinksTo4096AtTheNextChange) {
  set_index(test_final_names(0, 5000));
  auto reserved = reserve_temp_patch(*handle_, dir_.path(temp_of(kLower)));
  ASSERT_FALSE(reserved);
  EXPECT_EQ(reserved.error(), "session id already reserved");
  ASSERT_TRUE(unregister_temp_patch(*handle_, dir_.path(test_final_name(4999))));
  EXPECT_EQ(index(), joined_lines(test_final_names(0, 4096), "\n"));
}

TEST_F(TempPatch, UnregisterRefusesNamesThatAreNotText) {
  set_index({test_final_name(1)});
  // An empty name, ".", and a name that is not UTF-8 are each refused, and the index keeps its
  // line.
  for (const std::string& path : {root_ + "/", root_ + "/.", dir_.path("bad\xfe")}) {
    auto unregistered = unregister_temp_patch(*handle_, path);
    ASSERT_FALSE(unregistered) << path;
    EXPECT_EQ(unregistered.error(), "invalid temp name");
  }
  EXPECT_EQ(index(), test_final_name(1));
}

TEST_F(TempPatch, RemoveDropsFileAndEntry) {
  dir_.write(final_of(kLower), "patch");
  set_index({final_of(kLower), test_final_name(1)});
  // The file is unlinked and its index entry dropped; nothing is returned to check.
  remove_temp_patch(*handle_, dir_.path(final_of(kLower)));
  EXPECT_FALSE(dir_.exists(final_of(kLower)));
  EXPECT_EQ(index(), test_final_name(1));
}

TEST_F(TempPatch, RemoveOfAMissingFileStillDropsItsEntry) {
  set_index({temp_of(kLower), test_final_name(1)});
  // The file never existed, yet the entry still goes.
  remove_temp_patch(*handle_, dir_.path(temp_of(kLower)));
  EXPECT_EQ(index(), test_final_name(1));
}

// What a neighbour can have put at the temporary name by the time of the promotion. The rename
// moves it, but it is not the file written, so the promotion fails before the index changes.
TEST_F(TempPatch, PromotionOfAnythingButTheFileWrittenFails) {
  // A second directory outside the diff root, so links can point outside it; its target file must
  // keep its bytes.
  test::TempDirectory outside;
  outside.write("target", "outside");
  const std::string target = outside.path("target");
  const std::string temp = dir_.path(temp_of(kLower));
  struct Swap {
    const char* what;
    std::function<void()> swap_in;
  };
  const Swap kSwaps[] = {
      {"hard link to an outside file", [&] { ASSERT_EQ(::link(target.c_str(), temp.c_str()), 0); }},
      {"symbolic link to an outside file",
       [&] { ASSERT_EQ(::symlink(target.c_str(), temp.c_str()), 0); }},
      {"another regular file", [&] { dir_.write(temp_of(kLower), "another"); }},
      {"the file written, with a second link",
       [&] { ASSERT_EQ(::link(temp.c_str(), outside.path("second").c_str()), 0); }},
  };
  for (const Swap& c : kSwaps) {
    SCOPED_TRACE(c.what);
    auto reserved = reserve_temp_patch(*handle_, temp);
    ASSERT_TRUE(reserved);
    // For the second-link case the written file stays and only gains an extra link. Every other
    // case first unlinks the reserved file, so the swap puts a different file, or a link, at the
    // name.
    if (std::string(c.what).find("second link") == std::string::npos) {
      ASSERT_EQ(::unlink(temp.c_str()), 0);
    }
    c.swap_in();
    // reserved->get() refers to the file the reservation created; what the rename moved is checked
    // against it.
    auto promoted =
        promote_temp_patch(*handle_, temp, dir_.path(final_of(kLower)), reserved->get());
    ASSERT_FALSE(promoted);
    EXPECT_EQ(promoted.error(), "not the file written");
    EXPECT_EQ(index(), temp_of(kLower));  // the caller's clean-up finds the entry as it was
    // Nothing was written through a link into the outside file.
    EXPECT_EQ(outside.read("target"), "outside");
    ::unlink(dir_.path(final_of(kLower)).c_str());
    ::unlink(outside.path("second").c_str());
    // Each iteration clears what the rename moved, the second link and the temporary entry, so the
    // next reservation of the same id is not refused as already reserved.
    unregister_temp_patch(*handle_, temp);
  }
}

TEST_F(TempPatch, RemoveKeepsTheEntryWhenTheFileCannotBeRemoved) {
  ASSERT_EQ(::mkdir(dir_.path(final_of(kLower)).c_str(), 0700), 0);  // unlink fails: EISDIR
  set_index({final_of(kLower)});
  remove_temp_patch(*handle_, dir_.path(final_of(kLower)));
  EXPECT_TRUE(dir_.exists(final_of(kLower)));
  // The entry stays when the file cannot be unlinked, so the name remains claimed in the index.
  EXPECT_EQ(index(), final_of(kLower));
}

TEST_F(TempPatch, AFullSessionLifeLeavesNothingBehind) {
  const std::string t = dir_.path(temp_of(kLower));
  const std::string f = dir_.path(final_of(kLower));
  auto reserved = reserve_temp_patch(*handle_, t);
  ASSERT_TRUE(reserved);
  dir_.write(temp_of(kLower), "patch");
  // The promotion gets the descriptor the reservation returned, so the check that it is the file
  // written passes.
  ASSERT_TRUE(promote_temp_patch(*handle_, t, f, reserved->get()));
  auto again = reserve_temp_patch(*handle_, t);  // the final name still claims the id
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "session id already reserved");
  remove_temp_patch(*handle_, f);
  EXPECT_EQ(index(), "");
  // After removal only an empty index and the lock file are left.
  EXPECT_EQ(dir_.names(), (std::set<std::string>{kIndex, kLock}));
}

}  // namespace
}  // namespace vorn
