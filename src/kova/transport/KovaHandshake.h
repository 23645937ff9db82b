#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kova::impl {

// The server side of the connection handshake, over the bytes received so far. A native client sends
// "CONNECT / KovaRpc/1.0" and a "Supported-Formats:" line; a JSON-RPC client sends its first "POST / HTTP/1.1"
// directly; a WebSocket upgrade is refused, since this build has no digest for its accept key.
namespace handshake {

inline constexpr std::string_view kSuccessReply =
    "KovaRpc/1.0 200 OK\r\nSupported-Formats: KovaU64Json, KovaJson, JsonRpcOverHttp\r\n\r\n";
inline constexpr std::string_view kReplyMissingStartLine = "KovaRpc/1.0 400 Bad Request (missing start-line)\r\n\r\n";
inline constexpr std::string_view kReplyInvalidStartLine = "KovaRpc/1.0 400 Bad Request (invalid start-line)\r\n\r\n";
inline constexpr std::string_view kReplyNotFound =
    "KovaRpc/1.0 404 Not found (please always specify '/' as path)\r\n\r\n";
inline constexpr std::string_view kReplyOnlyKovaRpc = "KovaRpc/1.0 505 Only supporting KovaRpc protocol\r\n\r\n";
inline constexpr std::string_view kReplyVersion = "KovaRpc/1.0 505 KovaRpc version not supported\r\n\r\n";
inline constexpr std::string_view kReplyHttpVersion = "KovaRpc/1.0 400 HTTP version not supported\r\n\r\n";
inline constexpr std::string_view kReplyMethod =
    "KovaRpc/1.0 405 Method Not Allowed (please specify CONNECT)\r\nAllow: CONNECT\r\n\r\n";
inline constexpr std::string_view kReplyNoFormat =
    "KovaRpc/1.0 501 Not implemented (server does not support any of the formats supported by the client)\r\n\r\n";

inline constexpr const char* kWebSocketWarning = "WebSockets connection requested but SHA-1 algorithm is not available";

// What parsing a complete head decided.
struct HeaderResult {
    int32_t code = 0;     // E_ok, or E_not_compatible for every refusal
    std::string reply;    // the refusal, or empty
    uint32_t format = 0;  // the chosen framing, valid when code is 0
    uint64_t peerFormats = 0;
    size_t consumed = 0;            // bytes to drop from the front; a POST that is accepted stays in the buffer
    bool webSocketWarning = false;  // a WebSocket upgrade with a Kova protocol was refused for want of a digest
};

// Where the head ends: the offset just after its "\r\n\r\n", or 0 while it has not arrived. searchedUpTo carries
// the scan across calls (start it at 0 for a new head), so that a slow head is not rescanned from the front.
size_t findHeadEnd(std::string_view buffer, size_t& searchedUpTo);

// Parses the head at the front of buffer that ends at headEnd (from findHeadEnd). preferredFormat is taken when
// offered; webSocketsAvailable is false in this build.
HeaderResult parseHeader(std::string_view buffer, size_t headEnd, uint32_t preferredFormat = 0,
                         bool webSocketsAvailable = false);

// The refusal of a head that has not ended within the limit: reply 2, everything buffered is dropped.
HeaderResult refuseOverlongHeader(size_t buffered);

// Collects the peer's formats from the head lines after the start line, for the method of the start line.
uint64_t parseHeaderLines(std::string_view method, const std::vector<std::string>& lines, uint32_t preferredFormat,
                          bool webSocketsAvailable, bool& webSocketWarning);

// The format of an offer: the preferred one when offered, else the lowest offered. E_not_compatible when nothing is
// offered, or a WebSocket format is the choice and webSocketsAvailable is false (webSocketWarning is then set).
int32_t chooseFormat(uint64_t peerFormats, uint32_t preferredFormat, bool webSocketsAvailable, uint32_t& format,
                     bool& webSocketWarning);

}  // namespace handshake
}  // namespace kova::impl
