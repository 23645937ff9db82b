/*
 * Checks the byte-level layers that carry messages: Kova's native and HTTP framing, the validity
 * check of a decoded message, and WebSocket frames. Most framing tests build a stream with
 * appendKovaFrame and take it apart with KovaFrameReader, whose events give a kind, a body
 * position and the number of bytes to drop before the next call. The reader gets the unconsumed
 * bytes again each time, so its callers must advance by what it consumed. The WebSocket tests go
 * from single frames on the wire to the assembler, which joins fragments into messages and picks
 * close reasons.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kova/codec/JsonToU64Json.h"
#include "kova/codec/KovaMessage.h"
#include "kova/codec/U64Json.h"
#include "kova/transport/KovaFormat.h"
#include "kova/transport/KovaFraming.h"
#include "kova/transport/KovaMessageCheck.h"
#include "kova/transport/KovaWebSocket.h"

namespace {

using namespace kova::impl;
using namespace kova::r0main;

// A complete request as 64-bit words, shared by the framing and message check tests. Its value
// argument needs more than the 53 bits that a double holds exactly, so a path that went through
// floating point would change it.
std::vector<uint64_t> pingRequest(uint64_t id = 0x0000000700000001) {
    KovaU64JsonWriter writer;
    {
        KovaRequestWriter request(writer, "instance_ping", 1);
        request.setRequestId(id);
        request.params().member("value").putU64(0x123456789ABCDEF0);
        request.finish();
    }
    return writer.words();
}

// Every frame the reader finds in the stream, as payload or text.
std::vector<std::string> readAll(const std::string& stream, bool http = false,
                                 std::vector<KovaFrameEvent::Kind>* kinds = nullptr) {
    // The reader lives as long as the stream is read, while the view moves on by offset. The
    // positions in an event are relative to that view, hence offset + event.bodyOffset below.
    // Reading ends at incomplete or overlong, which are not recorded in kinds.
    KovaFrameReader reader(http);
    std::vector<std::string> bodies;
    size_t offset = 0;
    for (;;) {
        const KovaFrameEvent event = reader.next(std::string_view(stream).substr(offset));
        if (event.kind == KovaFrameEvent::incomplete || event.kind == KovaFrameEvent::overlong) {
            break;
        }
        if (kinds != nullptr) {
            kinds->push_back(event.kind);
        }
        if (event.kind == KovaFrameEvent::u64JsonPayload || event.kind == KovaFrameEvent::jsonText) {
            bodies.push_back(stream.substr(offset + event.bodyOffset, event.bodySize));
        }
        // Every event that gets this far must consume something: with zero bytes consumed, the
        // next call would see the same view and report the same event again.
        EXPECT_GT(event.consumed, 0u);
        offset += event.consumed;
    }
    return bodies;
}

TEST(Framing, U64JsonFrameLayout) {
    KovaU64JsonWriter writer;
    writer.putWord(u64json::messageHeader(u64json::kResponseKind, 3));
    writer.putWord(1);
    writer.putWord(2);
    std::string frame;
    ASSERT_TRUE(appendKovaFrame(frame, KovaFormatU64Json, writer.data(), false));
    // 41 bytes are the 12 of "KovaU64Json:", a 4-byte little-endian length, three words of 8 bytes
    // and the line feed. The length 0x18 is 24, so it counts the payload alone, in bytes, while
    // the message header counts 3 words, itself included.
    ASSERT_EQ(frame.size(), 41u);
    EXPECT_EQ(frame.substr(0, 16), std::string("KovaU64Json:\x18\0\0\0", 16));
    EXPECT_EQ(frame.back(), '\n');
}

TEST(Framing, WrittenFramesReadBackInEveryNativeFramingAndMix) {
    const std::vector<uint64_t> ping = pingRequest();
    std::string stream;
    ASSERT_TRUE(appendKovaFrame(stream, KovaFormatJson, ping.data(), false));
    ASSERT_TRUE(appendKovaFrame(stream, KovaFormatU64Json, ping.data(), false));
    ASSERT_TRUE(appendKovaFrame(stream, KovaFormatJson, ping.data(), true));
    stream += "x";  // too short to be examined
    const std::vector<std::string> bodies = readAll(stream);
    ASSERT_EQ(bodies.size(), 3u);
    // The binary payload is the message's words as they lie in memory, so it can be compared byte
    // for byte. The JSON body has to be converted back to words before its method, id and argument
    // can be read.
    EXPECT_EQ(bodies[1], std::string(reinterpret_cast<const char*>(ping.data()), ping.size() * 8));
    KovaU64JsonWriter back;
    jsonToU64Json(bodies[0], back);
    KovaReceivedRequest request(back.data(), back.size());
    EXPECT_EQ(request.method(), "instance_ping");
    EXPECT_EQ(request.requestId(), 0x0000000700000001u);
    uint64_t value = 0;
    request.getArg(KovaU64JsonStringConstant("value"), value);
    EXPECT_EQ(value, 0x123456789ABCDEF0u);
    // The same value in its two JSON spellings: with false as the last argument of appendKovaFrame
    // it is plain decimal, with true the text contains the __KovaU64H marker.
    EXPECT_NE(bodies[0].find("1311768467463790320"), std::string::npos) << bodies[0];
    EXPECT_NE(bodies[2].find("__KovaU64H"), std::string::npos) << bodies[2];
}

TEST(Framing, HttpMessagesAndContentLengthInAnyCase) {
    const std::vector<uint64_t> ping = pingRequest();
    std::string stream = "junk!";
    ASSERT_TRUE(appendKovaFrame(stream, KovaFormatJsonRpcOverHttp, ping.data(), false));
    EXPECT_NE(stream.find("POST / HTTP/1.1\r\nAccept: application/json-rpc\r\n"), std::string::npos);
    stream += "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\n{}";
    stream += "POST / HTTP/1.1\r\n\r\n";  // no length: an empty body
    stream += "POST /\r\n\r\n....................";
    std::vector<KovaFrameEvent::Kind> kinds;
    const std::vector<std::string> bodies = readAll(stream, true, &kinds);
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[1], "{}");
    EXPECT_EQ(bodies[2], "");
    // The events in order are garbage for "junk!", three messages, httpHeadError for the start
    // line without an HTTP version, and garbage for the dots. An error in one head thus does not
    // stop the reader from going on.
    EXPECT_EQ(kinds.front(), KovaFrameEvent::garbage);
    EXPECT_EQ(kinds.back(), KovaFrameEvent::garbage);
    EXPECT_EQ(kinds[kinds.size() - 2], KovaFrameEvent::httpHeadError);
}

TEST(Framing, WellFormedStreamsGiveTheSameFramesHoweverTheyAreCut) {
    const std::vector<uint64_t> ping = pingRequest();
    std::string stream = "abc";
    for (uint32_t format : {KovaFormatJson, KovaFormatU64Json, KovaFormatJson}) {
        ASSERT_TRUE(appendKovaFrame(stream, format, ping.data(), false));
    }
    stream += std::string(20, '\n');
    const std::vector<std::string> whole = readAll(stream);
    ASSERT_EQ(whole.size(), 3u);
    for (size_t step : {1u, 7u, 64u}) {
        // Each step size starts with a fresh reader, because a reader keeps state between calls.
        // Only the bodies are compared with those of the uncut stream, so garbage may be reported
        // in different pieces.
        KovaFrameReader reader;
        std::string buffer;
        std::vector<std::string> bodies;
        for (size_t at = 0; at < stream.size(); at += step) {
            buffer += stream.substr(at, step);
            // One piece can complete several events, so the buffer is drained until the reader
            // asks for more. The body is copied out before the erase, which shifts the positions
            // the event refers to.
            for (;;) {
                const KovaFrameEvent event = reader.next(buffer);
                if (event.kind == KovaFrameEvent::incomplete) {
                    break;
                }
                if (event.kind == KovaFrameEvent::u64JsonPayload || event.kind == KovaFrameEvent::jsonText) {
                    bodies.push_back(buffer.substr(event.bodyOffset, event.bodySize));
                }
                buffer.erase(0, event.consumed);
            }
        }
        EXPECT_EQ(bodies, whole) << "step " << step;
    }
}

TEST(Framing, BadFramesAreSkippedWithTheirReason) {
    struct Case {
        std::string stream;
        KovaFrameEvent::Kind kind;
        size_t consumed;
    };
    // 12 bytes of prefix, 4 of length, 8 of payload and the X where the line feed belongs make the
    // 25 bytes consumed below.
    const std::string u64Bad = std::string("KovaU64Json:\x08\0\0\0", 16) + "12345678X" + std::string(4, ' ');
    // An unusable length costs only the prefix, 9 bytes for "KovaJson:" and 12 for "KovaU64Json:",
    // so the search resumes right behind it. A missing line feed costs the whole frame and the
    // wrong byte, 9 + 1 + 1 + 2 + 1 = 14. After 30 x the reader keeps "Kov", which may be the
    // start of a prefix. In the last case the length field is all ones and the eight bytes after
    // it read, little-endian, 2^40 + 1, the size the JSON case refuses too.
    const Case cases[] = {
        {"xyzKovaJson:2:{}\n...........", KovaFrameEvent::garbage, 3},
        {"KovaCbor:12345678901234567890", KovaFrameEvent::garbage, 4},
        {std::string(30, 'x') + "Kov", KovaFrameEvent::garbage, 30},
        {"KovaJson:12a:{}..............", KovaFrameEvent::lengthParseError, 9},
        {"KovaJson::{}.................", KovaFrameEvent::lengthParseError, 9},
        {"KovaJson:" + std::string(21, '1') + ":", KovaFrameEvent::lengthParseError, 9},
        {"KovaJson:1099511627777:......", KovaFrameEvent::implausibleSize, 9},
        {"KovaJson:2:{}X..............", KovaFrameEvent::missingLineFeed, 14},
        {u64Bad, KovaFrameEvent::missingLineFeed, 25},
        {std::string("KovaU64Json:\xff\xff\xff\xff\x01\0\0\0\0\x01\0\0", 24), KovaFrameEvent::implausibleSize, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stream);
        KovaFrameReader reader;
        const KovaFrameEvent event = reader.next(c.stream);
        EXPECT_EQ(event.kind, c.kind);
        EXPECT_EQ(event.consumed, c.consumed);
    }
}

TEST(Framing, IncompleteFramesWaitAndHugeOnesCloseOnlyWhenBuffered) {
    KovaFrameReader reader;
    EXPECT_EQ(reader.next("KovaJson:2:{}\n").kind, KovaFrameEvent::incomplete);       // shorter than 20 bytes
    EXPECT_EQ(reader.next("KovaJson:12345678901").kind, KovaFrameEvent::incomplete);  // digits may go on
    // 2^40 is plausible and waits; nothing is reserved for it.
    const std::string big = "KovaJson:1099511627776:" + std::string(100, ' ');
    EXPECT_EQ(reader.next(big).kind, KovaFrameEvent::incomplete);

    // Nothing is reserved from a length, but a frame that grows past the buffer limit is given up.
    KovaFrameReader limited(false, 100);
    // The prefix with its length takes 14 bytes, so 94 bytes are buffered here, under the limit of
    // 100, and 104 in the next call. The reported length is that of the whole frame: 14 + 1000 + 1
    // for the line feed.
    EXPECT_EQ(limited.next("KovaJson:1000:" + std::string(80, ' ')).kind, KovaFrameEvent::incomplete);
    const KovaFrameEvent overlong = limited.next("KovaJson:1000:" + std::string(90, ' '));
    EXPECT_EQ(overlong.kind, KovaFrameEvent::overlong);
    EXPECT_EQ(overlong.length, 1015u);

    KovaFrameReader http(true);
    const std::string head = "POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\n{";
    EXPECT_TRUE(http.next(head).waitingForContent);
    EXPECT_FALSE(http.next(head + "  ").waitingForContent);  // told once per message
    // A head whose empty line never comes is given up as well, here without a buffer limit passed
    // to the reader.
    KovaFrameReader endless(true);
    EXPECT_EQ(endless.next("POST / HTTP/1.1\r\n" + std::string(70000, 'a')).kind, KovaFrameEvent::overlong);
}

TEST(MessageCheck, OnlyWholeDecodableMessagesPass) {
    const std::vector<uint64_t> ping = pingRequest(0x0000000900000004);
    EXPECT_TRUE(checkIncomingMessage(ping.data(), ping.size()).valid);
    // Words behind the message are ignored.
    std::vector<uint64_t> longer = ping;
    longer.push_back(0);
    EXPECT_TRUE(checkIncomingMessage(longer.data(), longer.size()).valid);

    // A message one word short is refused, but its request id is still reported, so that a caller
    // can tell which request failed.
    const KovaMessageCheck truncated = checkIncomingMessage(ping.data(), ping.size() - 1);
    EXPECT_FALSE(truncated.valid);
    EXPECT_TRUE(truncated.hasRequestId);
    EXPECT_EQ(truncated.requestId, 0x0000000900000004u);

    std::vector<uint64_t> notMessage = {5, 6, 7};
    EXPECT_FALSE(checkIncomingMessage(notMessage.data(), notMessage.size()).hasRequestId);
    std::vector<uint64_t> badResponse = {u64json::messageHeader(u64json::kResponseKind, 4), 0x500000001, 5, 0};
    const KovaMessageCheck response = checkIncomingMessage(badResponse.data(), badResponse.size());
    EXPECT_FALSE(response.valid);
    EXPECT_EQ(response.kind, u64json::kResponseKind);
    // The low 48 bits give a length of 3 that matches the array, yet the message is refused with
    // 0xE3 as its top byte.
    std::vector<uint64_t> kindE3 = {0xE320000000000003, 1, 2};
    EXPECT_FALSE(checkIncomingMessage(kindE3.data(), kindE3.size()).valid);
}

TEST(WebSocket, FramesRoundTripInEveryLengthForm) {
    // The sizes sit on both sides of each change of length form: up to 125 the length fits the
    // second byte, up to 65535 it takes 16 more bits, and beyond that 64.
    for (size_t size : {0u, 125u, 126u, 65535u, 65536u}) {
        const std::string payload(size, 'p');
        std::string wire;
        appendWebSocketFrame(wire, WebSocketOpcode::binary, payload);
        KovaWebSocketFrame frame;
        size_t consumed = 0;
        // An unmasked header has at most 10 bytes, so these cuts fall at every place within it. An
        // empty payload makes a frame of 2 bytes, which leaves the cuts 0 and 1.
        for (size_t cut = 0; cut < std::min<size_t>(wire.size(), 12); ++cut) {
            EXPECT_EQ(decodeWebSocketFrame(std::string_view(wire).substr(0, cut), frame, consumed, 1 << 20),
                      WebSocketDecode::incomplete);
        }
        ASSERT_EQ(decodeWebSocketFrame(wire, frame, consumed, 1 << 20), WebSocketDecode::complete);
        EXPECT_EQ(consumed, wire.size());
        EXPECT_EQ(frame.payload, payload);
        // Half the size as limit is too small for every payload but the empty one, where 0 is not
        // below 0 and the frame still decodes.
        EXPECT_EQ(decodeWebSocketFrame(wire, frame, consumed, size / 2),
                  size / 2 < size ? WebSocketDecode::tooLarge : WebSocketDecode::complete);
    }
    // A masked client frame.
    std::string client = "\x81\x82";
    // The four mask bytes come first, then each payload byte XORed with its mask byte; decoding
    // must undo this.
    client += std::string("\x01\x02\x03\x04", 4);
    client += static_cast<char>('h' ^ 1);
    client += static_cast<char>('i' ^ 2);
    KovaWebSocketFrame frame;
    size_t consumed = 0;
    ASSERT_EQ(decodeWebSocketFrame(client, frame, consumed, 100), WebSocketDecode::complete);
    EXPECT_EQ(frame.payload, "hi");
    EXPECT_TRUE(frame.masked);
}

TEST(WebSocket, FragmentsSurvivePingsAndProtocolErrorsClose) {
    KovaWebSocketAssembler assembler(10);
    const auto take = [&](uint8_t opcode, bool fin, std::string payload) {
        KovaWebSocketFrame frame;
        frame.opcode = opcode;
        frame.fin = fin;
        frame.payload = std::move(payload);
        return assembler.take(frame);
    };
    EXPECT_EQ(take(1, false, "ab").kind, KovaWebSocketAssembler::Action::none);
    EXPECT_EQ(take(9, true, "").kind, KovaWebSocketAssembler::Action::pong);
    // Opcode 0 continues the message begun before the ping, and the message's type comes from its
    // first fragment: opcode 1 there makes done.text true.
    const auto done = take(0, true, "cd");
    EXPECT_EQ(done.kind, KovaWebSocketAssembler::Action::message);
    EXPECT_TRUE(done.text);
    EXPECT_EQ(assembler.messagePayload(), "abcd");

    // With no message begun, a continuation has nothing to join and is a protocol error.
    EXPECT_EQ(take(0, true, "x").closeCode, 1002);
    EXPECT_EQ(take(2, false, "x").kind, KovaWebSocketAssembler::Action::none);
    EXPECT_STREQ(take(1, true, "x").closeReason, "Mixed binary/text data");
    EXPECT_STREQ(take(8, true, "").closeReason, "Client close requested");
    EXPECT_STREQ(take(3, true, "").closeReason, "Unexpected frame type");
    // The limit of 10 applies to the joined message: 6 bytes pass, and 5 more make 11, although
    // neither fragment exceeds it alone.
    EXPECT_EQ(take(2, false, "123456").kind, KovaWebSocketAssembler::Action::none);
    EXPECT_EQ(take(0, true, "78901").kind, KovaWebSocketAssembler::Action::close);  // beyond the limit

    std::string close;
    appendWebSocketClose(close, 1002, "Unexpected frame type");
    // 0x88 is a final close frame and 0x17 its payload size, 23: two bytes of code, 1002 as
    // big-endian 0x03EA, and 21 of reason.
    EXPECT_EQ(close.substr(0, 4), std::string("\x88\x17\x03\xea", 4));
}

TEST(WebSocket, AcceptKeyNeedsADigest) {
    EXPECT_EQ(base64Encode("f"), "Zg==");
    EXPECT_EQ(base64Encode("fo"), "Zm8=");
    EXPECT_EQ(base64Encode("foo"), "Zm9v");
    EXPECT_EQ(webSocketAcceptKey("key", nullptr), "");
    EXPECT_EQ(webSocketAcceptKey("k", [](std::string_view text) { return std::string(text.substr(0, 3)); }),
              base64Encode("k25"));
}

}  // namespace
