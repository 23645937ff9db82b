/*
 * Sends and reads the frames of one connection, each a four-byte little-endian length followed by
 * the payload. Both directions loop, since a socket may take or give part of the bytes and may
 * report that it would block. readFrame reads length and payload under a single deadline, and
 * closed_ carries what a failed read learned about the connection over to closedByServer.
 */
#include "TestClient.h"

#include <algorithm>

namespace nubix::test {

bool TestClient::connect(uint16_t port) {
    return socket_.connect({os::Ipv4Address::loopback(), port}, std::chrono::seconds(5)).ok();
}

bool TestClient::sendRaw(const std::vector<uint8_t>& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const auto result = socket_.send(bytes.data() + sent, bytes.size() - sent);
        if (result.ok()) {
            sent += result.bytes;
        } else if (result.status == os::SocketStatus::wouldBlock) {
            socket_.awaitWritable(std::chrono::seconds(5));
        } else {
            return false;
        }
    }
    return true;
}

bool TestClient::sendFrame(const std::vector<uint8_t>& payload) {
    Bytes framed;
    framed.u32(static_cast<uint32_t>(payload.size())).raw(payload);
    return sendRaw(framed.data);
}

bool TestClient::readExactly(uint8_t* out, size_t n, std::chrono::steady_clock::time_point deadline,
                             const std::function<void(size_t)>& paced) {
    constexpr size_t kPacedChunk = 64 * 1024;
    size_t got = 0;
    while (got < n) {
        // Without pacing the whole rest is asked for at once. An empty payload does not get here,
        // as the loop ends before its first turn.
        const auto result = socket_.receive(out + got, paced ? std::min(n - got, kPacedChunk) : n - got);
        if (result.ok()) {
            got += result.bytes;
            if (paced) {
                paced(got);
            }
            continue;
        }
        if (result.status != os::SocketStatus::wouldBlock) {
            closed_ = true;
            return false;
        }
        // The deadline counts once nothing is waiting, so bytes that have already arrived are
        // still read after it. Running out of time leaves closed_ unset, unlike an ended
        // connection.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !socket_.awaitReadable(left).ok()) {
            return false;
        }
    }
    return true;
}

std::optional<std::vector<uint8_t>> TestClient::readFrame(std::chrono::milliseconds timeout,
                                                          const std::function<void(size_t)>& paced) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    uint8_t header[4];
    if (!readExactly(header, 4, deadline)) {
        return std::nullopt;
    }
    const uint32_t length = word({header, header + 4}, 0);
    std::vector<uint8_t> payload(length);
    if (!readExactly(payload.data(), length, deadline, paced)) {
        return std::nullopt;
    }
    return payload;
}

bool TestClient::closedByServer(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<uint8_t> chunk(64 * 1024);
    while (!closed_) {
        const auto result = socket_.receive(chunk.data(), chunk.size());
        // Frames still on their way are dropped unread; what counts is the end behind them.
        if (result.ok() && result.bytes > 0) {
            continue;
        }
        // A successful read of no bytes is the orderly end of a TCP stream, and an error other
        // than would-block ends it as well.
        if (result.ok() || result.status != os::SocketStatus::wouldBlock) {
            closed_ = true;
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !socket_.awaitReadable(left).ok()) {
            break;
        }
    }
    return closed_;
}

}  // namespace nubix::test
