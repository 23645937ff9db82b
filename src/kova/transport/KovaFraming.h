#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kova/transport/KovaFormat.h"

namespace kova::impl {

// One step of the frame reader: what lies at the front of the unread bytes and how many of them it used.
struct KovaFrameEvent {
    enum Kind : uint8_t {
        incomplete,        // wait for more bytes; nothing used
        u64JsonPayload,    // body holds the payload of a KovaU64Json frame
        jsonText,          // body holds the JSON text of a KovaJson frame or an HTTP message
        garbage,           // bytes before the next frame were skipped
        implausibleSize,   // a length beyond the limit; its prefix was skipped (length says which)
        missingLineFeed,   // a whole frame without its final line feed was dropped
        lengthParseError,  // a KovaJson length without digits or ":" after them; its prefix was skipped
        httpHeadError,     // an HTTP start line of fewer than three parts; 5 bytes were skipped
        overlong,          // a head or a frame outgrew its limit: the connection must be closed
    };

    Kind kind = incomplete;
    size_t consumed = 0;    // bytes to drop from the front
    size_t bodyOffset = 0;  // the payload or text, relative to the front
    size_t bodySize = 0;
    uint64_t length = 0;             // implausibleSize: the length read; overlong: the bytes buffered or announced
    bool json = false;               // missingLineFeed: a KovaJson frame (else KovaU64Json)
    bool http = false;               // garbage: skipped in the HTTP framing
    bool waitingForContent = false;  // incomplete: an HTTP head has arrived and its body has not, first time only
};

// Finds frames in a receive buffer, given its unread bytes each time. It remembers, across calls, how far an HTTP
// head was searched and how long the frame at the front is, so a frame that arrives in many reads is not
// rescanned; after every event that used bytes it starts afresh. One thread.
//
// The native framings (KovaU64Json and KovaJson frames, in any mix) are read for every format except HTTP.
class KovaFrameReader {
public:
    // A frame of which more than maxBuffered bytes are buffered without its end is overlong.
    explicit KovaFrameReader(bool http = false, uint64_t maxBuffered = kova_limits::kMaxBufferedFrame)
        : http_(http), maxBuffered_(maxBuffered) {}

    void setHttp(bool http) { http_ = http; }
    // The next event. Fewer than 20 bytes are always incomplete.
    KovaFrameEvent next(std::string_view data);
    void reset();

private:
    KovaFrameEvent nextNative(std::string_view data);
    KovaFrameEvent nextHttp(std::string_view data);
    KovaFrameEvent readU64JsonFrame(std::string_view data);
    KovaFrameEvent readJsonFrame(std::string_view data);
    KovaFrameEvent waitFor(size_t frameSize, size_t buffered);
    KovaFrameEvent used(KovaFrameEvent event);

    bool http_;
    uint64_t maxBuffered_;
    size_t frameSize_ = 0;     // the size of the frame at the front once known; 0 while not
    size_t bodyOffset_ = 0;    // where its body starts
    size_t headSearched_ = 0;  // how much of an HTTP head was searched for its end
    bool toldWaiting_ = false;
};

// Appends one frame of message (whose length comes from its header) in format to out. JSON formats write 64-bit
// integers as split objects when integersAsObjects is set. False, with out unchanged, when the message cannot be
// written as JSON; other unknown formats append nothing and give true.
bool appendKovaFrame(std::string& out, uint32_t format, const uint64_t* message, bool integersAsObjects);

// Appends the head of message's frame in the binary framing (KovaFormatU64Json) to out: the prefix and the length.
// The frame is that head, the message's words as they lie in memory, and kU64JsonFrameTail.
void appendU64JsonFrameHead(std::string& out, const uint64_t* message);
inline constexpr std::string_view kU64JsonFrameTail = "\n";

}  // namespace kova::impl
