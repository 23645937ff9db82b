/*
 * Cuts a received byte stream into frames and builds frames for sending. The caller passes next()
 * its unconsumed bytes, drops as many as the event's consumed count says and calls again with the
 * rest; body offsets refer to the bytes just passed. Between calls the reader remembers only the
 * measurements of the frame at the front, so the data must keep starting at the same byte until
 * something is consumed. Bad input is skipped in small steps until a frame start is found again.
 * Reading covers the native and HTTP framings, while the WebSocket formats are only written here.
 */
#include "kova/transport/KovaFraming.h"

#include <charconv>
#include <cstring>

#include "kova/codec/KovaUtil.h"
#include "kova/codec/NumberText.h"
#include "kova/codec/U64Json.h"
#include "kova/codec/U64JsonToJson.h"
#include "kova/transport/KovaFormat.h"
#include "kova/transport/KovaHandshake.h"
#include "kova/transport/KovaWebSocket.h"

namespace kova::impl {

using namespace kova::r0main;
using namespace kova::impl::kova_limits;

namespace {

constexpr std::string_view kU64JsonPrefix = "KovaU64Json:";
constexpr std::string_view kJsonPrefix = "KovaJson:";
constexpr std::string_view kKova = "Kova";
constexpr std::string_view kHttpPost = "POST ";
constexpr std::string_view kHttpResponse = "HTTP/1.1 ";
// Dropped after a bad HTTP head. It is the length of "POST " and also cuts into "HTTP/1.1 ", so
// the same start cannot match again and the search moves on.
constexpr size_t kHttpSkip = 5;
// In the 32-bit length field this value is no length but says that a 64-bit one follows.
constexpr uint32_t kLength64Follows = 0xFFFFFFFF;
// 0x1FFFFFFF words are 0xFFFFFFF8 bytes, the last multiple of 8 that fits 32 bits and stays below
// the marker; one word more would need 33 bits.
constexpr uint64_t kMaxWordsFor32BitLength = 0x1FFFFFFF;
// The largest 64-bit number, 18446744073709551615, has 20 digits.
constexpr size_t kMaxLengthDigits = 20;

// Copies the bytes without swapping, which relies on a little-endian host. The caller must make
// sure that offset plus the size of T lies within data.
template <class T>
T loadLittleEndian(std::string_view data, size_t offset) {
    T value;
    std::memcpy(&value, data.data() + offset, sizeof value);  // frames lie at any byte offset
    return value;
}

template <class T>
void appendLittleEndian(std::string& out, T value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out.append(bytes, sizeof value);
}

KovaFrameEvent skip(KovaFrameEvent::Kind kind, size_t count) {
    KovaFrameEvent event;
    event.kind = kind;
    event.consumed = count;
    return event;
}

// The event carries the claimed length, but only the frame's start is skipped, as a length that
// cannot be believed does not tell where the next frame begins.
KovaFrameEvent implausible(uint64_t length, size_t skipped) {
    KovaFrameEvent event = skip(KovaFrameEvent::implausibleSize, skipped);
    event.length = length;
    return event;
}

bool toJson(std::string& out, const uint64_t* message, size_t words, bool integersAsObjects) {
    return appendU64JsonAsJson(out, integersAsObjects ? CompactSplit64 : Compact, message, words) == 0;
}

}  // namespace

// A frameSize_ of 0 means that the header at the front has not been measured yet.
void KovaFrameReader::reset() {
    frameSize_ = 0;
    bodyOffset_ = 0;
    headSearched_ = 0;
    toldWaiting_ = false;
}

// Events that consume bytes pass through here; otherwise the next frame would be cut with the size
// of the last one.
KovaFrameEvent KovaFrameReader::used(KovaFrameEvent event) {
    reset();
    return event;
}

// Called only for a frame not yet complete, so the limit concerns waiting, not size: with a limit
// of 100, a frame of 150 bytes is overlong once 100 are buffered, but is accepted if all 150 are
// there at once.
KovaFrameEvent KovaFrameReader::waitFor(size_t frameSize, size_t buffered) {
    KovaFrameEvent event;
    if (buffered >= maxBuffered_) {
        event.kind = KovaFrameEvent::overlong;
        event.length = frameSize;
    }
    return event;
}

KovaFrameEvent KovaFrameReader::next(std::string_view data) {
    // The minimum also lets the code below read the 4-byte length at offset 12 and subtract prefix
    // sizes from data.size() without further checks.
    if (data.size() < kMinFrameBytes) {
        return {};
    }
    return http_ ? nextHttp(data) : nextNative(data);
}

KovaFrameEvent KovaFrameReader::nextNative(std::string_view data) {
    if (startsWith(data, kJsonPrefix)) {
        return readJsonFrame(data);
    }
    if (startsWith(data, kU64JsonPrefix)) {
        return readU64JsonFrame(data);
    }
    const size_t at = data.find(kKova);
    // Garbage is dropped up to the next "Kova". If the data begins with it but with no full
    // prefix, those 4 bytes go, so that the reader advances. Without a match, 20 bytes lose 17 and
    // keep 3.
    size_t skipped = at == 0 ? kKova.size() : at;
    if (at == std::string_view::npos) {
        skipped = data.size() - (kKova.size() - 1);  // the tail may begin a prefix
    }
    return used(skip(KovaFrameEvent::garbage, skipped));
}

KovaFrameEvent KovaFrameReader::readU64JsonFrame(std::string_view data) {
    if (frameSize_ == 0) {
        // A payload of 16 bytes gives a header of 12 + 4 = 16 and a frame of 16 + 16 + 1 = 33, the
        // last byte being the line feed.
        size_t header = kU64JsonPrefix.size() + sizeof(uint32_t);
        uint64_t length = loadLittleEndian<uint32_t>(data, kU64JsonPrefix.size());
        if (length == kLength64Follows) {
            // The long header takes 24 bytes, more than next() guarantees. Nothing is stored yet,
            // so the next call starts over.
            if (data.size() < header + sizeof(uint64_t)) {
                return {};
            }
            length = loadLittleEndian<uint64_t>(data, header);
            header += sizeof(uint64_t);
        }
        // Besides refusing nonsense, this bound keeps the sum for frameSize_ from overflowing 64
        // bits.
        if (length > kImplausibleLength) {
            return used(implausible(length, kU64JsonPrefix.size()));
        }
        bodyOffset_ = header;
        frameSize_ = header + static_cast<size_t>(length) + 1;
    }
    if (frameSize_ > data.size()) {
        return waitFor(frameSize_, data.size());
    }
    KovaFrameEvent event;
    event.consumed = frameSize_;
    // The whole frame is consumed even without its line feed, but its body is not handed over.
    if (data[frameSize_ - 1] != '\n') {
        event.kind = KovaFrameEvent::missingLineFeed;
    } else {
        event.kind = KovaFrameEvent::u64JsonPayload;
        event.bodyOffset = bodyOffset_;
        event.bodySize = frameSize_ - bodyOffset_ - 1;
    }
    return used(event);
}

KovaFrameEvent KovaFrameReader::readJsonFrame(std::string_view data) {
    if (frameSize_ == 0) {
        size_t end = kJsonPrefix.size();
        // The loop may take a 21st digit, so that too long a number is told apart from one of
        // exactly 20.
        while (end < data.size() && isAsciiDigit(data[end]) && end - kJsonPrefix.size() <= kMaxLengthDigits) {
            ++end;
        }
        const size_t digits = end - kJsonPrefix.size();
        // A missing number or a character other than the colon is an error at once; only digits
        // reaching the end of the data are given the chance to continue.
        if (digits > kMaxLengthDigits || (end < data.size() && (digits == 0 || data[end] != ':'))) {
            return used(skip(KovaFrameEvent::lengthParseError, kJsonPrefix.size()));
        }
        if (end == data.size()) {
            return {};  // the digits may go on
        }
        uint64_t length = 0;
        const auto parsed = std::from_chars(data.data() + kJsonPrefix.size(), data.data() + end, length);
        // Twenty digits can still exceed 64 bits, as 99999999999999999999 does; such a length is
        // reported as all ones.
        if (parsed.ec != std::errc() || length > kImplausibleLength) {
            return used(implausible(parsed.ec == std::errc() ? length : ~uint64_t{0}, kJsonPrefix.size()));
        }
        // For "KovaJson:25:" the body starts at 12 and the frame has 12 + 25 + 1 = 38 bytes.
        bodyOffset_ = end + 1;
        frameSize_ = bodyOffset_ + static_cast<size_t>(length) + 1;
    }
    if (frameSize_ > data.size()) {
        return waitFor(frameSize_, data.size());
    }
    KovaFrameEvent event;
    event.consumed = frameSize_;
    if (data[frameSize_ - 1] != '\n') {
        event.kind = KovaFrameEvent::missingLineFeed;
        event.json = true;
    } else {
        event.kind = KovaFrameEvent::jsonText;
        event.bodyOffset = bodyOffset_;
        event.bodySize = frameSize_ - bodyOffset_ - 1;
    }
    return used(event);
}

KovaFrameEvent KovaFrameReader::nextHttp(std::string_view data) {
    if (frameSize_ == 0) {
        if (!startsWith(data, kHttpPost) && !startsWith(data, kHttpResponse)) {
            const size_t post = data.find(kHttpPost);
            const size_t response = data.find(kHttpResponse);
            // npos is the largest size_t, so the smaller value is the nearer start even if only
            // one was found. If neither was, the last 8 bytes stay, as they may begin "HTTP/1.1 ".
            size_t skipped = post < response ? post : response;
            if (skipped == std::string_view::npos) {
                skipped = data.size() - (kHttpResponse.size() - 1);
            }
            KovaFrameEvent event = skip(KovaFrameEvent::garbage, skipped);
            event.http = true;
            return used(event);
        }
        const size_t headEnd = handshake::findHeadEnd(data, headSearched_);
        if (headEnd == 0) {
            // An unfinished head may grow to 65536 bytes. Beyond that it is overlong, with nothing
            // consumed.
            if (data.size() > kMaxHeadBytes) {
                KovaFrameEvent event;
                event.kind = KovaFrameEvent::overlong;
                event.length = data.size();
                return used(event);
            }
            return {};
        }
        // headEnd lies behind the empty line, so taking off 4 removes the closing CR LF CR LF.
        const std::vector<std::string> lines = splitString(data.substr(0, headEnd - 4), '\n', 0, true, false);
        // Both kinds of first line need three parts, as in "POST / HTTP/1.1" or "HTTP/1.1 200 OK".
        if (lines.empty() || splitString(lines[0], ' ', 2, true, false).size() < 3) {
            return used(skip(KovaFrameEvent::httpHeadError, kHttpSkip));
        }
        uint64_t length = 0;
        constexpr std::string_view kContentLength = "Content-Length:";
        // The first Content-Length line decides, in upper or lower case, and of a list such as
        // 12,12 the first entry. Without the line the length stays 0 and the message ends with its
        // head.
        for (size_t i = 1; i < lines.size(); ++i) {
            if (startsWithIgnoreCase(lines[i], kContentLength)) {
                const std::vector<std::string> pieces =
                    splitString(std::string_view(lines[i]).substr(kContentLength.size()), ',', 0, true, false);
                if (!pieces.empty()) {
                    const std::string& piece = pieces[0];
                    const auto parsed = std::from_chars(piece.data(), piece.data() + piece.size(), length);
                    if (parsed.ec == std::errc::result_out_of_range) {
                        // All ones make the check below refuse the message as implausible.
                        length = ~uint64_t{0};
                    } else if (parsed.ec != std::errc()) {
                        length = 0;
                    }
                }
                break;
            }
        }
        if (length > kImplausibleLength) {
            return used(implausible(length, kHttpSkip));
        }
        bodyOffset_ = headEnd;
        // HTTP has no closing line feed: a head of 80 bytes with Content-Length 25 makes a frame
        // of 105.
        frameSize_ = headEnd + static_cast<size_t>(length);
    }
    if (frameSize_ > data.size()) {
        KovaFrameEvent event = waitFor(frameSize_, data.size());
        // waitingForContent is raised once per message, however many calls it takes to arrive;
        // reset() arms it again.
        if (event.kind == KovaFrameEvent::incomplete && !toldWaiting_) {
            event.waitingForContent = true;
            toldWaiting_ = true;
        }
        return event;
    }
    KovaFrameEvent event;
    event.kind = KovaFrameEvent::jsonText;
    event.consumed = frameSize_;
    event.bodyOffset = bodyOffset_;
    event.bodySize = frameSize_ - bodyOffset_;
    return used(event);
}

// Writes only the prefix and length; the caller appends the words and the tail. Three words give a
// 4-byte length of 24, while 0x20000000 words give the marker and then 8 bytes.
void appendU64JsonFrameHead(std::string& out, const uint64_t* message) {
    const uint64_t words = getU64JsonValueSize(message[0]);
    const uint64_t bytes = words * sizeof(uint64_t);
    out += kU64JsonPrefix;
    if (words <= kMaxWordsFor32BitLength) {
        appendLittleEndian(out, static_cast<uint32_t>(bytes));
    } else {
        appendLittleEndian(out, kLength64Follows);
        appendLittleEndian(out, bytes);
    }
}

// Appends behind whatever out already holds. It returns false only when the conversion to JSON
// fails, and integersAsObjects matters only to the formats that carry text.
bool appendKovaFrame(std::string& out, uint32_t format, const uint64_t* message, bool integersAsObjects) {
    const size_t words = static_cast<size_t>(getU64JsonValueSize(message[0]));
    const size_t start = out.size();
    switch (format) {
    case KovaFormatU64Json: {
        const uint64_t bytes = uint64_t{words} * sizeof(uint64_t);
        // 12 is the longest length field, a 4-byte marker and 8 bytes of length; the 1 is for the
        // tail.
        out.reserve(start + kU64JsonPrefix.size() + 12 + bytes + 1);
        appendU64JsonFrameHead(out, message);
        out.append(reinterpret_cast<const char*>(message), static_cast<size_t>(bytes));
        out += kU64JsonFrameTail;
        return true;
    }
    case KovaFormatJson:
    case KovaFormatJsonRpcOverHttp:
    case KovaFormatWebSocketJson: {
        // The text is built apart because its size is written before it, and so that a failed
        // conversion leaves out unchanged.
        std::string text;
        if (!toJson(text, message, words, integersAsObjects)) {
            return false;
        }
        if (format == KovaFormatJson) {
            out += kJsonPrefix;
            out += std::to_string(text.size());
            out += ':';
            out += text;
            out += '\n';
        } else if (format == KovaFormatJsonRpcOverHttp) {
            // The top byte of the first word tells the kind of message: requests and notifications
            // are posted, the rest goes out as a response with status 200, errors included.
            const unsigned kind = u64json::topByte(message[0]);
            if (kind == u64json::kRequestKind || kind == u64json::kNotificationKind) {
                out += "POST / HTTP/1.1\r\nAccept: application/json-rpc\r\n";
            } else {
                out += "HTTP/1.1 200 OK\r\n";
            }
            out += "Content-Type: application/json-rpc\r\nContent-Length: ";
            out += std::to_string(text.size());
            out += "\r\n\r\n";
            out += text;
        } else {
            appendWebSocketFrame(out, WebSocketOpcode::text, text);
        }
        return true;
    }
    case KovaFormatWebSocketU64Json:
        // A WebSocket frame brings its own length, so the words travel without the Kova prefix and
        // tail.
        appendWebSocketFrame(out, WebSocketOpcode::binary,
                             std::string_view(reinterpret_cast<const char*>(message), words * sizeof(uint64_t)));
        return true;
    default:
        return true;
    }
}

}  // namespace kova::impl
