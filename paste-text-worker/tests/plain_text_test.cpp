// preparePlainText as a table over a fake pasteboard: one row per case, the request as JSON text,
// the pasteboard "pb" as items, the expected result and text.
#include "plain_text.h"

#include <gtest/gtest.h>

#include "exit_status.h"
#include "fake_pasteboard.h"
#include "platform/json_reader.h"

namespace paste {
namespace {

using testing::FakeContent;
using testing::FakeItem;
using testing::FakePasteboardServer;

// Modes are keys inside the mode object, and their values go unread: the rows show that null and
// false still count as present.
constexpr const char* kPasteMode = R"({"paste":{}})";
constexpr const char* kPlainMode = R"({"plainText":{}})";
constexpr const char* kBothModes = R"({"paste":{},"plainText":{}})";

// A request for pasteboard "pb" at change count 42 to the terminal, with `extra` keys appended.
std::string request(const std::string& mode = kPasteMode, const std::string& extra = "") {
  // Builds the request as text so that rows can vary just the mode or append keys. The default
  // mode is paste, and the change count matches the default board's 42.
  return R"({"pasteboard":{"pasteboardName":"pb","changeCount":42},"mode":)" + mode +
         R"(,"destination":{"terminal":{}})" + extra + "}";
}

// An item whose string is given as UTF-8, with no UTF-16 units.
FakeItem text(std::string type, std::string utf8) { return {std::move(type), std::move(utf8), {}}; }
// An item with only its type and neither string, used where only the type's presence matters, as
// for images, URLs and rich text.
FakeItem data(std::string type) { return {std::move(type), {}, {}}; }
// An item whose string is given as UTF-16 units, so that conversion to UTF-8 is exercised.
FakeItem units(std::string type, std::u16string utf16) {
  return {std::move(type), {}, std::move(utf16)};
}

// The change count defaults to 42, the count request() sends, so a board made without one is
// current.
FakeContent board(std::vector<FakeItem> items, std::int64_t changeCount = 42) {
  FakeContent content;
  content.changeCount = changeCount;
  content.items = std::move(items);
  return content;
}

const FakeItem kPlain = text("public.utf8-plain-text", "hello");

// One table row: rows differ only in request, pasteboard and expected outcome, and each runs as
// its own test.
struct Case {
  const char* name;
  std::string request;                    // Empty: no request at all (unreadable or not JSON).
  std::optional<FakeContent> pasteboard;  // Nothing: no pasteboard called "pb".
  int expected;
  // The text is the first non-empty string among utf8 and then the plain-text types in board
  // order. So utf8 wins wherever it sits, and a custom type listed first beats public.plain-text.
  std::optional<std::string> text = std::nullopt;
};

// 65 comes only where the request is missing or not an object, or its pasteboard lacks a string
// name or a numeric or boolean change count. 73 comes where mode or destination is unusable, a
// snapshot limit key is present, paste mode meets a refused type or finds no plain text, or rich
// text comes with suspect plain text. 74 is for an unpaired surrogate.
std::vector<Case> cases() {
  // 0 with no text comes where "pb" is missing, its count differs from the request's in either
  // direction or is out of range, plain-text mode finds no plain-text type, or every candidate is
  // empty with no rich type beside it. A stale request therefore ends quietly rather than failing.
  return {
      // Step 1: the pasteboard description.
      {"NoRequest", "", board({kPlain}), 65},
      {"RequestIsAnArray", "[]", board({kPlain}), 65},
      {"NoPasteboard", R"({"mode":{"paste":{}},"destination":{"terminal":{}}})", board({kPlain}),
       65},
      {"PasteboardNotAnObject",
       R"({"pasteboard":"pb","mode":{"paste":{}},"destination":{"terminal":{}}})", board({kPlain}),
       65},
      {"NameMissing",
       R"({"pasteboard":{"changeCount":42},"mode":{"paste":{}},"destination":{"terminal":{}}})",
       board({kPlain}), 65},
      {"NameNotAString",
       R"({"pasteboard":{"pasteboardName":7,"changeCount":42},"mode":{"paste":{}},"destination":{"terminal":{}}})",
       board({kPlain}), 65},
      {"ChangeCountAsString",
       R"({"pasteboard":{"pasteboardName":"pb","changeCount":"42"},"mode":{"paste":{}},"destination":{"terminal":{}}})",
       board({kPlain}), 65},
      {"ChangeCountNull",
       R"({"pasteboard":{"pasteboardName":"pb","changeCount":null},"mode":{"paste":{}},"destination":{"terminal":{}}})",
       board({kPlain}), 65},
      // A malformed pasteboard description wins over every later fault.
      {"MalformedBeforeDeclined", R"({"pasteboard":{"pasteboardName":"pb"}})", board({kPlain}), 65},
      // true counts as the number 1, and a fraction is dropped.
      {"ChangeCountTrueIsOne",
       R"({"pasteboard":{"pasteboardName":"pb","changeCount":true},"mode":{"paste":{}},"destination":{"terminal":{}}})",
       board({kPlain}, 1), 0, "hello"},
      {"ChangeCountFalseIsZero",
       R"({"pasteboard":{"pasteboardName":"pb","changeCount":false},"mode":{"paste":{}},"destination":{"terminal":{}}})",
       board({kPlain}, 0), 0, "hello"},
      {"ChangeCountFractionDropped",
       R"({"pasteboard":{"pasteboardName":"pb","changeCount":42.9},"mode":{"paste":{}},"destination":{"terminal":{}}})",
       board({kPlain}), 0, "hello"},
      {"ChangeCountNegative",
       R"({"pasteboard":{"pasteboardName":"pb","changeCount":-3},"mode":{"paste":{}},"destination":{"terminal":{}}})",
       board({kPlain}, -3), 0, "hello"},
      {"ChangeCountOutOfRangeNeverMatches",
       R"({"pasteboard":{"pasteboardName":"pb","changeCount":1e30},"mode":{"paste":{}},"destination":{"terminal":{}}})",
       board({kPlain}), 0},
      // Steps 2 to 6: what the request asks for.
      {"ModeMissing",
       R"({"pasteboard":{"pasteboardName":"pb","changeCount":42},"destination":{"terminal":{}}})",
       board({kPlain}), 73},
      {"ModePasteNullIsPasteMode", request(R"({"paste":null})"), board({kPlain}), 0, "hello"},
      {"ModeEmptyObject", request("{}"), board({kPlain}), 73},
      {"ModeNotAnObject", request(R"("paste")"), board({kPlain}), 73},
      {"ModeOtherKeyOnly", request(R"({"image":{}})"), board({kPlain}), 73},
      {"PlainTextFalseIsPresent", request(R"({"plainText":false})"), board({kPlain}), 0, "hello"},
      {"DestinationTerminalFalseAccepted",
       R"({"pasteboard":{"pasteboardName":"pb","changeCount":42},"mode":{"paste":{}},"destination":{"terminal":false}})",
       board({kPlain}), 0, "hello"},
      {"DestinationWithoutTerminal",
       R"({"pasteboard":{"pasteboardName":"pb","changeCount":42},"mode":{"paste":{}},"destination":{"editor":{}}})",
       board({kPlain}), 73},
      {"DestinationMissing",
       R"({"pasteboard":{"pasteboardName":"pb","changeCount":42},"mode":{"paste":{}}})",
       board({kPlain}), 73},
      {"DestinationNotAnObject",
       R"({"pasteboard":{"pasteboardName":"pb","changeCount":42},"mode":{"paste":{}},"destination":"terminal"})",
       board({kPlain}), 73},
      {"SnapshotLimitNullIsPresent", request(kPasteMode, R"(,"snapshotMaximumByteCount":null)"),
       board({kPlain}), 73},
      {"SnapshotLimitNumber", request(kPlainMode, R"(,"snapshotMaximumByteCount":100)"),
       board({kPlain}), 73},
      {"OtherKeysIgnored", request(kPasteMode, R"(,"extra":[1,2],"pasteboardName":"x")"),
       board({kPlain}), 0, "hello"},
      // Steps 7 and 8: the pasteboard as the host saw it.
      {"NoSuchPasteboard", request(), std::nullopt, 0},
      {"ChangeCountBehind", request(), board({kPlain}, 43), 0},
      {"ChangeCountAhead",
       R"({"pasteboard":{"pasteboardName":"pb","changeCount":41},"mode":{"paste":{}},"destination":{"terminal":{}}})",
       board({kPlain}, 42), 0},
      // Step 10: types refused in paste mode.
      {"PasteTextThenFileUrl", request(), board({kPlain, data("public.file-url")}), 73},
      {"PasteFileUrlThenText", request(), board({data("public.file-url"), kPlain}), 73},
      {"PlainTextModeWithFileUrl", request(kPlainMode), board({data("public.file-url"), kPlain}), 0,
       "hello"},
      {"PasteUrl", request(), board({kPlain, data("public.url")}), 73},
      {"PasteFilenames", request(), board({kPlain, data("NSFilenamesPboardType")}), 73},
      {"PastePromisedFile", request(),
       board({kPlain, data("com.apple.pasteboard.promised-file-url")}), 73},
      {"PasteTextAndPng", request(), board({kPlain, data("public.png")}), 73},
      {"PasteTextAndTiff", request(), board({kPlain, data("public.tiff")}), 73},
      {"PasteTextAndJpeg", request(), board({kPlain, data("public.jpeg")}), 73},
      {"PasteImageTypeInOtherCase", request(), board({kPlain, data("PUBLIC.JPEG")}), 73},
      {"PasteCustomImageType", request(), board({kPlain, data("com.example.sticker")}), 73},
      {"PlainTextModeTextAndPng", request(kPlainMode), board({kPlain, data("public.png")}), 0,
       "hello"},
      {"BothModesFileUrlRefused", request(kBothModes), board({kPlain, data("public.file-url")}),
       73},
      // Step 11: no plain-text type at all.
      {"PlainTextModeOnlyImage", request(kPlainMode), board({data("public.png")}), 0},
      {"PasteOnlyImage", request(), board({data("public.png")}), 73},
      {"PlainTextModeEmptyPasteboard", request(kPlainMode), board({}), 0},
      {"PasteEmptyPasteboard", request(), board({}), 73},
      {"BothModesNoPlainText", request(kBothModes), board({data("public.html")}), 0},
      {"PasteOnlyHtml", request(), board({text("public.html", "<b>hi</b>")}), 73},
      {"PasteUnknownTextType", request(), board({text("com.unknown.text", "hi")}), 73},
      {"PasteJsonIsNotPlainText", request(), board({text("public.json", "{}")}), 73},
      // Step 12: choosing the string.
      {"CustomPlainTextType", request(), board({text("com.example.snippet", "custom")}), 0,
       "custom"},
      {"SourceCodeIsPlainText", request(), board({text("public.python-script", "print(1)")}), 0,
       "print(1)"},
      {"Utf8EmptyOtherTypeHasText", request(),
       board({text("public.utf8-plain-text", ""), text("com.example.snippet", "other")}), 0,
       "other"},
      {"Utf8MissingOtherTypeHasText", request(),
       board({data("public.utf8-plain-text"), units("public.utf16-plain-text", u"wide")}), 0,
       "wide"},
      {"Utf8ComesFirstWhateverTheOrder", request(),
       board(
           {units("public.utf16-plain-text", u"second"), text("public.utf8-plain-text", "first")}),
       0, "first"},
      {"TypesInTheirOrderAfterUtf8", request(),
       board({text("com.example.snippet", "snippet"), text("public.plain-text", "plain")}), 0,
       "snippet"},
      {"TextWithNulCharacters", request(),
       board({text("public.utf8-plain-text", std::string("a\0b", 3))}), 0, std::string("a\0b", 3)},
      // Steps 14 and 15: rich text.
      {"PasteEmptyPlainTextWithoutRich", request(),
       board({text("public.utf8-plain-text", ""), text("com.example.snippet", "")}), 0},
      {"PasteRtfEmptyPlainText", request(),
       board({data("public.rtf"), text("public.utf8-plain-text", "")}), 73},
      {"PlainTextModeRtfEmptyPlainText", request(kPlainMode),
       board({data("public.rtf"), text("public.utf8-plain-text", "")}), 0},
      {"PasteHtmlDoubleQuestionMark", request(),
       board({data("public.html"), text("public.utf8-plain-text", "caf??")}), 73},
      {"PasteHtmlSeparateQuestionMarks", request(),
       board({data("public.html"), text("public.utf8-plain-text", "why? because?")}), 0,
       "why? because?"},
      {"PasteRtfdDoubleQuestionMark", request(),
       board({data("com.apple.flat-rtfd"), text("public.utf8-plain-text", "??")}), 73},
      {"PasteRtfReplacementCharacter", request(),
       board({data("public.rtf"), text("public.utf8-plain-text", "a\xEF\xBF\xBD")}), 73},
      {"PasteRtfUtf16DoubleQuestionMark", request(),
       board({data("public.rtf"), units("public.utf16-plain-text", u"x??")}), 73},
      {"PasteRtfUtf16ReplacementCharacter", request(),
       board({data("public.rtf"), units("public.utf16-plain-text", u"x\uFFFD")}), 73},
      {"PasteRtfQuestionMarkAfterWideCharacter", request(),
       board({data("public.rtf"), text("public.utf8-plain-text", "\xE2\x80\x94?")}), 0,
       "\xE2\x80\x94?"},
      {"PasteWithoutRichDoubleQuestionMarkPasses", request(),
       board({text("public.utf8-plain-text", "what??")}), 0, "what??"},
      {"PasteWithoutRichReplacementPasses", request(),
       board({text("public.utf8-plain-text", "\xEF\xBF\xBD")}), 0, "\xEF\xBF\xBD"},
      {"PlainTextModeHtmlDoubleQuestionMarkPasses", request(kPlainMode),
       board({data("public.html"), text("public.utf8-plain-text", "caf??")}), 0, "caf??"},
      // Step 16: conversion and the limit.
      {"UnpairedSurrogate", request(), board({units("public.utf16-plain-text", u"a\xD800z")}), 74},
      {"Utf16ConvertedToUtf8", request(),
       board({units("public.utf16-plain-text", u"\u00E9\U0001F600")}), 0,
       "\xC3\xA9\xF0\x9F\x98\x80"},
  };
}

// A row shows as its name, in the test's name and wherever GoogleTest prints the parameter.
void PrintTo(const Case& row, std::ostream* out) { *out << row.name; }

class PlainText : public ::testing::TestWithParam<Case> {};

TEST_P(PlainText, Row) {
  const Case& row = GetParam();
  // "pb" is added only when the row has a pasteboard, so rows without one find no such name.
  FakePasteboardServer pasteboards;
  if (row.pasteboard) pasteboards.add("pb", *row.pasteboard);
  // This table also knows com.example.snippet as plain text and com.example.sticker as an image,
  // as the predicate test checks.
  platform::TypeTable types = testing::typesWithCustomPlainText();
  platform::PlatformServices services{pasteboards, types};

  // An empty request string reaches preparePlainText as a null pointer. Any other request must
  // parse, or the row itself is wrong.
  std::optional<boost::json::value> parsed;
  if (!row.request.empty()) {
    parsed = platform::readJson(row.request);
    ASSERT_TRUE(parsed) << "the row's request must be JSON";
  }
  // Starts filled, so rows that expect no text show that preparePlainText empties the output
  // rather than leaving it as it was.
  std::optional<platform::ByteBuffer> text = platform::ByteBuffer::copyOf("left over");
  int result = preparePlainText(parsed ? &*parsed : nullptr, text, services);

  EXPECT_EQ(result, row.expected);
  // Presence is checked first, so the dereference below only runs when there is text.
  ASSERT_EQ(text.has_value(), row.text.has_value());
  if (row.text) {
    // Compared as views with their sizes, so text with zero bytes inside compares whole.
    EXPECT_TRUE(text->view() == *row.text);
  }
}

// The generator names each test after its row, so row names must be unique and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, PlainText, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The 16 MiB texts are made here and not in the table, so that listing the tests stays cheap.
TEST(PreparePlainText, TextOfExactlyTheLimitPassesAndOneByteMoreIs74) {
  // Exactly kTextByteLimit bytes pass; one byte more gives 74 and leaves the output empty.
  const std::string atLimit(kTextByteLimit, 'a');
  struct Row {
    std::string text;
    int expected;
  };
  const Row kRows[] = {{atLimit, 0}, {atLimit + "b", 74}};
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.text.size());
    FakePasteboardServer pasteboards;
    pasteboards.add("pb", board({text("public.utf8-plain-text", row.text)}));
    // An empty type table is enough, because only the UTF-8 type is on the board.
    platform::TypeTable types;
    platform::PlatformServices services{pasteboards, types};
    auto parsed = platform::readJson(request());
    std::optional<platform::ByteBuffer> out;
    EXPECT_EQ(preparePlainText(&*parsed, out, services), row.expected);
    ASSERT_EQ(out.has_value(), row.expected == 0);
    if (out) {
      EXPECT_TRUE(out->view() == row.text);
    }
  }
}

