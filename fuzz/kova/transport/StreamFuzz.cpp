// A connection's byte stream, cut at arbitrary points, through the handshake and the framings. No exception may
// escape, every step must make progress, and the frames found must not depend on where the stream was cut.
// Every message payload goes through the routing check, which must never read outside it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kova/codec/JsonToU64Json.h"
#include "kova/codec/KovaError.h"
#include "kova/codec/U64Json.h"
#include "kova/transport/KovaFraming.h"
#include "kova/transport/KovaHandshake.h"
#include "kova/transport/KovaMessageCheck.h"

using namespace kova::impl;

namespace {

void checkPayload(std::string_view body, bool json) {
    if (json) {
        kova::r0main::KovaU64JsonWriter writer;
        try {
            kova::r0main::jsonToU64Json(body, writer);
        } catch (const kova::r0main::KovaErrorException&) {
        }
        checkIncomingMessage(writer.data(), writer.size());
        return;
    }
    std::vector<uint64_t> words(body.size() / 8);
    if (!words.empty()) {
        std::memcpy(words.data(), body.data(), words.size() * 8);
    }
    checkIncomingMessage(words.data(), words.size());
}

// The bodies of the frames in stream, fed in pieces of the given sizes (cycled).
std::vector<std::string> frames(std::string_view stream, const std::vector<size_t>& cuts, bool http) {
    KovaFrameReader reader(http);
    std::string buffer;
    std::vector<std::string> bodies;
    size_t at = 0;
    for (size_t piece = 0; at < stream.size(); ++piece) {
        const size_t size = cuts.empty() ? stream.size() : cuts[piece % cuts.size()];
        buffer.append(stream.substr(at, size));
        at += size;
        for (;;) {
            const KovaFrameEvent event = reader.next(buffer);
            if (event.kind == KovaFrameEvent::incomplete || event.kind == KovaFrameEvent::overlong) {
                break;
            }
            if (event.consumed == 0 || event.consumed > buffer.size() ||
                event.bodyOffset + event.bodySize > event.consumed) {
                std::abort();
            }
            if (event.kind == KovaFrameEvent::u64JsonPayload || event.kind == KovaFrameEvent::jsonText) {
                bodies.emplace_back(buffer, event.bodyOffset, event.bodySize);
            }
            buffer.erase(0, event.consumed);
        }
    }
    return bodies;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const bool http = (data[0] & 1) != 0;
    std::vector<size_t> cuts;
    for (size_t i = 0; i < (data[0] >> 1) % 8; ++i) {
        cuts.push_back(1 + (data[1] >> i) % 29);
    }
    std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);

    // The handshake first, as the adapter runs it.
    size_t searched = 0;
    const size_t headEnd = handshake::findHeadEnd(stream, searched);
    if (headEnd != 0) {
        const handshake::HeaderResult result = handshake::parseHeader(stream, headEnd);
        if (result.consumed > stream.size()) {
            std::abort();
        }
        stream.remove_prefix(result.consumed);
    }

    const std::vector<std::string> whole = frames(stream, {}, http);
    if (frames(stream, cuts, http) != whole) {
        std::abort();
    }
    for (const std::string& body : whole) {
        checkPayload(body, http || body.empty() || body[0] == '{');
    }
    return 0;
}
