#include "kova/transport/KovaWebSocket.h"

#include <cstring>

namespace kova::impl {

namespace {

constexpr uint8_t kFinBit = 0x80;
constexpr uint8_t kMaskBit = 0x80;
constexpr uint8_t kLength16 = 126;
constexpr uint8_t kLength64 = 127;
constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

constexpr uint16_t kCloseNormal = 1000;
constexpr uint16_t kCloseProtocolError = 1002;

}  // namespace

void appendWebSocketFrame(std::string& out, WebSocketOpcode opcode, std::string_view payload, bool fin) {
    out += static_cast<char>((fin ? kFinBit : 0) | static_cast<uint8_t>(opcode));
    const uint64_t size = payload.size();
    if (size < kLength16) {
        out += static_cast<char>(size);
    } else if (size <= 0xFFFF) {
        out += static_cast<char>(kLength16);
        out += static_cast<char>(size >> 8);
        out += static_cast<char>(size & 0xFF);
    } else {
        out += static_cast<char>(kLength64);
        for (int shift = 56; shift >= 0; shift -= 8) {
            out += static_cast<char>((size >> shift) & 0xFF);
        }
    }
    out += payload;
}

void appendWebSocketClose(std::string& out, uint16_t statusCode, std::string_view reason) {
    std::string payload;
    payload += static_cast<char>(statusCode >> 8);
    payload += static_cast<char>(statusCode & 0xFF);
    payload += reason;
    appendWebSocketFrame(out, WebSocketOpcode::close, payload);
}

WebSocketDecode decodeWebSocketFrame(std::string_view data, KovaWebSocketFrame& frame, size_t& consumed,
                                     uint64_t maxPayload) {
    if (data.size() < 2) {
        return WebSocketDecode::incomplete;
    }
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(data[i]); };
    size_t offset = 2;
    uint64_t length = byte(1) & 0x7F;
    if (length == kLength16 || length == kLength64) {
        const size_t lengthBytes = length == kLength16 ? 2 : 8;
        if (data.size() < offset + lengthBytes) {
            return WebSocketDecode::incomplete;
        }
        length = 0;
        for (size_t i = 0; i < lengthBytes; ++i) {
            length = (length << 8) | byte(offset + i);
        }
        offset += lengthBytes;
    }
    if (length > maxPayload) {
        return WebSocketDecode::tooLarge;
    }
    const bool masked = (byte(1) & kMaskBit) != 0;
    if (masked) {
        if (data.size() < offset + 4) {
            return WebSocketDecode::incomplete;
        }
        std::memcpy(frame.maskKey.data(), data.data() + offset, 4);
        offset += 4;
    }
    if (data.size() - offset < length) {
        return WebSocketDecode::incomplete;
    }
    frame.fin = (byte(0) & kFinBit) != 0;
    frame.rsv1 = (byte(0) & 0x40) != 0;
    frame.rsv2 = (byte(0) & 0x20) != 0;
    frame.rsv3 = (byte(0) & 0x10) != 0;
    frame.opcode = byte(0) & 0x0F;
    frame.masked = masked;
    frame.payload.assign(data.data() + offset, static_cast<size_t>(length));
    if (masked) {
        for (size_t i = 0; i < frame.payload.size(); ++i) {
            frame.payload[i] = static_cast<char>(static_cast<uint8_t>(frame.payload[i]) ^ frame.maskKey[i % 4]);
        }
    }
    consumed = offset + static_cast<size_t>(length);
    return WebSocketDecode::complete;
}

std::string base64Encode(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t n = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                           static_cast<uint8_t>(bytes[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
        if (rest == 2) {
            n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        }
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string webSocketAcceptKey(std::string_view clientKey, const std::function<std::string(std::string_view)>& digest) {
    std::string text(clientKey);
    text += kAcceptGuid;
    const std::string hash = digest ? digest(text) : std::string();
    return hash.empty() ? std::string() : base64Encode(hash);
}

KovaWebSocketAssembler::Action KovaWebSocketAssembler::take(KovaWebSocketFrame& frame) {
    Action action;
    const auto closeWith = [&](uint16_t code, const char* reason, const char* error) {
        action.kind = Action::close;
        action.closeCode = code;
        action.closeReason = reason;
        action.error = error != nullptr ? error : "";
        payload_.clear();
        inMessage_ = false;
        return action;
    };
    switch (static_cast<WebSocketOpcode>(frame.opcode)) {
    case WebSocketOpcode::close:
        return closeWith(kCloseNormal, "Client close requested", nullptr);
    case WebSocketOpcode::ping:
        action.kind = Action::pong;
        return action;
    case WebSocketOpcode::pong:
        return action;
    case WebSocketOpcode::continuation:
        if (!inMessage_) {
            return closeWith(kCloseProtocolError, "Unexpected continuation frame",
                             "KovaServer::handleIncomingMessagesFromClient(): Received continuation frame without "
                             "text/binary frame.\n");
        }
        break;
    case WebSocketOpcode::text:
    case WebSocketOpcode::binary: {
        const bool text = frame.opcode == static_cast<uint8_t>(WebSocketOpcode::text);
        if (inMessage_ && text != text_) {
            return closeWith(kCloseProtocolError, "Mixed binary/text data",
                             "KovaServer::handleIncomingMessagesFromClient(): Received combination of text and binary "
                             "data from WebSockets socket.\n");
        }
        if (!inMessage_) {
            inMessage_ = true;
            text_ = text;
            payload_.clear();
        }
        break;
    }
    default:
        closeWith(kCloseProtocolError, "Unexpected frame type", nullptr);
        action.error = "KovaServer::handleIncomingMessagesFromClient(): Received unexpected WebSockets frame type " +
                       std::to_string(frame.opcode) + ".\n";
        return action;
    }
    if (frame.payload.size() > maxMessage_ - payload_.size()) {
        return closeWith(kCloseProtocolError, "Message too large", nullptr);
    }
    payload_ += frame.payload;
    if (frame.fin) {
        inMessage_ = false;
        action.kind = Action::message;
        action.text = text_;
    }
    return action;
}

}  // namespace kova::impl
