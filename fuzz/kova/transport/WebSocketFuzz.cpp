// WebSocket bytes through the frame layer: nothing is read out of range, fragments assemble within their limit,
// and an encoded frame decodes to its payload.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kova/transport/KovaWebSocket.h"

using namespace kova::impl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The limit is far below the 1 << 16 allowed for one frame, so a single frame can already be
    // too large for the assembler.
    KovaWebSocketAssembler assembler(4096);
    for (;;) {
        KovaWebSocketFrame frame;
        size_t consumed = 0;
        if (decodeWebSocketFrame(bytes, frame, consumed, 1 << 16) != WebSocketDecode::complete) {
            break;
        }
        // Without progress the loop would never end, and remove_prefix() is undefined for more
        // bytes than the view holds.
        if (consumed == 0 || consumed > bytes.size()) {
            std::abort();
        }
        bytes.remove_prefix(consumed);
        const KovaWebSocketAssembler::Action action = assembler.take(frame);
        if (action.kind == KovaWebSocketAssembler::Action::message && assembler.messagePayload().size() > 4096) {
            std::abort();
        }
    }

    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    std::string wire;
    // The lowest bit of the size chooses the fin flag, so 5 bytes go out with it set and 4
    // without.
    appendWebSocketFrame(wire, WebSocketOpcode::binary, payload, (size & 1) != 0);
    KovaWebSocketFrame frame;
    size_t consumed = 0;
    // The decoder gets the largest possible limit here, so that no payload is refused for its size
    // and any difference is a real mismatch.
    if (decodeWebSocketFrame(wire, frame, consumed, ~uint64_t{0}) != WebSocketDecode::complete ||
        consumed != wire.size() || frame.payload != payload || frame.fin != ((size & 1) != 0)) {
        std::abort();
    }
    return 0;
}
