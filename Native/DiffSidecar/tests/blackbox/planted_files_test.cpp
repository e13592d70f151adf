// Hostile files at the names the sidecar reads and writes, through the real program: each command
// and the janitor answer as for an unusable file of that kind, end without waiting on the planted
// file, follow no link out of the diff root and change nothing outside it. A link to a regular file
// outside that holds a valid record (a grant, an owner, a manifest, an index) is never read and
// trusted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hostile_root_fixture.h"

namespace vorn::blackbox {
namespace {

// One exchange on a root with a planted file, and the answer it must get.
struct Exchange {
  std::string request;
  std::string answer;
};

class PlantedFileTest : public HostileRootTest {
 protected:
  // For each kind of planted file: a fresh root laid out by `setup`, the file planted at `name`,
  // then every exchange in turn (each one starts with the janitor). `answers` gives the exchanges
  // for that kind. Afterwards the directory the links point at is as it was.
  template <typename Setup, typename Answers>
  void check(const std::string& name, const std::vector<Plant>& plants, Setup setup,
             Answers answers) {
    for (Plant kind : plants) {
      SCOPED_TRACE(name + " as " + plant_text(kind));
      test::TempDirectory dir;
      setup(dir);
      plant(dir, name, kind);
      if (age_planted) age(dir.path(name));
      const Listing outside_before = list_tree(outside_.path());
      int held = -1;
      if (lock_outside_file && kind == Plant::kLinkToOutsideFile) {
        held = ::open(outside_.path(kOutsideFileName).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(held, LOCK_SH), 0);
      }
      for (const Exchange& exchange : answers(kind)) {
        EXPECT_EQ(this->exchange(dir, exchange.request), exchange.answer) << exchange.request;
      }
      if (held >= 0) ::close(held);
      EXPECT_EQ(list_tree(outside_.path()), outside_before) << "something outside changed";
      after(dir, name, kind);
    }
  }

  // What each test checks inside the root once the exchanges are done.
  std::function<void(test::TempDirectory&, const std::string&, Plant)> after = [](auto&, auto&,
                                                                                  auto) {};
  // Whether the planted file is made older than every age limit of the janitor.
  bool age_planted = false;
  // Whether the file a planted link leads to is locked, as a host holds its lease, during the
  // exchanges.
  bool lock_outside_file = false;

