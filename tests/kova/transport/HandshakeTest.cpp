/*
 * Checks how the head that opens a connection is found and judged. findHeadEnd looks for the empty
 * line and returns the position behind it, or 0 while it has not arrived; parseHeader then turns
 * the head into a code, a reply, a format and the number of bytes to drop. A table runs CONNECT,
 * POST and WebSocket heads through both steps, and separate tests cover heads that arrive in
 * pieces or grow too long.
 */
#include <gtest/gtest.h>

#include <string>

#include "kova/codec/KovaErrorCode.h"
#include "kova/transport/KovaFormat.h"
#include "kova/transport/KovaHandshake.h"

namespace {

using namespace kova::impl;
namespace hs = kova::impl::handshake;

hs::HeaderResult parse(const std::string& buffer) {
    size_t searched = 0;
    const size_t end = hs::findHeadEnd(buffer, searched);
    EXPECT_NE(end, 0u) << buffer;
    return hs::parseHeader(buffer, end);
}

struct HeadCase {
    const char* head;
    std::string_view reply;  // empty: accepted
    // Compared only for accepted heads; the rows that expect a refusal just fill in 0.
    uint32_t format;
    bool warning;
};

TEST(Handshake, StartLinesFormatsAndRefusals) {
    // When several formats are offered, the order does not decide: JsonRpcOverHttp before KovaJson
    // still gives 2. The name Supported-Formats must match in case, whereas a POST is refused for
    // "origin" as well as "Origin".
    const HeadCase cases[] = {
        {"CONNECT / KovaRpc/1.0\r\nSupported-Formats: KovaJson, KovaU64Json\r\n\r\n", hs::kSuccessReply, 0, false},
        {"CONNECT / KovaRpc/1.0\r\nSupported-Formats: KovaJson\r\n\r\n", hs::kSuccessReply, 2, false},
        {"CONNECT / KovaRpc/1.0\r\nSupported-Formats: JsonRpcOverHttp\r\n\r\n", "", 3, false},
        {"CONNECT / KovaRpc/1.0\r\nSupported-Formats: JsonRpcOverHttp, KovaJson\r\n\r\n", hs::kSuccessReply, 2, false},
        {"CONNECT / KovaRpc/1.0\r\nSupported-Formats: KovaCbor\r\n\r\n", hs::kSuccessReply, 0, false},
        {"CONNECT / KovaRpc/1.0\r\nSupported-Formats: JsonRpcOverHttp\r\nSupported-Formats: KovaJson\r\n\r\n",
         hs::kSuccessReply, 2, false},
        {"CONNECT / KovaRpc/1.0\r\n\r\n", hs::kReplyNoFormat, 0, false},
        {"CONNECT / KovaRpc/1.0\r\nSupported-Formats: Foo\r\n\r\n", hs::kReplyNoFormat, 0, false},
        {"CONNECT / KovaRpc/1.0\r\nsupported-formats: KovaJson\r\n\r\n", hs::kReplyNoFormat, 0, false},
        {"CONNECT /x KovaRpc/1.0\r\n\r\n", hs::kReplyNotFound, 0, false},
        {"CONNECT / KovaRpc/2.0\r\n\r\n", hs::kReplyVersion, 0, false},
        {"CONNECT / HTTP/1.1\r\n\r\n", hs::kReplyOnlyKovaRpc, 0, false},
        {"PUT / HTTP/1.1\r\n\r\n", hs::kReplyMethod, 0, false},
        {"CONNECT /\r\n\r\n", hs::kReplyInvalidStartLine, 0, false},
        {"\r\n\r\n", hs::kReplyMissingStartLine, 0, false},
        {"POST / HTTP/1.0\r\n\r\n", hs::kReplyHttpVersion, 0, false},
        {"POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", "", 3, false},
        {"POST / HTTP/1.1\r\norigin: null\r\nContent-Length: 2\r\n\r\n{}", hs::kReplyMethod, 0, false},
        {"POST / HTTP/1.1\r\nOrigin: http://example.test\r\n\r\n", hs::kReplyMethod, 0, false},
        {"GET / HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: abc\r\nSec-WebSocket-Protocol: KovaJson\r\n\r\n",
         hs::kReplyNoFormat, 0, true},
        {"GET / HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Protocol: KovaJson\r\n\r\n", hs::kReplyNoFormat, 0,
         false},
        {"GET / HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: abc\r\n\r\n", hs::kReplyNoFormat, 0, false},
    };
    for (const HeadCase& c : cases) {
        SCOPED_TRACE(c.head);
        const std::string head = c.head;
        const hs::HeaderResult result = parse(head);
        EXPECT_EQ(result.webSocketWarning, c.warning);
        // Both spellings mean accepted, and in both the parser leaves its own reply empty.
        if (c.reply.empty() || c.reply == hs::kSuccessReply) {
            EXPECT_EQ(result.code, kova::r0main::E_ok);
            EXPECT_EQ(result.reply, "");
            EXPECT_EQ(result.format, c.format);
            // An accepted POST stays in the buffer as the first HTTP message.
            const bool post = head.rfind("POST", 0) == 0;
            EXPECT_EQ(result.consumed, post ? 0 : head.find("\r\n\r\n") + 4);
        } else {
            EXPECT_EQ(result.code, kova::r0main::E_not_compatible);
            EXPECT_EQ(result.reply, c.reply);
            // A refused head is consumed even when it is a POST; whatever follows the empty line,
            // such as the "{}" after "origin: null", is not counted.
            EXPECT_EQ(result.consumed, head.find("\r\n\r\n") + 4);
        }
    }
}

TEST(Handshake, HeadEndIsFoundAcrossReadsWithoutRescanning) {
    std::string buffer = "CONNECT / KovaRpc/1.0\r";
    size_t searched = 0;
    EXPECT_EQ(hs::findHeadEnd(buffer, searched), 0u);
    buffer += "\n\r";
    EXPECT_EQ(hs::findHeadEnd(buffer, searched), 0u);
    // All 24 bytes count as searched although the last three may begin the terminator. The next
    // call must therefore look back across that border to find the end at 25, just before
    // "KovaJson:".
    EXPECT_EQ(searched, buffer.size());
    buffer += "\nKovaJson:";
    EXPECT_EQ(hs::findHeadEnd(buffer, searched), 25u);
}

TEST(Handshake, ReplyTextsAreExact) {
    EXPECT_EQ(hs::kSuccessReply.size(), 81u);
    // No end was found, so there is no boundary to keep bytes behind: everything buffered is
    // consumed.
    const hs::HeaderResult overlong = hs::refuseOverlongHeader(70000);
    EXPECT_EQ(overlong.reply, hs::kReplyInvalidStartLine);
    EXPECT_EQ(overlong.consumed, 70000u);
}

}  // namespace
