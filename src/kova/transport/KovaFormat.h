#pragma once

#include <cstdint>

namespace kova::impl {

// The framings a connection can use. The number is also the bit of the format in a peer's offer (1 << number).
enum KovaFormat : uint32_t {
    KovaFormatU64Json = 0,           // "KovaU64Json:" frames of U64JSON words
    KovaFormatJson = 2,              // "KovaJson:" frames of JSON-RPC text
    KovaFormatJsonRpcOverHttp = 3,   // one HTTP/1.1 message per JSON-RPC message
    KovaFormatWebSocketU64Json = 4,  // WebSocket binary frames
    KovaFormatWebSocketJson = 5,     // WebSocket text frames
};

constexpr uint64_t formatBit(uint32_t format) {
    return uint64_t{1} << format;
}

// Reader limits shared by the handshake and the framings.
namespace kova_limits {
constexpr uint64_t kMinFrameBytes = 20;              // no valid frame is shorter; fewer bytes wait
constexpr uint64_t kImplausibleLength = 1ULL << 40;  // a length above this is refused as implausible
constexpr uint64_t kMaxHeadBytes = 64 * 1024;        // a handshake or HTTP head must end within this
constexpr uint64_t kMaxBufferedFrame = 1ULL << 30;   // buffering more of one frame closes the connection
}  // namespace kova_limits

}  // namespace kova::impl
