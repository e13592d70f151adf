// The response line, byte for byte.
#include "protocol/response_writer.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// The handshake result carries no fields of its own. The expected text shows the writer filling in
// protocol version 1 and three capabilities, with "version" always written between "id" and
// "result".
TEST(SerializeResponse, Handshake) {
  DiffResponse response{"handshake", HandshakeResult{}, std::nullopt};
  EXPECT_EQ(serialize_response(response),
            R"({"id":"handshake","version":1,"result":{"type":"handshake","value":)"
            R"({"protocolVersion":1,"capabilities":["resource.stream","transport.webkit",)"
            R"("transport.stdio"]}},"error":null})");
}

// When a result type has no payload, the "value" key is left out entirely rather than written as
// null.
TEST(SerializeResponse, SessionClosedHasTypeOnly) {
  DiffResponse response{"r", SessionClosedResult{}, std::nullopt};
  EXPECT_EQ(serialize_response(response),
            R"({"id":"r","version":1,"result":{"type":"sessionClosed"},"error":null})");
}

// The two kinds of absent optional are written differently. A missing byteLength comes out as
// null, while a missing base ref drops "baseRef" from the source object. mediaType and revision
// are not in the input, so the writer supplies them. The non-ASCII path passes through unescaped.
TEST(SerializeResponse, SessionOpenedWithoutSizeAndBranchWithoutBase) {
  SessionOpenedResult opened{"s", PatchResource{"vorn-diff-viewer://t/p.patch", std::nullopt},
                             BranchSource{"/repo", std::nullopt}, {"gen/a.js", "é/b"}};
  DiffResponse response{"r", opened, std::nullopt};
  EXPECT_EQ(serialize_response(response),
            R"({"id":"r","version":1,"result":{"type":"sessionOpened","value":{"sessionId":"s",)"
            R"("patch":{"id":"vorn-diff-viewer://t/p.patch","mediaType":"text/x-diff",)"
            R"("byteLength":null,"revision":1},"source":{"kind":"branch","repoRoot":"/repo"},)"
            R"("generatedPaths":["gen/a.js","é/b"]}},"error":null})");
}

TEST(SerializeResponse, SourcesAndNavigation) {
  // PatchResource with 42 gives "byteLength":42, and a present base ref adds "baseRef":"main"
  // after "repoRoot". An empty generated-path list is written as [].
  SessionOpenedResult opened{"s", PatchResource{"u", 42}, BranchSource{"/r", "main"}, {}};
  EXPECT_EQ(serialize_response({"r", opened, std::nullopt}),
            R"({"id":"r","version":1,"result":{"type":"sessionOpened","value":{"sessionId":"s",)"
            R"("patch":{"id":"u","mediaType":"text/x-diff","byteLength":42,"revision":1},)"
            R"("source":{"kind":"branch","repoRoot":"/r","baseRef":"main"},)"
            R"("generatedPaths":[]}},"error":null})");
  EXPECT_EQ(serialize_response({"r", NavigationResult{"vorn-diff-viewer://t/x"}, std::nullopt}),
            R"({"id":"r","version":1,"result":{"type":"navigation","value":)"
            R"({"url":"vorn-diff-viewer://t/x"}},"error":null})");
}

TEST(SerializeResponse, ErrorReplyEscapesControlCharacters) {
  DiffResponse response = error_reply("a\x01/\"\\\n\t\b\f\r\x1f", "notAllowed", "m");
  EXPECT_EQ(serialize_response(response),
            R"({"id":"a\u0001/\"\\\n\t\b\f\r\u001f","version":1,"result":null,)"
            R"("error":{"code":"notAllowed","message":"m"}})");
}

}  // namespace
}  // namespace vorn
