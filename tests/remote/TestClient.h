#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "os/Socket.h"

namespace nubix::test {

// A debugger's end of a connection, for tests: writes raw bytes and frames, reads frames with a time limit.
class TestClient {
public:
    bool connect(uint16_t port);
    bool sendRaw(const std::vector<uint8_t>& bytes);
    bool sendFrame(const std::vector<uint8_t>& payload);
    // The next frame's payload, or nothing when none came within timeout or the server closed. With paced, the
    // payload is read at most 64 KiB at a time, and paced is called after each read with the bytes read so far, as
    // a client behind a slow link reads.
    std::optional<std::vector<uint8_t>> readFrame(std::chrono::milliseconds timeout = std::chrono::seconds(5),
                                                  const std::function<void(size_t)>& paced = {});
    // True when the server closes the connection within timeout.
    bool closedByServer(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    void close() { socket_.close(); }
    // Ends the sending side only, as a client that has sent all its calls does; replies still arrive.
    void endSending() { socket_.shutdown(os::ShutdownMode::send); }

private:
    bool readExactly(uint8_t* out, size_t n, std::chrono::steady_clock::time_point deadline,
                     const std::function<void(size_t)>& paced = {});

    os::Socket socket_;
    bool closed_ = false;
};

// Little-endian builders of payloads.
struct Bytes {
    std::vector<uint8_t> data;
    Bytes& u8(uint8_t v) {
        data.push_back(v);
        return *this;
    }
    Bytes& u16(uint16_t v) { return u8(static_cast<uint8_t>(v)).u8(static_cast<uint8_t>(v >> 8)); }
    Bytes& u32(uint32_t v) { return u16(static_cast<uint16_t>(v)).u16(static_cast<uint16_t>(v >> 16)); }
    Bytes& u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }
    Bytes& str(const std::string& s) {
        data.insert(data.end(), s.begin(), s.end());
        return u8(0);
    }
    Bytes& raw(const std::vector<uint8_t>& b) {
        data.insert(data.end(), b.begin(), b.end());
        return *this;
    }
};

inline uint32_t word(const std::vector<uint8_t>& m, size_t i) {
    if (m.size() < 4 * (i + 1)) {
        return 0xDEADBEEF;
    }
    return uint32_t{m[4 * i]} | uint32_t{m[4 * i + 1]} << 8 | uint32_t{m[4 * i + 2]} << 16 |
           uint32_t{m[4 * i + 3]} << 24;
}

inline std::vector<uint8_t> words(std::initializer_list<uint32_t> list) {
    Bytes b;
    for (uint32_t w : list) {
        b.u32(w);
    }
    return b.data;
}

}  // namespace nubix::test
