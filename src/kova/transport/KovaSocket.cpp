/*
 * Wraps one system socket, which serves as a listener, an accepted client or an adopted
 * connection, and adds a buffer for bytes the system has not yet taken. Senders append to the
 * buffer or send directly, and sendPendingData passes on the rest later. Positions count from the
 * start of the stream: dropped_ + sent_ is what has gone out, and dropped_ + pending_.size() is
 * the end of what has been accepted for sending. mutex_ guards the buffer, while connected_ is
 * atomic so that it can be checked without the lock.
 */
#include "kova/transport/KovaSocket.h"

#include <cinttypes>

#include "kova/codec/KovaError.h"
#include "kova/codec/KovaErrorCode.h"
#include "kova/codec/KovaLogger.h"
#include "kova/transport/KovaReceiveBuffer.h"

namespace kova::impl {

using namespace kova::r0main;

namespace {

std::string peerText(const os::Ipv4Endpoint& peer) {
    return peer.address.toString() + ":" + std::to_string(peer.port);
}

}  // namespace

// The socket library must be ready before a socket is opened, so a failed start-up throws here and
// no object comes into being.
KovaSocket::KovaSocket(KovaLogger& logger, uint32_t verbose) : logger_(logger), verbose_(verbose) {
    if (!library_.status().ok()) {
        throw KovaInternalError("WSAStartup failed with error");
    }
}

KovaSocket::KovaSocket(KovaLogger& logger, uint32_t verbose, os::Socket connected, const os::Ipv4Endpoint& peer)
    : KovaSocket(logger, verbose) {
    socket_ = std::move(connected);
    connected_.store(socket_.isOpen());
    connectionInfo_ = "socket:tcpclient=" + peerText(peer);
}

KovaSocket::~KovaSocket() {
    if (socket_.isOpen()) {
        close();
    }
}

bool KovaSocket::hasHandle() const {
    return socket_.isOpen();
}

// wouldBlock counts as success: no bytes moved, but the connection is intact and the caller can
// try again.
int32_t KovaSocket::mapError(const os::SocketResult& result) {
    switch (result.status) {
    case os::SocketStatus::ok:
    case os::SocketStatus::wouldBlock:
        return E_ok;
    case os::SocketStatus::timedOut:
        return E_timeout;
    case os::SocketStatus::refused:
        return E_connection_refused;
    default:
        return E_socket_error;
    }
}

// Tries each port up to and including endPort. If 7100 is taken and 7101 is free, listenPort_
// becomes 7101. Port 0 is refused because the number tried is the one recorded, not one picked by
// the system.
int32_t KovaSocket::bindAndListen(uint16_t port, uint16_t endPort, const os::Ipv4Address& address) {
    if (port == 0 || port > endPort) {
        throw KovaInternalError("KovaSocket::bindAndListen(): Invalid ports specified");
    }
    if (socket_.isOpen()) {
        throw KovaInternalError("KovaSocket::create(): Socket was already created.");
    }
    // The counter is wider than a port on purpose. With endPort 65535, a 16-bit counter would wrap
    // to 0 and the loop would not end.
    for (uint32_t candidate = port; candidate <= endPort; ++candidate) {
        os::Socket listener;
        // A fresh socket for each port: one that failed in listen cannot be bound again.
        const os::SocketResult result = listener.listenTcp({address, static_cast<uint16_t>(candidate)}, 10);
        if (result.ok()) {
            std::lock_guard<std::mutex> lock(mutex_);
            socket_ = std::move(listener);
            listenPort_ = static_cast<uint16_t>(candidate);
            serverSocket_ = true;
            return E_ok;
        }
        // Only a conflict over this particular address and port is worth another try; other errors
        // end the search at once.
        if (result.status != os::SocketStatus::addressInUse && result.status != os::SocketStatus::addressNotAvailable) {
            return mapError(result);
        }
    }
    return E_socket_error;
}

// Throws until bindAndListen has succeeded, and again after close, which clears serverSocket_.
os::SocketResult KovaSocket::accept(os::Socket& client, os::Ipv4Endpoint& peer) {
    if (!serverSocket_) {
        throw KovaInternalError(
            "KovaSocket::accept(): Socket must be a server socket (call bindAndListen() before accepting "
            "connections).");
    }
    return socket_.accept(client, &peer);
}

// The handle is adopted into a local object first, so a refused one leaves the current socket and
// its state untouched.
int32_t KovaSocket::adopt(uint64_t handleNumber) {
    os::Socket adopted;
    if (!adopted.adoptConnected(handleNumber).ok()) {
        return E_socket_error;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    socket_ = std::move(adopted);
    connected_.store(true);
    connectionInfo_ = "socket:socketfd=" + std::to_string(handleNumber);
    return E_ok;
}

// Waits for a send or receive that holds the lock. Closing a socket that is not open changes
// nothing and returns E_socket_error.
int32_t KovaSocket::close() {
    if (logs()) {
        logger_.info("KovaSocket::close()\n");
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!socket_.isOpen()) {
        return E_socket_error;
    }
    const os::SocketResult result = socket_.close();
    connected_.store(false);
    serverSocket_ = false;
    connectionInfo_ = "socket:not_connected";
    return result.ok() ? E_ok : mapError(result);
}

void KovaSocket::compactLocked() {
    // Only before an append: a frame being sent is never moved, and a stream of frames never grows the buffer
    // by more than what is unsent.
    if (sent_ > kCompactSentBytes && sent_ >= pending_.size() / 2) {
        pending_.erase(0, sent_);
        dropped_ += sent_;
        sent_ = 0;
    }
}

// Callers must hold the lock and have sent the whole buffer, because all of pending_ is counted as
// gone out.
void KovaSocket::clearSentLocked() {
    dropped_ += pending_.size();
    pending_.clear();
    sent_ = 0;
}

// Returns the stream position after the new bytes, and whether older ones were still unsent. With
// dropped_ 100, 50 bytes buffered and 20 of them sent, adding 30 gives 180 and true; those bytes
// are out once sentBytes() reaches 180.
KovaSocket::Appended KovaSocket::appendPendingSendData(std::string_view bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool behind = pending_.size() > sent_;
    compactLocked();
    pending_ += bytes;
    return {dropped_ + pending_.size(), behind};
}

KovaSocket::Appended KovaSocket::appendPendingSendData(std::string&& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool behind = pending_.size() > sent_;
    // An empty buffer goes with sent_ 0, so the caller's string can be taken over without a copy
    // or a reset.
    if (pending_.empty()) {
        pending_ = std::move(bytes);
    } else {
        compactLocked();
        pending_ += bytes;
    }
    return {dropped_ + pending_.size(), behind};
}

// Sends straight from the caller's memory while the socket accepts data and copies only the
// remainder into the buffer. E_ok therefore means sent or queued, and end tells which position to
// wait for.
int32_t KovaSocket::sendOrAppend(std::initializer_list<std::string_view> pieces, uint64_t& end) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Gives end a defined value for the error returns below.
    end = dropped_ + pending_.size();
    if (!connected_.load()) {
        return E_not_connected;
    }
    auto piece = pieces.begin();
    size_t offset = 0;  // of the first byte of *piece not yet sent
    // Direct sending is allowed only with nothing older waiting, or the new bytes would overtake
    // the buffered ones.
    if (pending_.size() == sent_ && socket_.isOpen()) {
        clearSentLocked();
        while (piece != pieces.end()) {
            const size_t left = piece->size() - offset;
            if (left == 0) {
                ++piece;
                offset = 0;
                continue;
            }
            const size_t asked = left < kMaxSendBytes ? left : kMaxSendBytes;
            const os::SocketResult result = socket_.send(piece->data() + offset, asked);
            if (logs()) {
                logger_.info("KovaSocket::sendOrAppend(): send() numBytes=%d, getLastError()=%d, availableBytes=%llu\n",
                             result.ok() ? static_cast<int>(result.bytes) : -1, result.systemError,
                             static_cast<unsigned long long>(left));
            }
            if (result.status == os::SocketStatus::wouldBlock) {
                break;
            }
            if (!result.ok()) {
                connected_.store(false);
                return mapError(result);
            }
            offset += result.bytes;
            // These bytes bypass pending_, so they are counted as dropped at once to keep the
            // stream positions right.
            dropped_ += result.bytes;
            if (result.bytes < asked) {
                break;  // the socket is full
            }
        }
    }
    compactLocked();
    // The offset applies to the first unfinished piece alone. For pieces of 4 and 100 bytes with
    // 30 sent, the loop starts at the second with offset 26 and appends 74 bytes.
    for (; piece != pieces.end(); ++piece, offset = 0) {
        pending_.append(piece->substr(offset));
    }
    end = dropped_ + pending_.size();
    return E_ok;
}

uint64_t KovaSocket::getPendingSendDataSize() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.size() - sent_;
}

