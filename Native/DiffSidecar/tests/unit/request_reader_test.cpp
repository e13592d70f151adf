// The request reader: envelope order rules, command selection, records, sources, and the exact
// failure texts the host receives after "Invalid RPC request: ".
#include "protocol/request_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

// Returns the parser's error text, or "<parsed>" when parsing succeeds, so a request that
// unexpectedly parses shows up as a mismatch rather than a crash.
std::string failure_of(std::string_view request) {
  auto parsed = parse_request(request);
  return parsed ? "<parsed>" : parsed.error();
}

struct FailureCase {
  const char* request;
  const char* message;
};

// Columns count bytes on the current line up to where the parser stopped. A missing field is
// detected at the closing brace: `{"version":1}` is 13 bytes, so column 13. Numbers: 4294967296 is
// one past the u32 maximum 4294967295 and is an "invalid value" integer, while
// 18446744073709551616 does not fit 64 bits and is read as a float. "-0" and "1e2" are also read
// as floats. The method may be a name or a single-key map, and the source kind may be a name or an
// index 0 to 3.
TEST(ParseRequest, FailureMessages) {
  const FailureCase kCases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"[]", "invalid type: sequence, expected struct DiffRequest at line 1 column 0"},
      {"\"x\"", "invalid type: string \"x\", expected struct DiffRequest at line 1 column 3"},
      {R"({"version":1})", "missing field `id` at line 1 column 13"},
      {R"({})", "missing field `id` at line 1 column 2"},
      {R"({"id":"a"})", "missing field `version` at line 1 column 10"},
      {R"({"id":"a","version":1})", "missing field `method` at line 1 column 22"},
      {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
      {R"({"id":"a","version":1,"version":1})", "duplicate field `version` at line 1 column 31"},
      {R"({"id":"a","version":1.0})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 23"},
      {R"({"id":"a","version":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 22"},
      {R"({"id":"a","version":-0})",
       "invalid type: floating point `-0.0`, expected u32 at line 1 column 22"},
      {R"({"id":"a","version":1e2})",
       "invalid type: floating point `100.0`, expected u32 at line 1 column 23"},
      {R"({"id":"a","version":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
      {R"({"id":"a","version":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u32 at line 1 column 40"},
      {R"({"id":"a","version":"1"})",
       "invalid type: string \"1\", expected u32 at line 1 column 23"},
      {R"({"id":5,"version":1})",
       "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"id":null,"version":1})", "invalid type: null, expected a string at line 1 column 10"},
      {R"({"id":"a","version":1,"method":"protocolHandshake","params":{}})",
       "invalid type: map, expected unit variant DiffCommand::ProtocolHandshake at line 1 column "
       "63"},
      {R"({"id":"a","version":1,"method":"nope"})",
       "unknown variant `nope`, expected one of `protocolHandshake`, `sessionOpen`, "
       "`sessionClose`, `branchList`, `branchChange` at line 1 column 38"},
      {R"({"id":"a","version":1,"method":5})",
       "invalid type: integer `5`, expected string or map at line 1 column 33"},
      {R"({"id":"a","version":1,"method":{}})",
       "invalid value: map, expected map with a single key at line 1 column 34"},
      {R"({"id":"a","version":1,"method":"sessionClose"})",
       "missing field `params` at line 1 column 46"},
      {R"({"id":"a","version":1,"params":null})", "missing field `method` at line 1 column 36"},
      {R"({"id":"a","version":1,"method":"protocolHandshake","method":"x"})",
       "duplicate field `method` at line 1 column 64"},
      {R"({"id":"a","version":1,"params":null,"params":null})",
       "duplicate field `params` at line 1 column 50"},
      {R"({"id":"a","version":1,"method":"protocolHandshake","params":null,"method":"x"})",
       "duplicate field `method` at line 1 column 78"},
      {R"({"id":"a","version":1,"method":"protocolHandshake"} {})",
       "trailing characters at line 1 column 53"},
      {R"({"id":"a","version":1,"method":"branchList","params":["/r","t"]})",
       "invalid length 2, expected struct BranchListRequest with 3 elements at line 1 column 64"},
      {R"({"id":"a","version":1,"method":"sessionClose","params":["s","t","x"]})",
       "invalid length 3, expected 2 elements in sequence at line 1 column 69"},
      {R"({"id":"a","version":1,"method":"sessionClose","params":5})",
       "invalid type: integer `5`, expected struct SessionRequest at line 1 column 57"},
      {R"({"id":"a","version":1,"method":"sessionClose","params":{"sessionId":"s"}})",
       "missing field `capabilityToken` at line 1 column 73"},
      {R"({"id":"a","version":1,"method":"sessionOpen","params":{"source":{"kind":4},"capabilityToken":"t"}})",
       "invalid value: integer `4`, expected variant index 0 <= i < 4 at line 1 column 98"},
      {R"({"id":"a","version":1,"method":"sessionOpen","params":{"source":{"kind":"Staged"},"capabilityToken":"t"}})",
       "unknown variant `Staged`, expected one of `patch`, `unstaged`, `staged`, `branch` at "
       "line 1 column 105"},
      {R"({"id":"a","version":1,"method":"sessionOpen","params":{"source":["branch","/r"],"capabilityToken":"t"}})",
       "invalid length 1, expected struct variant DiffSource::Branch with 2 elements at line 1 "
       "column 103"},
      {R"({"id":"a","version":1,"method":"sessionOpen","params":{"source":{"kind":"staged"},"capabilityToken":"t"}})",
       "missing field `repoRoot` at line 1 column 105"},
      {R"({"id":"a","version":1,"method":"sessionOpen","params":{"source":[],"capabilityToken":"t"}})",
       "missing field `kind` at line 1 column 90"},
      {R"({"id":"a","version":1,"method":"sessionOpen","params":{"source":{"kind":-1},"capabilityToken":"t"}})",
       "invalid type: integer `-1`, expected variant identifier at line 1 column 99"},
      {"{\"id\":\"\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
      {"{\"id\":\"\xff\"}", "invalid unicode code point at line 1 column 8"},
      // A trailing surrogate first, alone or before a leading one: reported at its last digit.
      {R"({"id":"\udc00","version":1,"method":"protocolHandshake"})",
       "lone leading surrogate in hex escape at line 1 column 13"},
      {R"({"id":"\udfff\ud800","version":1,"method":"protocolHandshake"})",
       "lone leading surrogate in hex escape at line 1 column 13"},
      // A leading surrogate fails at the first byte that does not continue "\u".
      {R"({"id":"\ud800","version":1,"method":"protocolHandshake"})",
       "unexpected end of hex escape at line 1 column 14"},
      {R"({"id":"\ud800x","version":1,"method":"protocolHandshake"})",
       "unexpected end of hex escape at line 1 column 14"},
      {R"({"id":"\ud800\n","version":1,"method":"protocolHandshake"})",
       "unexpected end of hex escape at line 1 column 15"},
      {R"({"id":"ab\udbff","version":1,"method":"protocolHandshake"})",
       "unexpected end of hex escape at line 1 column 16"},
      {R"({"id":"\ud800\u0041","version":1,"method":"protocolHandshake"})",
       "lone leading surrogate in hex escape at line 1 column 19"},
      // Fewer than four bytes after "\u": the string cannot end before the input does.
      {R"({"id":"req-1","version":1,"method":"\u"})",
       "EOF while parsing a string at line 1 column 40"},
      {R"({"id":"\ud800)", "EOF while parsing a string at line 1 column 13"},
      // Also under a key that is ignored.
      {R"({"id":"req-1","version":1,"method":"protocolHandshake","x":1e400})",
       "number out of range at line 1 column 64"},
      // Bytes that are not UTF-8 do not matter once the string runs into the end of the input.
      {"{\"id\":\"req-1\",\"version\":1,\"method\":\"branchChange\",\"params\":[\"group-1\","
       "\"/work/repo\",\"refs/heads/main\",\"tok\xAD"
       "012345678",
       "EOF while parsing a string at line 1 column 115"},
      {R"({"id":"a",})", "trailing comma at line 1 column 11"},
  };
  // Streaming the request text makes each failing case identify itself in the output.
  for (const auto& c : kCases) EXPECT_EQ(failure_of(c.request), c.message) << c.request;
}

// Keys may come in any order, and unknown keys ("x") with nested values are skipped. Whitespace
// around the object, an empty id, and version 2 all pass the parser.
TEST(ParseRequest, ReadsCommandsInAnyOrder) {
  auto handshake = parse_request(R"( {"params":null,"x":[1,{"y":2}],"method":"protocolHandshake",)"
                                 R"("version":2,"id":""} )"
                                 "\n");
  ASSERT_TRUE(handshake) << handshake.error();
  EXPECT_EQ(handshake->version, 2u);
  EXPECT_TRUE(std::holds_alternative<ProtocolHandshake>(handshake->command));

  // Here the method is a single-key map and params is positional. The source is an object whose
  // numeric kind 2 selects StagedSource, third in the order patch, unstaged, staged, branch. The
  // unknown "kind2" is ignored, and an omitted sessionId leaves the optional empty.
  auto open = parse_request(R"({"id":"r1","version":1,"method":{"sessionOpen":null},)"
                            R"("params":[{"kind":2,"repoRoot":"/repo","kind2":1},"tok"]})");
  ASSERT_TRUE(open) << open.error();
  const auto& params = std::get<OpenSessionRequest>(open->command);
  EXPECT_EQ(std::get<StagedSource>(params.source).repo_root, "/repo");
  EXPECT_EQ(params.capability_token, "tok");
  EXPECT_FALSE(params.session_id);

  auto branch = parse_request(
      R"({"id":"r","version":1,"method":"sessionOpen","params":{"source":["branch","/r",null],)"
      R"("capabilityToken":"t","sessionId":"s\u00e9\ud83d\ude00"}})");
  ASSERT_TRUE(branch) << branch.error();
  const auto& branch_params = std::get<OpenSessionRequest>(branch->command);
  EXPECT_FALSE(std::get<BranchSource>(branch_params.source).base_ref);
  EXPECT_EQ(*branch_params.session_id, "s\xc3\xa9\xf0\x9f\x98\x80");
}

// nested(n) puts n-1 arrays under the envelope object, so n counts every level. With 127 levels
// the request parses; with 128 it fails.
TEST(ParseRequest, NestingLimit) {
  auto nested = [](int depth) {
    std::string inner;
    // Starting at 1 makes depth-1 brackets, leaving one level for the outer object.
    for (int i = 1; i < depth; ++i) inner += "[";
    for (int i = 1; i < depth; ++i) inner += "]";
    return R"({"id":"a","version":1,"method":"protocolHandshake","x":)" + inner + "}";
  };
  EXPECT_TRUE(parse_request(nested(127)));
  auto too_deep = parse_request(nested(128));
  ASSERT_FALSE(too_deep);
  // Only the prefix is checked; the exact column is not pinned.
  EXPECT_TRUE(too_deep.error().starts_with("recursion limit exceeded at line 1 column"))
      << too_deep.error();
}

}  // namespace
}  // namespace vorn
