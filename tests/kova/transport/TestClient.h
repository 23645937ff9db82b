/*
 * Plays the client side of a connection in transport tests and builds the frames such a client
 * sends. Reads go through fill, which appends what arrives to received; take and the frame readers
 * then cut their bytes off its front, so they must be called in the order of the stream. A timeout
 * or a closed connection shows as false or an empty result, which the caller has to check. For
 * sending, the words from request go through u64JsonFrame and then send.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kova/codec/KovaMessage.h"
#include "kova/codec/U64Json.h"
#include "os/Socket.h"

namespace kova::transport_test {

using namespace std::chrono_literals;

// A client on 127.0.0.1 that writes bytes and reads what the server sends, with time limits.
class TestClient {
public:
    explicit TestClient(uint16_t port) { connected = socket.connect({os::Ipv4Address::loopback(), port}, 5000ms).ok(); }
    // A connected socket of another kind; it is made non-blocking.
    explicit TestClient(os::Socket connectedSocket) {
        const os::SocketHandle handle = connectedSocket.release();
        connected = socket.adoptConnected(handle).ok();
    }

    // A send may take only part of the bytes, so done marks where the next one starts. After
    // false, a front part may already be with the peer.
    bool send(std::string_view bytes) {
        size_t done = 0;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (done < bytes.size() && std::chrono::steady_clock::now() < deadline) {
            const os::SocketResult result = socket.send(bytes.data() + done, bytes.size() - done);
            if (result.ok()) {
                done += result.bytes;
            } else if (result.status == os::SocketStatus::wouldBlock) {
                socket.awaitWritable(100ms);
            } else {
                return false;
            }
        }
        return done == bytes.size();
    }

    // Reads until at least n bytes are buffered, the peer closes, or the time is up.
    bool fill(size_t n, std::chrono::milliseconds timeout = 10000ms) {
        // The deadline is looked at only when no data is waiting, so even a timeout of 0 picks up
        // bytes that have already arrived.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (received.size() < n) {
            char chunk[65536];
            const os::SocketResult result = socket.receive(chunk, sizeof chunk);
            if (result.ok()) {
                received.append(chunk, result.bytes);
                continue;
            }
            if (result.status != os::SocketStatus::wouldBlock) {
                // Every status but wouldBlock counts as a close, errors included.
                peerClosed = true;
                return false;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                return false;
            }
            socket.awaitReadable(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
        }
        return true;
    }

    // On failure the bytes that did arrive stay in received, and the empty result looks the same
    // as that of take(0).
    std::string take(size_t n) {
        if (!fill(n)) {
            return {};
        }
        std::string front = received.substr(0, n);
        received.erase(0, n);
        return front;
    }

    // Waits until the server closes the connection; what it sent first stays in received.
    bool waitForClose(std::chrono::milliseconds timeout = 10000ms) {
        // No buffer reaches SIZE_MAX bytes, so fill ends only by a close or the timeout.
        fill(SIZE_MAX, timeout);
        return peerClosed;
    }

    // The next KovaU64Json frame's message, or nothing.
    std::vector<uint64_t> readU64JsonFrame() {
        // The head is 12 bytes of tag and a 4-byte length in host byte order. It is consumed even
        // if the tag does not match.
        const std::string head = take(16);
        if (head.size() != 16 || head.compare(0, 12, "KovaU64Json:") != 0) {
            return {};
        }
        uint32_t length = 0;
        std::memcpy(&length, head.data() + 12, 4);
        const std::string body = take(length + 1);
        if (body.size() != length + 1 || body.back() != '\n') {
            return {};
        }
        std::vector<uint64_t> words(length / 8);
        std::memcpy(words.data(), body.data(), length);
        return words;
    }

    // The next KovaJson frame's text, or nothing.
    std::string readJsonFrame() {
        if (!fill(10)) {
            return {};
        }
        // The search starts behind the 9 bytes of "KovaJson:", whose own colon would otherwise be
        // found. Each turn waits for at least one more byte.
        while (received.find(':', 9) == std::string::npos && fill(received.size() + 1)) {
        }
        const size_t colon = received.find(':', 9);
        if (received.compare(0, 9, "KovaJson:") != 0 || colon == std::string::npos) {
            return {};
        }
        const size_t length = std::stoul(received.substr(9, colon - 9));
        // For "KovaJson:5:hello\n" colon is 10 and length 5, so 17 bytes are needed. Until they
        // are there nothing is erased, and the call can be repeated.
        if (!fill(colon + 1 + length + 1)) {
            return {};
        }
        std::string text = received.substr(colon + 1, length);
        received.erase(0, colon + 1 + length + 1);
        return text;
    }

    os::Socket socket;
    std::string received;
    bool connected = false;
    bool peerClosed = false;
};

// The length field counts bytes, not words: two words give 12 + 4 + 16 + 1 = 33 bytes.
inline std::string u64JsonFrame(const std::vector<uint64_t>& words) {
    std::string frame = "KovaU64Json:";
    const uint32_t length = static_cast<uint32_t>(words.size() * 8);
    frame.append(reinterpret_cast<const char*>(&length), 4);
    frame.append(reinterpret_cast<const char*>(words.data()), words.size() * 8);
    frame += '\n';
    return frame;
}

inline std::string jsonFrame(const std::string& text) {
    return "KovaJson:" + std::to_string(text.size()) + ":" + text + "\n";
}

// Returns the bare message words without a frame. With withValue false, value is ignored and
// params is never opened.
inline std::vector<uint64_t> request(const char* method, uint64_t target, uint64_t id, uint64_t value,
                                     bool withValue = true) {
    r0main::KovaU64JsonWriter writer;
    {
        r0main::KovaRequestWriter request(writer, method, target);
        request.setRequestId(id);
        if (withValue) {
            request.params().member("value").putU64(value);
        }
        request.finish();
    }
    return writer.words();
}

}  // namespace kova::transport_test
