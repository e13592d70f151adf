// The Linux pasteboard store: its file format, its privacy rule, and readers against writers.
#include "platform/pasteboard_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "bounded_call.h"
#include "platform/file_io.h"
#include "platform/store_names.h"
#include "temporary_directory_fixture.h"

using paste::testing::listDirectory;

namespace paste::platform {
namespace {

class PasteboardStoreTest : public ::testing::Test {
 protected:
  static constexpr std::size_t kLimit = 1 << 20;

  std::string store() const { return scratch_ / "store"; }

  // What a call of the store's writer did.
  struct Attempt {
    bool done = false;
    std::int64_t count = 0;
    std::string error;
  };

  // Runs writePasteboard within the bound: a store file that makes it wait fails the test.
  std::optional<Attempt> attemptWrite(std::string_view name, std::vector<PasteboardItem> items,
                                      std::optional<std::int64_t> count = std::nullopt) {
    return bounded([directory = store(), name = std::string(name), items = std::move(items),
                    count](Attempt& attempt) {
      return writePasteboard(directory, name, items, count, &attempt.count, &attempt.error);
    });
  }

  std::optional<Attempt> attemptRemove(std::string_view name) {
    return bounded([directory = store(), name = std::string(name)](Attempt& attempt) {
      return removePasteboard(directory, name, &attempt.error);
    });
  }

  // Writes, expecting success; the count written.
  std::int64_t write(std::string_view name, const std::vector<PasteboardItem>& items,
                     std::optional<std::int64_t> count = std::nullopt) {
    std::optional<Attempt> attempt = attemptWrite(name, items, count);
    if (!attempt) return 0;
    EXPECT_TRUE(attempt->done) << attempt->error;
    return attempt->count;
  }

  std::string text(Pasteboard& pasteboard, std::string_view type) {
    std::optional<PasteboardString> string = pasteboard.content()->stringForType(type, kLimit);
    if (!string) return "<none>";
    if (string->isOverLimit()) return "<over the limit>";
    std::optional<ByteBuffer> bytes = std::move(*string).takeUtf8(kLimit);
    return bytes ? std::string(bytes->view()) : "<not convertible>";
  }

  testing::ScratchDirectory scratch_;

 private:
  template <typename Call>
  std::optional<Attempt> bounded(Call call) {
    // A call left behind may hold the store's lock, which every later call would wait for.
    if (callLeftBehind_) {
      ADD_FAILURE() << "an earlier call of the store's writer is still running";
      return std::nullopt;
    }
    std::optional<Attempt> attempt = testing::callWithin(testing::kCallBound, [call] {
      Attempt attempt;
      attempt.done = call(attempt);
      return attempt;
    });
    if (!attempt) {
      callLeftBehind_ = true;
      ADD_FAILURE() << "the store's writer did not return within the bound";
    }
    return attempt;
  }