  // A planted file at a patch's name is removed as any patch is, unless it is a directory.
  static void only_a_directory_stays(test::TempDirectory& dir, const std::string& name,
                                     Plant plant) {
    EXPECT_EQ(dir.exists(name), plant == Plant::kDirectory);
  }
};

const std::vector<Plant> kNotADirectory = {Plant::kLinkOutside, Plant::kLinkToOutsideFile,
                                           Plant::kDanglingLink, Plant::kFifo, Plant::kSocket};
const std::vector<Plant> kEveryPlant(std::begin(kAllPlants), std::end(kAllPlants));

TEST_F(PlantedFileTest, OwnerDirectory) {
  // The janitor never lists the linked directory, a close never removes an owner file there, and
  // an open cannot make its owner file.
  check(
      ".diff-session-owners", kNotADirectory,
      [&](test::TempDirectory& dir) {
        lay_out(dir);
        listed_session(dir, ".diff-session-owners");
      },
      [&](Plant) {
        return std::vector<Exchange>{{handshake(), "handshake"},
                                     {open_staged(repo_.path()), "sessionOpenFailed"},
                                     {close(kId), "sessionClosed"}};
      });
}

TEST_F(PlantedFileTest, OwnerFile) {
  // Unreadable: the janitor keeps the old session, which a readable owner would let it take out
  // of the manifest and remove; an open of that id cannot claim it.
  after = [](test::TempDirectory& dir, const std::string& name, Plant) {
    EXPECT_TRUE(dir.exists(final_name(kId)));
    EXPECT_TRUE(dir.exists(name));
  };
  check(
      owner_name(kId), kEveryPlant,
      [&](test::TempDirectory& dir) {
        lay_out(dir);
        listed_session(dir);
      },
      [&](Plant) {
        return std::vector<Exchange>{{handshake(), "handshake"},
                                     {open_staged(repo_.path(), kId), "sessionOpenFailed"}};
      });
}

TEST_F(PlantedFileTest, TempIndex) {
  // Unreadable reads as empty and is replaced by the next rewrite; a directory cannot be. The old
  // session it lists (without an owner file, so that no other way leads the janitor to it) is
  // never judged, so it stays.
  after = [](test::TempDirectory& dir, const std::string&, Plant) {
    EXPECT_TRUE(dir.exists(final_name(kId)));
  };
  check(
      ".diff-session-temp-index", kEveryPlant,
      [&](test::TempDirectory& dir) {
        lay_out(dir);
        listed_session(dir, owner_name(kId));
      },
      [&](Plant plant) {
        return std::vector<Exchange>{
            {handshake(), "handshake"},
            {open_staged(repo_.path()),
             plant == Plant::kDirectory ? "sessionOpenFailed" : "sessionOpened"}};
      });
}

TEST_F(PlantedFileTest, TempIndexLock) {
  // No lock can be taken on it, and no file appears where a dangling link points.
  check(
      ".diff-session-temp-index.lock", kEveryPlant, [&](test::TempDirectory& dir) { lay_out(dir); },
      [&](Plant) {
        return std::vector<Exchange>{{handshake(), "handshake"},
                                     {open_staged(repo_.path()), "sessionOpenFailed"}};
      });
}

TEST_F(PlantedFileTest, Manifest) {
  // A manifest that cannot be loaded: the janitor's scan keeps the old session, every command
  // that needs the manifest fails.
  after = [](test::TempDirectory& dir, const std::string&, Plant) {
    EXPECT_TRUE(dir.exists(final_name(kId)));
  };
  check(
      manifest_name(), kEveryPlant,
      [&](test::TempDirectory& dir) {
        lay_out(dir);
        listed_session(dir, manifest_name());
      },
      [&](Plant) {
        return std::vector<Exchange>{{handshake(), "handshake"},
                                     {open_staged(repo_.path()), "sessionOpenFailed"},
                                     {open_patch("/keep.html"), "notAllowed"},
                                     {close(kId), "notAllowed"},
                                     {branch_change("main"), "branchChangeFailed"}};
      });
}

TEST_F(PlantedFileTest, ManifestLock) {
  check(
      std::string(".manifest-") + kToken + ".lock", kEveryPlant,
      [&](test::TempDirectory& dir) {
        lay_out(dir);
        listed_session(dir);
      },
      [&](Plant) {
        return std::vector<Exchange>{{open_staged(repo_.path()), "sessionOpenFailed"},
                                     {close(kId), "notAllowed"}};
      });
}

TEST_F(PlantedFileTest, BranchSessionFile) {
  // The only grant is unusable, also when a link leads to a valid grant outside: it is passed
  // over, so nothing is authorized.
  check(
      ".branch-session-g.json", kEveryPlant, [&](test::TempDirectory& dir) { lay_out(dir); },
      [&](Plant) {
        return std::vector<Exchange>{{open_staged(repo_.path()), "notAllowed"},
                                     {branch_list(repo_.path()), "branchListFailed"},
                                     {close(kId), "notAllowed"},
                                     {branch_change("main"), "branchChangeFailed"}};
      });
  EXPECT_EQ(tool_runs(), "");
}

TEST_F(PlantedFileTest, SessionLease) {
  // A lease that cannot be opened is not held, also a link to a locked file outside: the old
  // session goes. The lease file stays.
  lock_outside_file = true;
  after = [](test::TempDirectory& dir, const std::string& name, Plant) {
    EXPECT_FALSE(dir.exists(final_name(kId)));
    EXPECT_TRUE(dir.exists(name));
  };
  check(
      std::string(".session-lease-") + kToken + ".lock", kEveryPlant,
      [&](test::TempDirectory& dir) {
        lay_out(dir);
        listed_session(dir);
      },
      [&](Plant) {
        return std::vector<Exchange>{{handshake(), "handshake"}};
      });
}

TEST_F(PlantedFileTest, FinalPatchIsRemovedAsItIsNeverFollowed) {
  // An old listed patch that is no regular file goes like any other, the link itself and never
  // its target; a directory cannot be removed and stays.
  age_planted = true;
  after = only_a_directory_stays;
  check(
      final_name(kId), kEveryPlant,
      [&](test::TempDirectory& dir) {
        lay_out(dir);
        listed_session(dir, final_name(kId));
      },
      [&](Plant) {
        return std::vector<Exchange>{{handshake(), "handshake"}};
      });
}

TEST_F(PlantedFileTest, FinalPatchOfAClose) {
  after = only_a_directory_stays;
  check(
      final_name(kId), kEveryPlant,
      [&](test::TempDirectory& dir) {
        lay_out(dir);
        listed_session(dir, final_name(kId));
        dir.write(".diff-session-temp-index", "");  // keeps the janitor away from it
      },
      [&](Plant) {
        return std::vector<Exchange>{{close(kId), "sessionClosed"}};
      });
}

TEST_F(PlantedFileTest, TemporaryPatch) {
  // An old temporary patch is removed by the janitor, whatever it is (a directory stays); an
  // open of that id finds its name taken.
  age_planted = true;
  after = only_a_directory_stays;
  check(
      temp_name(kId), kEveryPlant,
      [&](test::TempDirectory& dir) {
        lay_out(dir);
        dir.write(".diff-session-temp-index", temp_name(kId));
      },
      [&](Plant plant) {
        std::vector<Exchange> exchanges;
        if (plant == Plant::kDirectory) {
          exchanges.push_back({open_staged(repo_.path(), kId), "sessionOpenFailed"});
        }
        exchanges.push_back({handshake(), "handshake"});
        return exchanges;
      });
}

}  // namespace
}  // namespace vorn::blackbox
