#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>

#include "os/Socket.h"

namespace kova::r0main {
class KovaLogger;
}

namespace kova::impl {

class KovaReceiveBuffer;

// One socket of the Kova server with the bytes waiting to be sent. Senders on any thread append whole frames
// and push out what the socket takes without blocking; the rest waits for the event thread.
//
// Only the owner (the server's event thread) opens, accepts and closes. A send or receive that finds the
// connection gone only marks the socket not connected; the owner then closes it. Every use of the handle,
// closing included, happens under the socket mutex, so no send can reach a handle that was closed and reused.
class KovaSocket {
public:
    static constexpr size_t kMaxSendBytes = 0x40000000;    // handed to one send
    static constexpr size_t kCompactSentBytes = 0x100000;  // cut the sent front off beyond this, before an append
    static constexpr size_t kReadChunk = 0x10000;

    // A socket without a handle: "socket:not_connected".
    KovaSocket(r0main::KovaLogger& logger, uint32_t verbose);
    // An accepted connection from peer: "socket:tcpclient=a.b.c.d:port".
    KovaSocket(r0main::KovaLogger& logger, uint32_t verbose, os::Socket connected, const os::Ipv4Endpoint& peer);
    ~KovaSocket();
    KovaSocket(const KovaSocket&) = delete;
    KovaSocket& operator=(const KovaSocket&) = delete;

    void setVerbose(uint32_t verbose) { verbose_.store(verbose, std::memory_order_relaxed); }
    bool hasHandle() const;
    bool isConnected() const { return connected_.load(); }
    bool isServerSocket() const { return serverSocket_; }
    uint16_t listenPort() const { return listenPort_; }
    // Set while the owner holds the socket; read by the owner.
    const std::string& connectionInfo() const { return connectionInfo_; }

    // Owner: binds the first port of [port, endPort] that is free on address and listens. E_ok, or the mapped
    // error of the failure that ended the scan (E_socket_error when every port is taken).
    int32_t bindAndListen(uint16_t port, uint16_t endPort, const os::Ipv4Address& address);
    // Owner: takes the next pending connection of a listener into client. wouldBlock when none is pending.
    os::SocketResult accept(os::Socket& client, os::Ipv4Endpoint& peer);
    // Owner: takes over a connected stream socket by its number: "socket:socketfd=N". E_socket_error when the
    // number is no connected stream socket; it is then left as it was.
    int32_t adopt(uint64_t handleNumber);
    // Owner: closes the handle. E_socket_error when there is none.
    int32_t close();
    // Marks the connection gone without closing it: no more sends, the owner closes it soon.
    void markNotConnected() { connected_.store(false); }
    // Owner: while set, waits on the socket watch for room to send and for errors, not for bytes to read, so that
    // a peer whose requests are held back cannot wake the event thread for ever.
    void setReadPaused(bool paused) { readPaused_.store(paused, std::memory_order_relaxed); }
    bool readPaused() const { return readPaused_.load(std::memory_order_relaxed); }

    // Where an appended unit went: the offset in the socket's stream after its last byte, and whether bytes
    // appended before it were still unsent. Those were left because the socket took no more at the last send, and
    // whoever left them told the event thread, which sends them as soon as the socket takes more: a sender behind
    // them gains nothing by trying again, and on some platforms each such try costs far more than the message.
    struct Appended {
        uint64_t end = 0;
        bool behind = false;
    };
    // Any thread: appends bytes to send as one unit. A frame that finds nothing pending is moved in, not copied.
    Appended appendPendingSendData(std::string_view bytes);
    Appended appendPendingSendData(std::string&& bytes);
    // Any thread: sends the pieces, in order, as one unit. While nothing else waits to be sent, the socket takes
    // them straight from the caller's memory as far as it takes them now; only the rest is copied to wait for the
    // event thread. end receives the stream offset after the unit's last byte. Gives what sendPendingData gives; a
    // socket without connection takes nothing.
    int32_t sendOrAppend(std::initializer_list<std::string_view> pieces, uint64_t& end);
    uint64_t getPendingSendDataSize() const;
    // Any thread: the bytes of the stream sent so far, which only grows; everything before this offset is sent.
    uint64_t sentBytes() const;
    // Any thread: sends what the socket takes now. E_not_connected for a socket without connection; a failed
    // send marks the socket not connected and returns the mapped error.
    int32_t sendPendingData();
    // Sends, then reads what has arrived (at most maxBytes) into buffer. received tells how many bytes were read.
    // A peer that closed marks the socket not connected and gives E_ok; a reset or abort E_socket_error.
    int32_t sendReceive(KovaReceiveBuffer& buffer, size_t maxBytes, size_t& received);
    // Reads only, as sendReceive does.
    int32_t receive(KovaReceiveBuffer& buffer, size_t maxBytes, size_t& received);

    // Owner: waits at most timeout for the socket to take more bytes.
    void awaitWritable(std::chrono::milliseconds timeout) const;
    // The platform socket, for the wait of the socket set (owner only).
    const os::Socket& osSocket() const { return socket_; }

    // The Kova result code of a socket failure: E_timeout, E_connection_refused or E_socket_error.
    static int32_t mapError(const os::SocketResult& result);

private:
    int32_t sendLocked();
    // Drops the sent front of the buffer once it is large and at least half of it.
    void compactLocked();
    // Drops the whole buffer, all of it sent.
    void clearSentLocked();
    bool logs() const { return verbose_.load(std::memory_order_relaxed) >= 3; }

    r0main::KovaLogger& logger_;
    std::atomic<uint32_t> verbose_;
    os::SocketLibrary library_;

    // guards socket_'s handle in use and close, pending_, sent_ and dropped_
    mutable std::mutex mutex_;
    os::Socket socket_;
    std::string pending_;
    size_t sent_ = 0;       // bytes at the front of pending_ already sent
    uint64_t dropped_ = 0;  // bytes of the stream cut off the front of pending_ so far

    std::atomic<bool> connected_{false};
    std::atomic<bool> readPaused_{false};
    bool serverSocket_ = false;
    uint16_t listenPort_ = 0;
    std::string connectionInfo_ = "socket:not_connected";
};

}  // namespace kova::impl