// Reads the change count twice and hands out no text when it moved in between.
TEST(PreparePlainText, ChangeBetweenReadingsDropsTheText) {
  FakePasteboardServer pasteboards;
  FakeContent content = board({kPlain});
  // Each string read raises the count by one, so the second reading sees 43 against the request's
  // 42.
  content.afterStringRead = [](FakeContent& self, std::string_view) { ++self.changeCount; };
  // add hands back the shared content, so the counters can be read after the call.
  auto shared = pasteboards.add("pb", content);
  platform::TypeTable types;
  platform::PlatformServices services{pasteboards, types};
  auto parsed = platform::readJson(request());

  std::optional<platform::ByteBuffer> text;
  // A moved count still returns 0 but leaves the output empty. The counter shows the count was
  // read both before and after the string.
  EXPECT_EQ(preparePlainText(&*parsed, text, services), 0);
  EXPECT_FALSE(text);
  EXPECT_EQ(shared->changeCountReads, 2);
}

// Success also reads the count twice, so the later check is not skipped when nothing changed.
TEST(PreparePlainText, ReadsTheChangeCountTwiceOnSuccess) {
  FakePasteboardServer pasteboards;
  auto shared = pasteboards.add("pb", board({kPlain}));
  platform::TypeTable types;
  platform::PlatformServices services{pasteboards, types};
  auto parsed = platform::readJson(request());

  std::optional<platform::ByteBuffer> text;
  EXPECT_EQ(preparePlainText(&*parsed, text, services), 0);
  EXPECT_EQ(shared->changeCountReads, 2);
}