uint64_t KovaSocket::sentBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_ + sent_;
}

int32_t KovaSocket::sendPendingData() {
    if (!connected_.load()) {
        if (logs()) {
            logger_.info("KovaSocket::sendPendingData(): E_not_connected\n");
        }
        return E_not_connected;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return sendLocked();
}

// The caller holds mutex_. Makes at most one send call, so E_ok does not mean that the buffer is
// empty; whatever was not taken stays for the next call.
int32_t KovaSocket::sendLocked() {
    const size_t available = pending_.size() - sent_;
    if (available == 0) {
        return E_ok;
    }
    const os::SocketResult result =
        socket_.send(pending_.data() + sent_, available < kMaxSendBytes ? available : kMaxSendBytes);
    if (logs()) {
        logger_.info("KovaSocket::sendPendingData(): send() numBytes=%d, getLastError()=%d, availableBytes=%llu\n",
                     result.ok() ? static_cast<int>(result.bytes) : -1, result.systemError,
                     static_cast<unsigned long long>(available));
    }
    if (result.ok()) {
        sent_ += result.bytes;
        if (sent_ == pending_.size()) {
            clearSentLocked();
        }
        return E_ok;
    }
    if (result.status == os::SocketStatus::wouldBlock) {
        return E_ok;
    }
    connected_.store(false);
    return mapError(result);
}

// Sending goes first, and if it fails nothing is read.
int32_t KovaSocket::sendReceive(KovaReceiveBuffer& buffer, size_t maxBytes, size_t& received) {
    received = 0;
    if (const int32_t sent = sendPendingData(); sent != E_ok) {
        return sent;
    }
    return receive(buffer, maxBytes, received);
}

// Reads in chunks until maxBytes is reached or the socket runs dry. The lock is taken anew for
// each chunk, which lets senders in between; the receive buffer is also used outside it, so it
// must belong to the calling thread.
int32_t KovaSocket::receive(KovaReceiveBuffer& buffer, size_t maxBytes, size_t& received) {
    received = 0;
    while (received < maxBytes) {
        const size_t chunk = maxBytes - received < kReadChunk ? maxBytes - received : kReadChunk;
        os::SocketResult result;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!socket_.isOpen()) {
                return E_not_connected;
            }
            result = socket_.receive(buffer.prepare(chunk), chunk);
        }
        if (logs()) {
            logger_.info("KovaSocket::sendReceive(): recv() numBytes=%d, getLastError()=%d\n",
                         result.ok() ? static_cast<int>(result.bytes) : 0, result.systemError);
        }
        switch (result.status) {
        case os::SocketStatus::ok:
            buffer.commit(result.bytes);
            received += result.bytes;
            // A short read means nothing more is waiting at the moment, which saves a further
            // call.
            if (result.bytes < chunk) {
                return E_ok;
            }
            break;
        case os::SocketStatus::wouldBlock:
            return E_ok;
        // An orderly end is not an error: bytes read earlier in this call remain usable, and the
        // caller learns of the end from the connected state.
        case os::SocketStatus::closed:
            if (logs()) {
                logger_.info(
                    "KovaSocket::sendReceive(): Read 0 bytes: Peer closed connection. Closing our side as well.\n");
            }
            connected_.store(false);
            return E_ok;
        case os::SocketStatus::aborted:
            if (logs()) {
                logger_.info("KovaSocket::sendReceive(): Connection aborted. Closing socket.\n");
            }
            connected_.store(false);
            return E_socket_error;
        case os::SocketStatus::reset:
            if (logs()) {
                logger_.info(
                    "KovaSocket::sendReceive(): Peer closed connection on error WSAECONNRESET. Closing our side as "
                    "well.\n");
            }
            connected_.store(false);
            return E_socket_error;
        default:
            return mapError(result);
        }
    }
    return E_ok;
}

// Takes no lock, since waiting under mutex_ would hold up other threads that send, receive or
// close.
void KovaSocket::awaitWritable(std::chrono::milliseconds timeout) const {
    socket_.awaitWritable(timeout);
}

}  // namespace kova::impl
