#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kova::impl {

// The WebSocket binding of the native formats: U64JSON words in binary frames, JSON text in text frames.
enum class WebSocketOpcode : uint8_t {
    continuation = 0,
    text = 1,
    binary = 2,
    close = 8,
    ping = 9,
    pong = 10,
};

// One frame as it travels.
struct KovaWebSocketFrame {
    bool fin = true;
    bool rsv1 = false;
    bool rsv2 = false;
    bool rsv3 = false;
    uint8_t opcode = 0;
    bool masked = false;
    std::array<uint8_t, 4> maskKey{};
    std::string payload;  // unmasked
};

// Appends one unmasked frame (as a server sends it) with the shortest length form.
void appendWebSocketFrame(std::string& out, WebSocketOpcode opcode, std::string_view payload, bool fin = true);
// A close frame: the status code in two bytes, then the reason text.
void appendWebSocketClose(std::string& out, uint16_t statusCode, std::string_view reason);

enum class WebSocketDecode : uint8_t { complete, incomplete, tooLarge };

// Decodes the frame at the front of data into frame, unmasking its payload, and sets consumed to its size.
// A payload longer than maxPayload is tooLarge, found from the length alone.
WebSocketDecode decodeWebSocketFrame(std::string_view data, KovaWebSocketFrame& frame, size_t& consumed,
                                     uint64_t maxPayload);

// The accept value of an upgrade: base64 of the digest of the client's key followed by the protocol's fixed GUID.
// digest returns the raw digest bytes, or an empty text when it has none.
std::string webSocketAcceptKey(std::string_view clientKey, const std::function<std::string(std::string_view)>& digest);
std::string base64Encode(std::string_view bytes);

// Joins the fragments of data messages across the control frames between them. Fragments are held flat, and
// their sum is bounded by maxMessage.
class KovaWebSocketAssembler {
public:
    struct Action {
        enum Kind : uint8_t {
            none,     // the frame was taken in; nothing to do yet
            message,  // a whole text or binary message is in messagePayload()
            pong,     // answer with an empty pong
            close,    // send a close frame with closeCode and closeReason, then close the connection
        };
        Kind kind = none;
        bool text = false;  // message: a text message
        uint16_t closeCode = 0;
        const char* closeReason = "";  // static text
        std::string error;             // a line to log as an error, or empty
    };

    explicit KovaWebSocketAssembler(uint64_t maxMessage) : maxMessage_(maxMessage) {}

    Action take(KovaWebSocketFrame& frame);
    // The message of the last message action; taken away by the caller.
    std::string& messagePayload() { return payload_; }

private:
    uint64_t maxMessage_;
    std::string payload_;
    bool inMessage_ = false;
    bool text_ = false;
};

}  // namespace kova::impl