// The candidates are utf8, then every type in order, utf8 again included; the search stops at the
// first string with a character.
TEST(PreparePlainText, ReadsCandidatesInOrderUntilOneHasText) {
  // Plain-text mode keeps the png from being refused. Reads run: utf8 first, then the board in
  // order: the empty snippet, the png skipped unread, utf8 again, then public.plain-text. Its text
  // ends the search before the utf16 item is reached.
  FakePasteboardServer pasteboards;
  auto shared = pasteboards.add(
      "pb", board({text("com.example.snippet", ""), data("public.png"),
                   text("public.utf8-plain-text", ""), text("public.plain-text", "found"),
                   text("public.utf16-plain-text", "never read")}));
  platform::TypeTable types = testing::typesWithCustomPlainText();
  platform::PlatformServices services{pasteboards, types};
  auto parsed = platform::readJson(request(kPlainMode));

  std::optional<platform::ByteBuffer> text;
  EXPECT_EQ(preparePlainText(&*parsed, text, services), 0);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->view(), "found");
  EXPECT_EQ(shared->stringReads,
            (std::vector<std::string>{"public.utf8-plain-text", "com.example.snippet",
                                      "public.utf8-plain-text", "public.plain-text"}));
}

// One reading of the content serves the types and every candidate's string.
TEST(PreparePlainText, ReadsTheContentOnce) {
  // With no utf8 item, only the snippet and public.plain-text are read. The rtf type does not
  // refuse "found", and every read comes from a single content read.
  FakePasteboardServer pasteboards;
  auto shared = pasteboards.add("pb", board({text("com.example.snippet", ""), data("public.rtf"),
                                             text("public.plain-text", "found")}));
  platform::TypeTable types = testing::typesWithCustomPlainText();
  platform::PlatformServices services{pasteboards, types};
  auto parsed = platform::readJson(request());

  std::optional<platform::ByteBuffer> text;
  EXPECT_EQ(preparePlainText(&*parsed, text, services), 0);
  EXPECT_EQ(shared->contentReads, 1);
  EXPECT_EQ(shared->stringReads.size(), 2u);
}

