// The reader's failures inside strings and numbers are the same wherever the value stands: in the
// request envelope, in stored or ignored values and keys, in parameters and sources, and in the
// documents read from files.
#include "protocol/json_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "manifest/manifest.h"
#include "protocol/request_reader.h"

namespace vorn {
namespace {

struct Fragment {
  std::string text;
  std::string message;
  // The column of the failure counted from the fragment's first byte as 1; 0 when the fragment
  // ends the input and the failure lies at its end.
  std::size_t column;
};

const Fragment kFragments[] = {
    {R"("\udc00")", "lone leading surrogate in hex escape", 7},
    {R"("\udfff\ud800")", "lone leading surrogate in hex escape", 7},
    {R"("\ud800\u0041")", "lone leading surrogate in hex escape", 13},
    {R"("\ud800")", "unexpected end of hex escape", 8},
    {R"("\ud800x")", "unexpected end of hex escape", 8},
    {R"("\ud800\n")", "unexpected end of hex escape", 9},
    {R"("ab\udbff")", "unexpected end of hex escape", 10},
    {"\"a\xAD\"", "invalid unicode code point", 3},
    {R"("\u")", "EOF while parsing a string", 0},  // two bytes after "\u"
    {R"("\ud800)", "EOF while parsing a string", 0},
    {"\"tok\xAD"
     "012",
     "EOF while parsing a string", 0},
    {"1e400", "number out of range", 5},
    {"-1e400", "number out of range", 6},
};

enum class Reader { kRequest, kDocument, kManifest };

struct Place {
  Reader reader;
  const char* document;  // "@" marks where the fragment goes
  bool is_key;           // numbers cannot stand there
};

const Place kPlaces[] = {
    {Reader::kRequest, R"({"id":@,"version":1,"method":"protocolHandshake"})", false},
    {Reader::kRequest, R"({"id":"a","version":@,"method":"protocolHandshake"})", false},
    {Reader::kRequest, R"({"id":"a",@:1,"version":1,"method":"protocolHandshake"})", true},
    {Reader::kRequest, R"({"id":"a","version":1,"method":"protocolHandshake","x":@})", false},
    {Reader::kRequest, R"({"id":"a","version":1,"method":"protocolHandshake","x":[{"y":@}]})",
     false},
    {Reader::kRequest, R"({"id":"a","version":1,"method":@})", false},
    {Reader::kRequest, R"({"id":"a","version":1,"params":[@],"method":"sessionClose"})", false},
    {Reader::kRequest, R"({"id":"a","version":1,"method":{@:null},"params":[]})", true},
    {Reader::kRequest,
     R"({"id":"a","version":1,"method":"sessionClose","params":{"sessionId":@,"capabilityToken":"t"}})",
     false},
    {Reader::kRequest,
     R"({"id":"a","version":1,"method":"sessionClose","params":{@:0,"capabilityToken":"t"}})",
     true},
    {Reader::kRequest,
     R"({"id":"a","version":1,"method":"sessionOpen","params":{"source":{"kind":@},"capabilityToken":"t"}})",
     false},
    {Reader::kRequest,
     R"({"id":"a","version":1,"method":"sessionOpen","params":{"source":{"kind":"staged","repoRoot":@},"capabilityToken":"t"}})",
     false},
    {Reader::kRequest,
     R"({"id":"a","version":1,"method":"sessionOpen","params":{"source":["branch",@],"capabilityToken":"t"}})",
     false},
    {Reader::kDocument, "[@]", false},
    {Reader::kDocument, "{@:0}", true},
    {Reader::kManifest, R"({"token":@,"files":[]})", false},
    {Reader::kManifest, R"({"token":"t","x":{"y":[@]},"files":[]})", false},
    {Reader::kManifest,
     R"({"token":"t","files":[{"request_path":@,"file_path":"","mime_type":"text/x-diff"}]})",
     false},
    {Reader::kManifest, R"({"token":"t","files":[{@:1,"request_path":"/a.patch"}]})", true},
    {Reader::kManifest, R"(["t",[["/a.patch","",@,null]]])", false},
};

std::string failure_of(Reader reader, const std::string& document) {
  switch (reader) {
    case Reader::kRequest: {
      auto request = parse_request(document);
      return request ? "<read>" : request.error();
    }
    case Reader::kDocument: {
      auto value = parse_json_document(document);
      return value ? "<read>" : value.error();
    }
    case Reader::kManifest: {
      auto manifest = parse_manifest(document);
      return manifest ? "<read>" : manifest.error();
    }
  }
  return "<unknown reader>";
}

TEST(JsonReader, StringAndNumberFailuresInEveryPlace) {
  for (const Place& place : kPlaces) {
    const std::string document = place.document;
    const std::size_t at = document.find('@');
    for (const Fragment& fragment : kFragments) {
      if (place.is_key && fragment.text[0] != '"') continue;
      std::string input = document.substr(0, at) + fragment.text;
      if (fragment.column != 0) input += document.substr(at + 1);
      const std::size_t column = fragment.column == 0 ? input.size() : at + fragment.column;
      EXPECT_EQ(failure_of(place.reader, input),
                fragment.message + " at line 1 column " + std::to_string(column))
          << input;
    }
  }
}

// Every escape decodes to exact bytes, wherever the string stands: a document's value or key,
// the request's id, and a field read through the records. A code point is encoded in the fewest
// bytes that hold it, so each width boundary is one row on either side.
struct Decoding {
  const char* escaped;   // the string's content as written between the quotes
  std::string expected;  // the bytes it reads as
};

const Decoding kDecodings[] = {
    {R"(\/)", "/"},
    {R"(a\/b\/)", "a/b/"},
    {R"(\")", "\""},
    {R"(\\)", "\\"},
    {R"(\b\f\n\r\t)", "\b\f\n\r\t"},
    {R"(\u0000)", std::string(1, '\0')},
    {R"(\u007f)", "\x7F"},
    {R"(\u0080)", "\xC2\x80"},
    {R"(\u07ff)", "\xDF\xBF"},
    {R"(\u0800)", "\xE0\xA0\x80"},
    {R"(\uffff)", "\xEF\xBF\xBF"},
    {R"(\ud800\udc00)", "\xF0\x90\x80\x80"},  // U+10000
    {R"(\udbff\udfff)", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
    {R"(\uD83D\uDE00)", "\xF0\x9F\x98\x80"},  // upper-case digits
    {R"(x\u00e9\/\u0800y)", "x\xC3\xA9/\xE0\xA0\x80y"},
};

TEST(JsonReader, EscapesDecodeToExactBytesInEveryPlace) {
  for (const Decoding& decoding : kDecodings) {
    const std::string quoted = std::string("\"") + decoding.escaped + "\"";
    SCOPED_TRACE(quoted);

    auto value = parse_json_document(quoted);
    ASSERT_TRUE(value) << value.error();
    ASSERT_TRUE(value->as_string());
    EXPECT_EQ(*value->as_string(), decoding.expected);

    auto object = parse_json_document("{" + quoted + ":0}");
    ASSERT_TRUE(object) << object.error();
    EXPECT_EQ(object->as_object()->at(0).first, decoding.expected);

    auto request = parse_request(R"({"id":)" + quoted +
                                 R"(,"version":1,"method":"sessionOpen","params":{"source":)"
                                 R"({"kind":"staged","repoRoot":)" +
                                 quoted + R"(},"capabilityToken":"t"}})");
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->id, decoding.expected);
    const auto& open = std::get<OpenSessionRequest>(request->command);
    EXPECT_EQ(std::get<StagedSource>(open.source).repo_root, decoding.expected);
  }
}

}  // namespace
}  // namespace vorn
