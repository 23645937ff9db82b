#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "os/Socket.h"

namespace nubix {

// One TCP connection of the remote debug server: a listener, an accepted client or an outgoing connection. Every
// message travels as a u32 little-endian length and that many payload bytes. Sockets never block: reading takes
// what has arrived and keeps a partial frame, sending waits for room up to a time limit.
class TCPIPConnection {
public:
    // The result of reading what has arrived.
    enum class ReadStatus { open, closed, failed, tooLarge };

    // A listener on the first port of [startPort, endPort] that can be had, or null (logged). Ports outside 1 to
    // 65535 are never tried. "localhost" is 127.0.0.1; an empty or unknown host fails.
    static std::unique_ptr<TCPIPConnection> createListener(const std::string& host, uint32_t startPort,
                                                           uint32_t endPort);

    explicit TCPIPConnection(os::Socket socket, uint32_t port = 0, uint32_t id = 0);
    ~TCPIPConnection();
    TCPIPConnection(const TCPIPConnection&) = delete;
    TCPIPConnection& operator=(const TCPIPConnection&) = delete;

    // The next pending client of a listener with the next channel id of the process, or null; status says why
    // (wouldBlock when nobody is waiting).
    std::unique_ptr<TCPIPConnection> accept(os::SocketStatus& status);

    // Reads what the socket holds and hands every complete payload to deliver, in order. The span is valid during
    // the call. deliver returns false to stop reading (the channel went away). A frame longer than the bound plus
    // its slack gives tooLarge.
    ReadStatus readAvailable(const std::function<bool(std::span<const uint8_t>)>& deliver);
    // True while part of a frame has arrived and the rest has not.
    bool insideFrame() const { return begin_ != end_; }
    // When the last byte arrived.
    std::chrono::steady_clock::time_point lastByte() const { return lastByte_; }

    // Sends one framed message (length included) whole. Goes on while the peer takes bytes; false on an error or
    // when the peer took nothing for stallLimit. Any thread; whole messages never interleave.
    bool sendFramed(std::span<const uint8_t> framed, std::chrono::milliseconds stallLimit);

    // Shuts the socket down in both directions once; safe while another thread waits on it.
    void shutdown();

    const os::Socket& socket() const { return socket_; }
    uint32_t port() const { return port_; }
    uint32_t id() const { return id_; }

private:
    void growFor(size_t frameBytes);

    os::Socket socket_;
    uint32_t port_;
    uint32_t id_;
    std::mutex sendMutex_;      // guards sends on socket_: one framed message at a time
    std::mutex shutdownMutex_;  // guards shutDown_
    bool shutDown_ = false;
    // Received bytes not yet delivered are in_[begin_, end_). Grows as a large frame arrives and is given back
    // after it; touched only by the receiving thread.
    std::vector<uint8_t> in_;
    size_t begin_ = 0;
    size_t end_ = 0;
    std::chrono::steady_clock::time_point lastByte_{};
};

}  // namespace nubix