// An empty mode object is declined with 73 before the pasteboard is touched, so the change count
// is never read.
TEST(PreparePlainText, DeclinedRequestReadsNoPasteboard) {
  FakePasteboardServer pasteboards;
  auto shared = pasteboards.add("pb", board({kPlain}));
  platform::TypeTable types;
  platform::PlatformServices services{pasteboards, types};
  auto parsed = platform::readJson(request("{}"));

  std::optional<platform::ByteBuffer> text;
  EXPECT_EQ(preparePlainText(&*parsed, text, services), 73);
  EXPECT_EQ(shared->changeCountReads, 0);
}

// The expected answers of both predicates for one type name.
struct TypeCase {
  const char* type;
  bool plainText;
  bool image;
};

// Plain text covers source-code and script types and ignores case. public.text, HTML, RTF, URLs
// and JSON are not plain text. Images cover PNG, TIFF, JPEG, public.image and a type declared as a
// kind of PNG.
TEST(TypePredicates, ExactNamesFirstThenConformance) {
  const TypeCase kCases[] = {
      {"public.utf8-plain-text", true, false},
      {"public.plain-text", true, false},
      {"public.utf16-plain-text", true, false},
      {"public.utf16-external-plain-text", true, false},
      {"public.source-code", true, false},
      {"public.shell-script", true, false},
      {"PUBLIC.PLAIN-TEXT", true, false},  // Lookups ignore case.
      {"public.text", false, false},       // Text, but not plain text.
      {"public.html", false, false},
      {"public.rtf", false, false},
      {"com.apple.flat-rtfd", false, false},
      {"public.file-url", false, false},
      {"public.url", false, false},
      {"public.json", false, false},
      {"public.png", false, true},
      {"public.tiff", false, true},
      {"public.jpeg", false, true},
      {"public.image", false, true},
      {"com.example.sticker", false, true},  // Declared as a kind of PNG.
      {"com.example.snippet", true, false},  // Declared as plain text through its own parent.
      {"com.example.binary", false, false},
      {"com.unknown.type", false, false},
      {"NSStringPboardType", false, false},
      {"", false, false},
  };
  // With the custom table, the two example types are judged through their declarations, while
  // com.example.binary and unknown names are neither plain text nor images.
  platform::TypeTable types = testing::typesWithCustomPlainText();
  for (const TypeCase& row : kCases) {
    SCOPED_TRACE(row.type);
    EXPECT_EQ(isPlainTextType(row.type, types), row.plainText);
    EXPECT_EQ(isImageType(row.type, types), row.image);
  }
}

}  // namespace
}  // namespace paste
