// The server's request lines read from memory, in chunks of every size, and its replies.
#include "request_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "exit_status.h"
#include "fake_pasteboard.h"

namespace paste {
namespace {

// A reader over `input` that hands out at most `chunk` bytes per read.
RequestLineReader::ReadFunction fromMemory(std::string input, std::size_t chunk) {
  // The string and read position live behind a shared pointer, so every copy of the returned
  // function advances one common position.
  auto state = std::make_shared<std::pair<std::string, std::size_t>>(std::move(input), 0);
  return [state, chunk](char* buffer, std::size_t capacity) -> ssize_t {
    auto& [data, position] = *state;
    // Each read gives at most the smallest of the caller's capacity, the chunk size and the bytes
    // left. For "{}\n" in chunks of 3, the first read returns 3 and the next returns 0, which the
    // reader takes as the end of input.
    std::size_t count = std::min({capacity, chunk, data.size() - position});
    std::memcpy(buffer, data.data() + position, count);
    position += count;
    return static_cast<ssize_t>(count);
  };
}

// The three ways one step of the server's read loop can end.
enum class Outcome { kLine, kEnd, kMalformed };
struct Read {
  Outcome outcome;
  std::string line;
};

// Drives the reader the way the server does: wait for a first byte, then read the rest of that
// line. It repeats until input ends or a line is malformed, and records each outcome in order.
std::vector<Read> readAll(const std::string& input, std::size_t chunk) {
  RequestLineReader reader(fromMemory(input, chunk));
  std::vector<Read> reads;
  for (;;) {
    // False when input ends before any byte of a new line arrives, so a clean end between lines is
    // recorded as kEnd.
    if (!reader.readFirstByte()) {
      reads.push_back({Outcome::kEnd, ""});
      return reads;
    }
    // The returned line holds the first byte and ends with the newline, as the expected rows show.
    // It is copied into an owned string at once.
    std::optional<std::string_view> line = reader.readRestOfLine();
    if (!line) {
      reads.push_back({Outcome::kMalformed, ""});
      return reads;
    }
    reads.push_back({Outcome::kLine, std::string(*line)});
  }
}

TEST(RequestLineReader, SplitsLinesAsTheServerReadsThem) {
  // kRequestLineLimit - 1 spaces plus the newline make a line of exactly kRequestLineLimit bytes.
  // One more leading space makes it malformed.
  const std::string longest = std::string(kRequestLineLimit - 1, ' ') + "\n";
  struct Row {
    const char* name;
    std::string input;
    std::vector<Read> reads;
  };
  const Row kRows[] = {
      {"NoInput", "", {{Outcome::kEnd, ""}}},
      {"OneLine", "{}\n", {{Outcome::kLine, "{}\n"}, {Outcome::kEnd, ""}}},
      {"TwoLines",
       "{}\n[]\n",
       {{Outcome::kLine, "{}\n"}, {Outcome::kLine, "[]\n"}, {Outcome::kEnd, ""}}},
      // An empty line is the first byte of the next line.
      {"EmptyLineBeforeARequest", "\n{}\n", {{Outcome::kLine, "\n{}\n"}, {Outcome::kEnd, ""}}},
      {"OnlyANewline", "\n", {{Outcome::kMalformed, ""}}},
      {"CutOffByTheEnd", "{\"a\":", {{Outcome::kMalformed, ""}}},
      {"OneByteThenTheEnd", "{", {{Outcome::kMalformed, ""}}},
      {"LongestLine", longest, {{Outcome::kLine, longest}, {Outcome::kEnd, ""}}},
      {"OneByteTooLong", " " + longest, {{Outcome::kMalformed, ""}}},
      {"NulByteInTheLine", std::string("{}\0\n", 4), {{Outcome::kMalformed, ""}}},
      {"NulByteFirst", std::string("\0{}\n", 4), {{Outcome::kMalformed, ""}}},
      // After a leading newline a NUL leaves a line of just that newline, which is not JSON.
      {"NewlineThenNul", std::string("\n\0\n", 3), {{Outcome::kLine, "\n"}, {Outcome::kEnd, ""}}},
  };
  // Every row runs at several chunk sizes, so lines, newlines and NUL bytes fall on different read
  // boundaries. The outcomes must not depend on where those boundaries are.
  for (const Row& row : kRows) {
    for (std::size_t chunk :
         {std::size_t{1}, std::size_t{3}, std::size_t{4096}, std::size_t{1} << 20}) {
      SCOPED_TRACE(std::string(row.name) + " in chunks of " + std::to_string(chunk));
      std::vector<Read> reads = readAll(row.input, chunk);
      ASSERT_EQ(reads.size(), row.reads.size());
      for (std::size_t i = 0; i < reads.size(); ++i) {
        EXPECT_EQ(reads[i].outcome, row.reads[i].outcome);
        EXPECT_EQ(reads[i].line, row.reads[i].line);
      }
    }
  }
}

// A failing read (-1 with errno set) ends input just as a zero-byte read does.
TEST(RequestLineReader, ReadErrorEndsInput) {
  RequestLineReader reader([](char*, std::size_t) -> ssize_t {
    errno = EIO;
    return -1;
  });
  EXPECT_FALSE(reader.readFirstByte());
}

// Anything but a JSON object is answered with 65. An object without a mode gets 73. A matching
// changeCount (3) gives 0 with the text, while a stale one (2) gives 0 with no text.
TEST(AnswerRequestLine, OnlyObjectsReachTheDecision) {
  testing::FakePasteboardServer pasteboards;
  testing::FakeContent content;
  content.changeCount = 3;
  content.items = {{"public.utf8-plain-text", "pasted", {}}};
  pasteboards.add("pb", content);
  platform::TypeTable types;
  platform::PlatformServices services{pasteboards, types};
  struct Row {
    const char* line;
    int result;
    const char* text;
  };
  const Row kRows[] = {
      {"{}\n", 65, nullptr},
      {"[]\n", 65, nullptr},
      {"\n", 65, nullptr},
      {"not json\n", 65, nullptr},
      {"{\"pasteboard\":{\"pasteboardName\":\"pb\",\"changeCount\":3}}\n", 73, nullptr},
      {"{\"pasteboard\":{\"pasteboardName\":\"pb\",\"changeCount\":3},\"mode\":{\"paste\":{}},"
       "\"destination\":{\"terminal\":{}}}\n",
       0, "pasted"},
      {"\n{\"pasteboard\":{\"pasteboardName\":\"pb\",\"changeCount\":2},\"mode\":{\"paste\":{}},"
       "\"destination\":{\"terminal\":{}}}\n",
       0, nullptr},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.line);
    std::optional<platform::ByteBuffer> text;
    // The text is set only when there is something to paste, so it stays empty for every other
    // result.
    EXPECT_EQ(answerRequestLine(row.line, text, services), row.result);
    ASSERT_EQ(text.has_value(), row.text != nullptr);
    if (row.text) {
      EXPECT_EQ(text->view(), row.text);
    }
  }
}

// One status byte, then the length as 32 bits, most significant byte first. For example, 73 =
// 0x49, and 16,777,216 = 0x01000000 becomes 0,1,0,0,0.
TEST(Reply, HeaderIsStatusAndBigEndianLength) {
  EXPECT_EQ(encodeReplyHeader(0, 0), (std::array<char, 5>{0, 0, 0, 0, 0}));
  EXPECT_EQ(encodeReplyHeader(73, 0), (std::array<char, 5>{0x49, 0, 0, 0, 0}));
  EXPECT_EQ(encodeReplyHeader(0, 0x01020304), (std::array<char, 5>{0, 1, 2, 3, 4}));
  EXPECT_EQ(encodeReplyHeader(0, 16'777'216), (std::array<char, 5>{0, 1, 0, 0, 0}));
}

// 3,000,000 bytes is more than a pipe can buffer, so writeReply has to complete many partial
// writes. The reader thread drains the pipe at the same time; without it, the write would block
// for good.
TEST(Reply, LargeReplyIsWrittenWholeThroughAPipe) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  std::string payload(3'000'000, 'p');
  payload[0] = 'a';
  payload.back() = 'z';
  std::string received;
  std::thread reader([&] {
    char chunk[70000];
    ssize_t got;
    while ((got = read(fds[0], chunk, sizeof chunk)) > 0) received.append(chunk, got);
  });
  platform::ByteBuffer text = platform::ByteBuffer::copyOf(payload);
  EXPECT_TRUE(writeReply(fds[1], 0, &text));
  EXPECT_TRUE(writeReply(fds[1], 73, nullptr));
  // Closing the write end gives the reader thread end of input, so join returns.
  close(fds[1]);
  reader.join();
  close(fds[0]);
  // Two 5-byte headers around the payload. The distinct first and last bytes catch shifted or
  // cut-off data.
  ASSERT_EQ(received.size(), 5 + payload.size() + 5);
  EXPECT_EQ(received.substr(0, 5), std::string(encodeReplyHeader(0, 3'000'000).data(), 5));
  EXPECT_TRUE(received.compare(5, payload.size(), payload) == 0);
  EXPECT_EQ(received.substr(5 + payload.size()), std::string("\x49\0\0\0\0", 5));
}

TEST(Reply, WriteToAClosedPipeFails) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  close(fds[0]);
  // Ignoring SIGPIPE makes writes to the readerless pipe fail with an error instead of killing the
  // test process.
  signal(SIGPIPE, SIG_IGN);
  EXPECT_FALSE(writeReply(fds[1], 0, nullptr));
  EXPECT_FALSE(writeAll(fds[1], "R"));
  close(fds[1]);
}

}  // namespace
}  // namespace paste