  bool callLeftBehind_ = false;
};

TEST_F(PasteboardStoreTest, ReadsBackWhatWasWritten) {
  EXPECT_EQ(write("Apple CFPasteboard general", {{"public.utf8-plain-text", "hello"},
                                                 {"public.html", "<b>hello</b>"},
                                                 {"public.png", std::string("\x89PNG\0", 5)}}),
            1);
  PasteboardStore reader(store());
  auto pasteboard = reader.pasteboardWithName("Apple CFPasteboard general");
  ASSERT_TRUE(pasteboard);
  EXPECT_EQ(pasteboard->changeCount(), 1);
  EXPECT_EQ(pasteboard->content()->types(),
            (std::vector<std::string>{"public.utf8-plain-text", "public.html", "public.png"}));
  EXPECT_EQ(text(*pasteboard, "public.utf8-plain-text"), "hello");
  EXPECT_EQ(text(*pasteboard, "public.html"), "<b>hello</b>");
  EXPECT_EQ(text(*pasteboard, "public.png"), "<none>");  // Not UTF-8: no string.
  EXPECT_EQ(text(*pasteboard, "public.rtf"), "<none>");  // Not on the pasteboard.
}

// A count names one content: a write without a count takes one more than the highest count the
// pasteboard ever had, before a removal too, and a given count must be higher than that.
TEST_F(PasteboardStoreTest, ChangeCountOnlyGoesUp) {
  EXPECT_EQ(write("pb", {}), 1);
  EXPECT_EQ(write("pb", {}), 2);
  EXPECT_EQ(write("pb", {}, 41), 41);
  EXPECT_EQ(write("pb", {}), 42);
  for (std::int64_t lower : {42, 41, 1, -5}) {
    std::string error;
    EXPECT_FALSE(writePasteboard(store(), "pb", {}, lower, nullptr, &error));
    EXPECT_EQ(error, "the change count " + std::to_string(lower) +
                         " is not higher than 42, the highest that pasteboard pb has had");
  }
  std::string error;
  ASSERT_TRUE(removePasteboard(store(), "pb", &error)) << error;
  EXPECT_FALSE(writePasteboard(store(), "pb", {}, 42, nullptr, &error));
  EXPECT_EQ(write("pb", {}), 43);
  ASSERT_TRUE(removePasteboard(store(), "pb", &error)) << error;
  ASSERT_TRUE(removePasteboard(store(), "pb", &error)) << error;
  EXPECT_EQ(write("pb", {}, 50), 50);
  EXPECT_EQ(listDirectory(store()),
            (std::vector<std::string>{".lock", "pb.count", "pb.pasteboard"}));

  // No count is higher than the largest one.
  EXPECT_EQ(write("pb", {}, INT64_MAX), INT64_MAX);
  EXPECT_FALSE(writePasteboard(store(), "pb", {}, std::nullopt, nullptr, &error));
  EXPECT_EQ(error, "pasteboard pb has had the highest change count there is");

  // A pasteboard that never was may start anywhere.
  EXPECT_EQ(write("other", {}, -5), -5);
  PasteboardStore reader(store());
  auto pasteboard = reader.pasteboardWithName("other");
  ASSERT_TRUE(pasteboard);
  EXPECT_EQ(pasteboard->changeCount(), -5);
}

// Whatever takes the place of a pasteboard's file, its count stays known: a write goes on from
// the highest count the pasteboard had, and so does a write after a removal.
TEST_F(PasteboardStoreTest, ChangeCountSurvivesAFileThatCannotBeRead) {
  struct Row {
    const char* name;
    std::function<void(const std::string& path)> plant;
  };
  const std::string oversized =
      "vorn-pasteboard 1\nchange-count 1\n" + std::string(2 << 20, 'x') + "\ndata\n";
  const Row kRows[] = {
      {"corrupt",
       [](const std::string& path) {
         ASSERT_TRUE(writeFileAtomically(path, "vorn-pasteboard 1\nchange-count", nullptr));
       }},
      {"oversized",
       [&](const std::string& path) {
         ASSERT_TRUE(writeFileAtomically(path, oversized, nullptr));
       }},
      {"fifo",
       [](const std::string& path) {
         ASSERT_EQ(unlink(path.c_str()), 0);
         ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
       }},
      {"link",
       [this](const std::string& path) {
         ASSERT_EQ(unlink(path.c_str()), 0);
         ASSERT_EQ(symlink((store() + "/elsewhere").c_str(), path.c_str()), 0);
       }},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    std::string path = store() + "/" + row.name + ".pasteboard";
    EXPECT_EQ(write(row.name, {{"public.utf8-plain-text", "secret A"}}), 1);
    EXPECT_EQ(write(row.name, {}, 100), 100);
    row.plant(path);
    EXPECT_EQ(write(row.name, {{"public.utf8-plain-text", "D"}}), 101);
    row.plant(path);
    std::optional<Attempt> removed = attemptRemove(row.name);
    ASSERT_TRUE(removed);
    EXPECT_TRUE(removed->done) << removed->error;
    EXPECT_EQ(write(row.name, {}), 102);
  }
}

// The record keeps the count of a pasteboard that was removed. One that exists but does not tell
// the count is no record: the writer refuses rather than start again at a count the host already
// saw for another content. So does one of the records that older writers kept after a removal.
TEST_F(PasteboardStoreTest, RecordThatDoesNotTellTheCountRefusesTheWrite) {
  struct Row {
    const char* name;
    std::function<void(const std::string& path)> plant;
  };
  auto content = [](std::string bytes) {
    return [bytes](const std::string& path) {
      ASSERT_TRUE(writeFileAtomically(path, bytes, nullptr));
    };
  };
  const Row kRows[] = {
      {"empty", content("")},
      {"not a record", content("100\n")},
      {"cut short", content("vorn-pasteboard 1\nchange-count 100\n")},
      {"a pasteboard with items",
       content("vorn-pasteboard 1\nchange-count 100\nitem 1 t\ndata\nx")},
      {"fifo", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
      {"directory", [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }},
  };
  for (std::string_view suffix : {kCountRecordSuffix, kRemovedRecordSuffix}) {
    for (const Row& row : kRows) {
      SCOPED_TRACE(std::string(suffix) + ": " + row.name);
      const std::string name = "pb" + std::to_string(&row - kRows) + std::string(suffix);
      const std::string file = *pasteboardFileName(name);
      const std::string record = store() + "/" + siblingFileName(file, suffix);
      ASSERT_EQ(write(name, {{"public.utf8-plain-text", "secret A"}}, 100), 100);
      std::optional<Attempt> removed = attemptRemove(name);
      ASSERT_TRUE(removed && removed->done);
      // The pasteboard is gone; only its record, now unreadable, could tell its count.
      ASSERT_EQ(unlink((store() + "/" + siblingFileName(file, kCountRecordSuffix)).c_str()), 0);
      row.plant(record);
      const std::string refusal = "the highest change count of pasteboard " + name +
                                  " cannot be known: " + record + " cannot be read";
      for (std::optional<std::int64_t> count : {std::optional<std::int64_t>(), {5}}) {
        std::optional<Attempt> attempt =
            attemptWrite(name, {{"public.utf8-plain-text", "B"}}, count);
        ASSERT_TRUE(attempt);
        EXPECT_FALSE(attempt->done) << "written at " << attempt->count;
        EXPECT_EQ(attempt->error, refusal);
      }
      std::optional<Attempt> removedAgain = attemptRemove(name);
      ASSERT_TRUE(removedAgain);
      EXPECT_FALSE(removedAgain->done);
      EXPECT_EQ(removedAgain->error, refusal);
      EXPECT_FALSE(PasteboardStore(store()).pasteboardWithName(name));
    }
  }
}

// When nothing tells the highest count, the writer refuses rather than start again at 1.
TEST_F(PasteboardStoreTest, RefusesWhenTheHighestCountCannotBeKnown) {
  write("pb", {}, 100);
  std::string path = store() + "/pb.pasteboard";
  std::vector<std::string> files = *listDirectory(store());
  for (const std::string& name : files) {
    if (name != ".lock" && name != "pb.pasteboard") {
      ASSERT_EQ(unlink((store() + "/" + name).c_str()), 0);
    }
  }
  ASSERT_TRUE(writeFileAtomically(path, "vorn-pasteboard 1\nchange", nullptr));
  std::string error;
  EXPECT_FALSE(writePasteboard(store(), "pb", {}, std::nullopt, nullptr, &error));
  EXPECT_EQ(error, "the highest change count of pasteboard pb cannot be known: " + path +
                       " cannot be read");
  EXPECT_FALSE(removePasteboard(store(), "pb", &error));
  EXPECT_EQ(error, "the highest change count of pasteboard pb cannot be known: " + path +
                       " cannot be read");
}

// Every name the store accepts can be written: the longest one's temporary file still has a name.
TEST_F(PasteboardStoreTest, NameLimitHoldsAtItsBoundary) {
  struct Row {
    std::string name;
    bool accepted;
  };
  const Row kRows[] = {
      {std::string(236, 'a'), true},        {std::string(237, 'a'), false},
      {std::string(233, 'a') + "/", true},   // 236 bytes once escaped.
      {std::string(234, 'a') + "/", false},  // 237.
      {std::string(244, 'a'), false},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name.size());
    std::string error;
    std::int64_t written = 0;
    EXPECT_EQ(writePasteboard(store(), row.name, {{"public.utf8-plain-text", "long"}}, std::nullopt,
                              &written, &error),
              row.accepted)
        << error;
    auto pasteboard = PasteboardStore(store()).pasteboardWithName(row.name);
    EXPECT_EQ(pasteboard != nullptr, row.accepted);
    if (row.accepted) {
      EXPECT_EQ(written, 1);
      EXPECT_TRUE(removePasteboard(store(), row.name, &error)) << error;
    } else {
      EXPECT_EQ(error, "the pasteboard name is too long");
    }
  }
}

// A temporary file that a killed writer left under a name is swept by the next writer.
TEST_F(PasteboardStoreTest, TemporariesOfKilledWritersAreSwept) {
  write("pb", {});
  for (const char* left : {".pb.pasteboard.Ab12Cd", ".pb.count.xY34zW", ".declared-types.QQQQQQ"}) {
    ASSERT_TRUE(writeFileAtomically(store() + "/" + left, "left behind", nullptr));
  }
  // Not a temporary of the store: kept.
  ASSERT_TRUE(writeFileAtomically(store() + "/notes.txt", "mine", nullptr));
  write("other", {});
  std::vector<std::string> names = *listDirectory(store());
  for (const std::string& name : names) {
    EXPECT_TRUE(name == ".lock" || !name.starts_with(".")) << name;
  }
  EXPECT_NE(std::find(names.begin(), names.end(), "notes.txt"), names.end());
}

TEST_F(PasteboardStoreTest, AnOpenPasteboardSeesLaterChanges) {
  write("pb", {{"public.utf8-plain-text", "old"}}, 7);
  PasteboardStore reader(store());
  auto pasteboard = reader.pasteboardWithName("pb");
  ASSERT_TRUE(pasteboard);
  EXPECT_EQ(pasteboard->changeCount(), 7);
  write("pb", {{"public.utf8-plain-text", "new"}});
  EXPECT_EQ(pasteboard->changeCount(), 8);
  EXPECT_EQ(text(*pasteboard, "public.utf8-plain-text"), "new");
}

TEST_F(PasteboardStoreTest, DecodesUtf16TypesAsUtf16) {
  write("pb", {{"public.utf16-plain-text", std::string("h\0\x00\xD8", 4)},
               {"public.utf16-external-plain-text", std::string("\0o\0k", 4)},
               {"com.example.text", "\xEF\xBB\xBFmarked"},
               {"public.utf8-plain-text", "bad \xFF"}});
  PasteboardStore reader(store());
  auto pasteboard = reader.pasteboardWithName("pb");
  ASSERT_TRUE(pasteboard);
  std::optional<PasteboardString> wide =
      pasteboard->content()->stringForType("public.utf16-plain-text", kLimit);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->bytes(), "h\xED\xA0\x80");  // The unpaired surrogate kept in its 3-byte form.
  EXPECT_EQ(text(*pasteboard, "public.utf16-plain-text"), "<not convertible>");
  EXPECT_EQ(text(*pasteboard, "public.utf16-external-plain-text"), "ok");
  EXPECT_EQ(text(*pasteboard, "com.example.text"), "marked");
  EXPECT_EQ(text(*pasteboard, "public.utf8-plain-text"), "<none>");
}

// Items whose length alone puts them over the reader's limit come back over the limit; a UTF-8
// item within three bytes of it (a byte order mark's worth) is read and judged by its text.
TEST_F(PasteboardStoreTest, ItemsOverTheLimitAreNotRead) {
  write("pb", {{"public.utf8-plain-text", std::string(13, 'u')},
               {"com.example.marked", "\xEF\xBB\xBF" + std::string(10, 'm')},
               {"public.utf16-plain-text", std::string(22, '\0')},
               {"public.utf16-external-plain-text", "\xFE\xFF" + std::string(20, '\0')}});
  auto pasteboard = PasteboardStore(store()).pasteboardWithName("pb");
  ASSERT_TRUE(pasteboard);
  struct Row {
    const char* type;
    std::size_t limit;
    bool overLimit;
  };
  const Row kRows[] = {
      {"public.utf8-plain-text", 9, true},    // 13 > 9 + 3.
      {"public.utf8-plain-text", 10, false},  // Read; its 13 bytes are then too many.
      {"com.example.marked", 10, false},
      {"public.utf16-plain-text", 10, true},
      {"public.utf16-plain-text", 11, false},
      {"public.utf16-external-plain-text", 10, false},  // The mark is not a unit of text.
      {"public.utf16-external-plain-text", 9, true},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(std::string(row.type) + " " + std::to_string(row.limit));
    std::optional<PasteboardString> string =
        pasteboard->content()->stringForType(row.type, row.limit);
    ASSERT_TRUE(string);
    EXPECT_EQ(string->isOverLimit(), row.overLimit);
  }
}

// UTF-8 items are checked in pieces: a character split between two pieces is whole, a bad byte
// far into the item still makes it no string.
TEST_F(PasteboardStoreTest, LongUtf8ItemsAreCheckedThroughout) {
  const std::string split = std::string(65'535, 'a') + "\xC3\xA9" + std::string(10, 'z');
  write("pb", {{"public.utf8-plain-text", split},
               {"com.example.bad", std::string(200'000, 'a') + "\xFF"},
               {"com.example.cut", std::string(200'000, 'a') + "\xE2\x82"}});
  auto pasteboard = PasteboardStore(store()).pasteboardWithName("pb");
  ASSERT_TRUE(pasteboard);
  EXPECT_TRUE(text(*pasteboard, "public.utf8-plain-text") == split);
  EXPECT_EQ(text(*pasteboard, "com.example.bad"), "<none>");
  EXPECT_EQ(text(*pasteboard, "com.example.cut"), "<none>");
}

// Another process of the same user may cut or rewrite a pasteboard file in place while a reader
// holds it open. A long item read after its file was cut is no string, and never a signal; a
// string already read keeps the bytes that were checked, whatever happens to the file later.
TEST_F(PasteboardStoreTest, FileCutOrRewrittenUnderTheReaderChangesNothingRead) {
  const std::string longText(2 << 20, 'a');
  write("pb", {{"public.utf8-plain-text", longText}});
  auto pasteboardFile = [&] {
    for (const std::string& name : listDirectory(store()).value_or(std::vector<std::string>{}))
      if (name.ends_with(kPasteboardFileSuffix)) return store() + "/" + name;
    return std::string();
  }();
  ASSERT_FALSE(pasteboardFile.empty());
  auto pasteboard = PasteboardStore(store()).pasteboardWithName("pb");
  ASSERT_TRUE(pasteboard);

  std::unique_ptr<PasteboardContent> cut = pasteboard->content();
  std::unique_ptr<PasteboardContent> rewritten = pasteboard->content();
  std::optional<PasteboardString> read =
      rewritten->stringForType("public.utf8-plain-text", kLimit * 4);
  ASSERT_TRUE(read);

  struct stat status {};
  ASSERT_EQ(stat(pasteboardFile.c_str(), &status), 0);
  const std::string invalid(1 << 20, '\xFF');
  int fd = open(pasteboardFile.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(pwrite(fd, invalid.data(), invalid.size(), status.st_size - (1 << 20)),
            static_cast<ssize_t>(invalid.size()));
  EXPECT_EQ(ftruncate(fd, 4096), 0);
  close(fd);

  EXPECT_FALSE(cut->stringForType("public.utf8-plain-text", kLimit * 4));
  std::optional<ByteBuffer> bytes = std::move(*read).takeUtf8(kLimit * 4);
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(bytes->view() == longText);
}

TEST_F(PasteboardStoreTest, UnknownNamesAndStrangeNames) {
  write("with/slash and . dots", {{"public.utf8-plain-text", "odd"}});
  write("", {{"public.utf8-plain-text", "empty name"}});
  PasteboardStore reader(store());
  EXPECT_FALSE(reader.pasteboardWithName("never written"));
  auto odd = reader.pasteboardWithName("with/slash and . dots");
  ASSERT_TRUE(odd);
  EXPECT_EQ(text(*odd, "public.utf8-plain-text"), "odd");
  auto empty = reader.pasteboardWithName("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(text(*empty, "public.utf8-plain-text"), "empty name");
  EXPECT_EQ(pasteboardFileName("a/b"), "a%2Fb.pasteboard");
  EXPECT_EQ(pasteboardFileName(".."), "%2E%2E.pasteboard");
  EXPECT_FALSE(pasteboardFileName(std::string(100, '/')));  // Too long once encoded.
  EXPECT_FALSE(reader.pasteboardWithName(std::string(100, '/')));
}

TEST_F(PasteboardStoreTest, RemovedPasteboardIsGone) {
  write("pb", {});
  std::string error;
  ASSERT_TRUE(removePasteboard(store(), "pb", &error)) << error;
  ASSERT_TRUE(removePasteboard(store(), "pb", &error)) << error;
  EXPECT_FALSE(PasteboardStore(store()).pasteboardWithName("pb"));
}

TEST_F(PasteboardStoreTest, WriterRefusesRepeatedAndMalformedTypes) {
  std::int64_t written;
  std::string error;
  EXPECT_FALSE(writePasteboard(store(), "pb", {{"public.png", "a"}, {"public.png", "b"}}, {},
                               &written, &error));
  EXPECT_FALSE(writePasteboard(store(), "pb", {{"", "a"}}, {}, &written, &error));
  EXPECT_FALSE(writePasteboard(store(), "pb", {{"a\nb", "a"}}, {}, &written, &error));
  // Legacy identifiers with spaces are fine.
  EXPECT_TRUE(
      writePasteboard(store(), "pb", {{"Apple PDF pasteboard type", "a"}}, {}, &written, &error));
}

TEST_F(PasteboardStoreTest, WriterCreatesAPrivateStore) {
  write("pb", {});
  struct stat status;
  ASSERT_EQ(lstat(store().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_TRUE(isPrivateDirectory(store()));
}

TEST_F(PasteboardStoreTest, StoreThatIsNotPrivateHasNoPasteboards) {
  write("pb", {{"public.utf8-plain-text", "x"}});
  PasteboardStore reader(store());
  ASSERT_TRUE(reader.pasteboardWithName("pb"));

  ASSERT_EQ(chmod(store().c_str(), 0755), 0);
  EXPECT_FALSE(reader.pasteboardWithName("pb"));
  std::string error;
  EXPECT_FALSE(writePasteboard(store(), "pb", {}, {}, nullptr, &error));
  ASSERT_EQ(chmod(store().c_str(), 0700), 0);

  // A symbolic link to a private store is not the store.
  std::string link = scratch_ / "link";
  ASSERT_EQ(symlink(store().c_str(), link.c_str()), 0);
  EXPECT_FALSE(PasteboardStore(link).pasteboardWithName("pb"));

  if (geteuid() == 0) {
    ASSERT_EQ(chown(store().c_str(), 65534, 65534), 0);
    EXPECT_FALSE(reader.pasteboardWithName("pb"));
  }
}

// A FIFO at a pasteboard's name is no pasteboard, also when it takes the place of the file after
// the pasteboard was found; nothing waits for a writer of it.
TEST_F(PasteboardStoreTest, FifoInTheStoreIsNoPasteboardAndDoesNotBlock) {
  write("found", {{"public.utf8-plain-text", "x"}});
  std::shared_ptr<Pasteboard> found = PasteboardStore(store()).pasteboardWithName("found");
  ASSERT_TRUE(found);
  for (const char* name : {"pb", "found"}) {
    std::string path = store() + "/" + name + ".pasteboard";
    unlink(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  }
  std::optional<bool> answeredNothing =
      testing::callWithin(testing::kCallBound, [directory = store(), found] {
        std::unique_ptr<PasteboardContent> content = found->content();
        return !PasteboardStore(directory).pasteboardWithName("pb") && !found->changeCount() &&
               content->types().empty();
      });
  ASSERT_TRUE(answeredNothing) << "the store's reader did not return within the bound";
  EXPECT_TRUE(*answeredNothing);
}

TEST_F(PasteboardStoreTest, CorruptFileAnswersNothing) {
  write("pb", {{"public.utf8-plain-text", "x"}});
  std::string path = store() + "/pb.pasteboard";
  ASSERT_TRUE(writeFileAtomically(
      path, "vorn-pasteboard 1\nchange-count 3\nitem 9 public.utf8-plain-text\ndata\nshort",
      nullptr));
  PasteboardStore reader(store());
  auto pasteboard = reader.pasteboardWithName("pb");
  ASSERT_TRUE(pasteboard);
  EXPECT_EQ(pasteboard->changeCount(), std::nullopt);
  auto content = pasteboard->content();
  EXPECT_TRUE(content->types().empty());
  EXPECT_FALSE(content->stringForType("public.utf8-plain-text", kLimit));
}

TEST(PasteboardHeader, ParsesOnlyWellFormedHeaders) {
  struct Row {
    std::string file;
    HeaderParse expected;
  };
  const Row kRows[] = {
      {"vorn-pasteboard 1\nchange-count 1\ndata\n", HeaderParse::kComplete},
      {"vorn-pasteboard 1\nchange-count -9\nitem 2 a b\ndata\nxy", HeaderParse::kComplete},
      {"vorn-pasteboard 1\nchange-count 1\nitem 0 t\ndata\n", HeaderParse::kComplete},
      {"vorn-pasteboard 2\nchange-count 1\ndata\n", HeaderParse::kCorrupt},
      {"vorn-pasteboard 1\nchange-count x\ndata\n", HeaderParse::kCorrupt},
      {"vorn-pasteboard 1\nchange-count +1\ndata\n", HeaderParse::kCorrupt},
      {"vorn-pasteboard 1\nchange-count 1x\ndata\n", HeaderParse::kCorrupt},
      {"vorn-pasteboard 1\nchange-count 0x10\ndata\n", HeaderParse::kCorrupt},
      {"vorn-pasteboard 1\nchange-count 1\nitem 1x t\ndata\nx", HeaderParse::kCorrupt},
      {"vorn-pasteboard 1\nchange-count 99999999999999999999\ndata\n", HeaderParse::kCorrupt},
      {"vorn-pasteboard 1\nchange-count 1\nitem 2 t\ndata\nxyz", HeaderParse::kCorrupt},  // Extra.
      {"vorn-pasteboard 1\nchange-count 1\nitem 4 t\ndata\nxyz", HeaderParse::kCorrupt},  // Short.
      {"vorn-pasteboard 1\nchange-count 1\nitem -1 t\ndata\n", HeaderParse::kCorrupt},
      {"vorn-pasteboard 1\nchange-count 1\nitem 1 \ndata\nx", HeaderParse::kCorrupt},
      {"vorn-pasteboard 1\nchange-count 1\nitem 1\ndata\nx", HeaderParse::kCorrupt},
      {"vorn-pasteboard 1\nchange-count 1\nthing\ndata\n", HeaderParse::kCorrupt},
      {"vorn-pasteboard 1\nchange-count 1\nitem 18446744073709551615 t\ndata\n",
       HeaderParse::kCorrupt},
      {"vorn-pasteboard 1\nchange-count 1\n", HeaderParse::kCorrupt},  // No data line.
      {"", HeaderParse::kCorrupt},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.file);
    PasteboardFileHeader header;
    EXPECT_EQ(parsePasteboardHeader(row.file, row.file.size(), &header), row.expected);
  }
  // A prefix of a longer file asks for more.
  std::string file = "vorn-pasteboard 1\nchange-count 1\nitem 3 t\ndata\nabc";
  PasteboardFileHeader header;
  EXPECT_EQ(parsePasteboardHeader(file.substr(0, 20), file.size(), &header),
            HeaderParse::kNeedMore);
  ASSERT_EQ(parsePasteboardHeader(file, file.size(), &header), HeaderParse::kComplete);
  ASSERT_EQ(header.items.size(), 1u);
  EXPECT_EQ(header.items[0].offset, file.size() - 3);
  EXPECT_EQ(header.items[0].length, 3u);
}

// The writer refuses what the readers would not read back: a header over the readers' limit
// (one at exactly the limit is written and read), declarations over theirs.
TEST(PasteboardFormat, WriterKeepsToTheReadersLimits) {
  auto headerOf = [](std::size_t typeLength) {
    std::string file;
    std::string error;
    bool written =
        serializePasteboard("pb", 7, {{std::string(typeLength, 't'), "v"}}, &file, &error);
    return written ? file : error;
  };
  // Magic, count line, "item 1 " and the newline, "data\n": the type takes the rest.
  const std::size_t kFixed = 18 + 15 + 8 + 5;
  std::string atLimit = headerOf(kMaximumHeaderSize - kFixed);
  PasteboardFileHeader header;
  ASSERT_EQ(parsePasteboardHeader(atLimit, atLimit.size(), &header), HeaderParse::kComplete);
  EXPECT_EQ(header.headerSize, kMaximumHeaderSize);
  EXPECT_EQ(parsePasteboardHeader(atLimit.substr(0, kMaximumHeaderSize), atLimit.size(), &header),
            HeaderParse::kComplete);
  EXPECT_EQ(headerOf(kMaximumHeaderSize - kFixed + 1),
            "the header of pasteboard pb would be 1048577 bytes, more than the 1048576 that its "
            "readers read");

  std::vector<TypeDeclaration> many(30'000, {"com.example.some-long-type-name", {"public.text"}});
  std::string file, error;
  EXPECT_FALSE(serializeDeclarations(many, &file, &error));
  EXPECT_TRUE(error.starts_with("the declared types would take ")) << error;
}

// What the writer produces reads back equal; a repeated type is refused on both sides.
TEST(PasteboardFormat, WrittenFilesReadBackEqual) {
  const std::vector<PasteboardItem> items{{"public.utf8-plain-text", "hello"},
                                          {"Apple PDF pasteboard type", std::string("\0\n", 2)},
                                          {"public.png", ""}};
  std::string file, error;
  ASSERT_TRUE(serializePasteboard("pb", -3, items, &file, &error)) << error;
  PasteboardFileHeader header;
  ASSERT_EQ(parsePasteboardHeader(file, file.size(), &header), HeaderParse::kComplete);
  EXPECT_EQ(header.changeCount, -3);
  std::vector<PasteboardItem> read;
  for (const PasteboardFileItem& item : header.items) {
    read.push_back({item.type, file.substr(item.offset, item.length)});
  }
  EXPECT_EQ(read, items);
  EXPECT_EQ(parseChangeCountRecord(serializeChangeCountRecord(-3)), -3);
  EXPECT_EQ(parseChangeCountRecord(file), std::nullopt);  // A record holds no items.

  std::string twice = "vorn-pasteboard 1\nchange-count 1\nitem 1 t\nitem 1 t\ndata\nab";
  EXPECT_EQ(parsePasteboardHeader(twice, twice.size(), &header), HeaderParse::kCorrupt);

  const std::vector<TypeDeclaration> declarations{{"com.example.a", {"public.text", "b"}},
                                                  {"com.example.b", {}}};
  ASSERT_TRUE(serializeDeclarations(declarations, &file, &error)) << error;
  EXPECT_EQ(parseDeclarations(file), declarations);
}

TEST_F(PasteboardStoreTest, LongHeadersAreReadWhole) {
  std::vector<PasteboardItem> items;
  for (int i = 0; i < 2000; ++i) items.push_back({"com.example.type-" + std::to_string(i), "v"});
  items.push_back({"public.utf8-plain-text", "last"});
  write("pb", items, 5);
  auto pasteboard = PasteboardStore(store()).pasteboardWithName("pb");
  ASSERT_TRUE(pasteboard);
  EXPECT_EQ(pasteboard->content()->types().size(), 2001u);
  EXPECT_EQ(text(*pasteboard, "public.utf8-plain-text"), "last");
}

// A reader racing a writer sees whole versions only: each text is one version's text throughout.
TEST_F(PasteboardStoreTest, ReaderNeverSeesHalfAnUpdate) {
  auto version = [](int n) {
    return std::string(1000 + (n % 7) * 5000, static_cast<char>('a' + n % 26));
  };
  write("pb", {{"public.utf8-plain-text", version(0)}});
  PasteboardStore reader(store());
  auto pasteboard = reader.pasteboardWithName("pb");
  ASSERT_TRUE(pasteboard);
  // The writer's calls are bounded and it stops at the first failure, so that it always ends and
  // the reader's loop with it.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int n = 1; n <= 300 && !HasFailure(); ++n)
      write("pb", {{"public.utf8-plain-text", version(n)}});
    done = true;
  });
  int reads = 0;
  while (!done || reads < 10) {
    std::string seen = text(*pasteboard, "public.utf8-plain-text");
    EXPECT_NE(seen, "<none>");
    EXPECT_EQ(seen.find_first_not_of(seen[0]), std::string::npos);
    EXPECT_EQ((seen.size() - 1000) % 5000, 0u);
    ++reads;
    if (HasFailure()) break;
  }
  writer.join();
}

}  // namespace
}  // namespace paste::platform
