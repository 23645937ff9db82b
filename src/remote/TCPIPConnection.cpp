#include "remote/TCPIPConnection.h"

#include <algorithm>
#include <atomic>

#include "remote/CommLog.h"
#include "remote/Wire.h"

namespace nubix {

namespace {

constexpr uint32_t kHighestPort = 65535;

// Channel ids count accepted connections of the whole process, refused ones included.
std::atomic<uint32_t> gConnectionCounter{0};

}  // namespace

std::unique_ptr<TCPIPConnection> TCPIPConnection::createListener(const std::string& host, uint32_t startPort,
                                                                 uint32_t endPort) {
    const auto address = os::resolveIpv4(host);
    if (!address) {
        if (commlog::level() >= 1) {
            commlog::error("Could not resolve address of host: %s", host.c_str());
        }
        return nullptr;
    }
    const uint32_t last = std::min(endPort, kHighestPort);
    const auto taken = [](const os::SocketResult& result) {
        return result.status == os::SocketStatus::addressInUse ||
               result.status == os::SocketStatus::addressNotAvailable;
    };
    for (uint32_t port = std::max(startPort, uint32_t{1}); port <= last && startPort >= 1; ++port) {
        // A fresh socket per port: one whose listen failed cannot be bound again.
        os::Socket socket;
        if (const os::SocketResult result = socket.openTcp(); !result.ok()) {
            commlog::errorWithCode(result.systemError, "Allocating socket failed!");
            return nullptr;
        }
        if (const os::SocketResult result = socket.setNoDelay(true); !result.ok()) {
            commlog::errorWithCode(result.systemError, "Could not setsockopt(NO_DELAY)");
        }
        if (const os::SocketResult result = socket.bind({*address, static_cast<uint16_t>(port)}); !result.ok()) {
            if (taken(result)) {
                continue;
            }
            commlog::errorWithCode(result.systemError, "Binding socket failed");
            return nullptr;
        }
        if (const os::SocketResult result = socket.listen(); !result.ok()) {
            // Another process that bound the port before us shows only here.
            if (taken(result)) {
                continue;
            }
            commlog::errorWithCode(result.systemError, "listen on socket failed");
            return nullptr;
        }
        return std::make_unique<TCPIPConnection>(std::move(socket), port);
    }
    commlog::error("Failed to connect to any port in range");
    return nullptr;
}

TCPIPConnection::TCPIPConnection(os::Socket socket, uint32_t port, uint32_t id)
    : socket_(std::move(socket)), port_(port), id_(id) {}

TCPIPConnection::~TCPIPConnection() {
    leaveBudget();
}

std::unique_ptr<TCPIPConnection> TCPIPConnection::accept(os::SocketStatus& status) {
    os::Socket client;
    const os::SocketResult result = socket_.accept(client);
    status = result.status;
    if (!result.ok()) {
        if (result.status != os::SocketStatus::wouldBlock) {
            commlog::errorWithCode(result.systemError, "accept on socket failed");
        }
        return nullptr;
    }
    const uint32_t id = gConnectionCounter.fetch_add(1) + 1;
    return std::make_unique<TCPIPConnection>(std::move(client), port_, id);
}

void TCPIPConnection::growFor(size_t frameBytes) {
    if (begin_ != 0) {
        std::copy(in_.begin() + static_cast<std::ptrdiff_t>(begin_), in_.begin() + static_cast<std::ptrdiff_t>(end_),
                  in_.begin());
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ < in_.size()) {
        return;
    }
    // Room for the whole frame at once, its room in the budget granted: the bytes are left unset, so that the memory
    // is taken only as they arrive, and a large frame is never copied as its buffer grows.
    in_.resize(std::max({kInitialBuffer, frameBytes, end_ + 1}));
}

bool TCPIPConnection::holdsFrame() const {
    return end_ - begin_ >= 4 && end_ - begin_ - 4 >= loadU32(in_.data() + begin_);
}

bool TCPIPConnection::roomFor(size_t frameBytes) {
    if (budget_ == nullptr || frameBytes <= kInitialBuffer + receiveHeld_) {
        return true;
    }
    const uint64_t more = frameBytes - kInitialBuffer - receiveHeld_;
    if (!budget_->reserve(*this, more)) {
        waitsForBudget_ = true;
        return false;
    }
    receiveHeld_ += more;
    return true;
}

void TCPIPConnection::shrinkBuffer() {
    if (in_.size() > kInitialBuffer) {
        WireBytes().swap(in_);
    }
    if (receiveHeld_ != 0 && budget_ != nullptr) {
        budget_->release(receiveHeld_);
    }
    receiveHeld_ = 0;
}

void TCPIPConnection::granted() {
    waitsForBudget_ = false;
    restartFrameClock();  // a frame's silence counts only from here: the server did not read it meanwhile
}

TCPIPConnection::ReadStatus TCPIPConnection::readAvailable(
    const std::function<Delivery(std::span<const uint8_t>)>& deliver) {
    // Delivers the whole frames held; false when delivering is to end for this call: deliver stopped or made a
    // frame wait, or a frame is too large (status says which).
    ReadStatus status = ReadStatus::open;
    const auto deliverHeld = [&] {
        bool more = true;
        while (more && end_ - begin_ >= 4) {
            const uint64_t length = loadU32(in_.data() + begin_);
            if (length > kWireBound + kFrameSlack) {
                status = ReadStatus::tooLarge;
                return false;
            }
            if (end_ - begin_ < 4 + length) {
                break;
            }
            const std::span<const uint8_t> payload(in_.data() + begin_ + 4, static_cast<size_t>(length));
            const Delivery next = deliver(payload);
            if (next == Delivery::again) {
                return false;
            }
            begin_ += 4 + static_cast<size_t>(length);
            frameSince_ = std::chrono::steady_clock::now();  // the next frame, whose first bytes may be here already
            more = next == Delivery::next;
        }
        if (begin_ == end_) {
            begin_ = end_ = 0;
            shrinkBuffer();
        }
        return more;
    };
    if (waitsForBudget_ || !deliverHeld()) {
        return status;
    }
    // A few reads per call, so that one busy client cannot starve the others; the wait reports the rest again.
    constexpr int kReadsPerCall = 8;
    for (int round = 0; round < kReadsPerCall; ++round) {
        size_t frameBytes = 4;
        if (end_ - begin_ >= 4) {
            frameBytes = 4 + size_t{loadU32(in_.data() + begin_)};
            if (!roomFor(frameBytes)) {
                return ReadStatus::open;  // the client's sender waits in TCP until the budget has room
            }
        }
        if (in_.empty() || end_ == in_.size()) {
            growFor(frameBytes);
        }
        const size_t space = in_.size() - end_;
        const os::SocketResult result = socket_.receive(in_.data() + end_, space);
        if (result.status == os::SocketStatus::wouldBlock) {
            return ReadStatus::open;
        }
        if (result.status == os::SocketStatus::closed) {
            if (commlog::level() >= 2) {
                commlog::progress("recv returned 0 size, client closed gracefully");
            }
            return ReadStatus::closed;
        }
        if (!result.ok()) {
            if (commlog::level() >= 1) {
                commlog::errorWithCode(result.systemError, "recv on connection failed, %d", result.systemError);
            }
            return ReadStatus::failed;
        }
        lastByte_ = std::chrono::steady_clock::now();
        if (begin_ == end_) {
            frameSince_ = lastByte_;
        }
        end_ += result.bytes;
        if (!deliverHeld()) {
            return status;
        }
        if (result.bytes < space) {
            return ReadStatus::open;  // drained: the socket held less than there was room for
        }
    }
    return ReadStatus::open;
}

void TCPIPConnection::restartFrameClock() {
    lastByte_ = std::chrono::steady_clock::now();
    frameSince_ = lastByte_;
}

bool TCPIPConnection::reserveReply(uint64_t bytes) {
    if (bytes <= kSmallReply) {
        return true;
    }
    std::lock_guard lock(sendMutex_);
    if (budget_ == nullptr) {
        return true;
    }
    // A call whose frame holds room of its own never waits for more: the frames of a few such calls could fill the
    // budget, and then none of them, nor any channel behind them, would ever be served. Its reply is held at once, as
    // a callback is, within the hard bound; the frame's room comes back as soon as the call has been served.
    if (receiveHeld_ != 0) {
        return true;
    }
    if (!budget_->reserve(*this, bytes)) {
        waitsForBudget_ = true;
        return false;
    }
    replyCredit_ += bytes;
    return true;
}

void TCPIPConnection::releaseReplyCredit() {
    std::lock_guard lock(sendMutex_);
    if (budget_ != nullptr) {
        budget_->release(replyCredit_);
    }
    replyCredit_ = 0;
}

bool TCPIPConnection::holdQueued(uint64_t bytes) {
    if (budget_ == nullptr) {
        return true;
    }
    const uint64_t fromCredit = std::min(bytes, replyCredit_);
    if (!budget_->charge(bytes - fromCredit)) {
        return false;
    }
    replyCredit_ -= fromCredit;
    return true;
}

void TCPIPConnection::dropQueue() {
    queue_.clear();
    const uint64_t queued = queuedBytes_.exchange(0, std::memory_order_acq_rel);
    if (budget_ != nullptr) {
        budget_->release(queued);
    }
}

void TCPIPConnection::leaveBudget() {
    std::lock_guard lock(sendMutex_);
    if (budget_ == nullptr) {
        return;
    }
    // The receive side belongs to the receiving thread, which is the caller or has ended.
    budget_->release(queuedBytes_.load(std::memory_order_acquire) + replyCredit_ + receiveHeld_);
    replyCredit_ = 0;
    receiveHeld_ = 0;
    budget_->forget(*this);
    budget_ = nullptr;
}

TCPIPConnection::SendStatus TCPIPConnection::send(FramedBytes frame) {
    std::lock_guard lock(sendMutex_);
    const uint64_t size = frame.bytes.size() - frame.begin;
    const uint64_t queued = queuedBytes_.load(std::memory_order_relaxed);
    if (queued != 0) {
        // Behind frames that wait: the thread that waits on the sockets sends it in its turn.
        if (queued + size > kQueueLimit) {
            return SendStatus::full;
        }
        if (!holdQueued(size)) {
            return SendStatus::overBudget;
        }
        queue_.push_back(std::move(frame));
        queuedBytes_.store(queued + size, std::memory_order_release);
        return SendStatus::queued;
    }
    if (size > kQueueLimit) {
        return SendStatus::full;
    }
    // Nothing waits: the socket takes what it can now, and only the rest is held.
    while (frame.begin < frame.bytes.size()) {
        const std::span<const uint8_t> rest = frame.view();
        const os::SocketResult result = socket_.send(rest.data(), rest.size());
        if (result.status == os::SocketStatus::wouldBlock || (result.ok() && result.bytes == 0)) {
            break;
        }
        if (!result.ok()) {
            if (commlog::level() >= 1) {
                commlog::errorWithCode(result.systemError, "error during send, %d", result.systemError);
            }
            return SendStatus::failed;
        }
        frame.begin += result.bytes;
        sent_ += result.bytes;
    }
    const uint64_t rest = frame.bytes.size() - frame.begin;
    sendProgress_ = std::chrono::steady_clock::now();
    if (rest == 0) {
        return SendStatus::sent;
    }
    if (!holdQueued(rest)) {
        return SendStatus::overBudget;
    }
    queue_.push_back(std::move(frame));
    queuedBytes_.store(rest, std::memory_order_release);
    return SendStatus::queued;
}

bool TCPIPConnection::flush() {
    std::lock_guard lock(sendMutex_);
    return sendLocked() != SendStatus::failed;
}

std::chrono::steady_clock::time_point TCPIPConnection::sendProgress() const {
    std::lock_guard lock(sendMutex_);
    return sendProgress_;
}

uint64_t TCPIPConnection::bytesSent() const {
    std::lock_guard lock(sendMutex_);
    return sent_;
}

TCPIPConnection::SendStatus TCPIPConnection::sendLocked() {
    while (!queue_.empty()) {
        FramedBytes& front = queue_.front();
        const std::span<const uint8_t> rest = front.view();
        const os::SocketResult result = socket_.send(rest.data(), rest.size());
        if (result.status == os::SocketStatus::wouldBlock) {
            return SendStatus::queued;
        }
        if (!result.ok()) {
            if (commlog::level() >= 1) {
                commlog::errorWithCode(result.systemError, "error during send, %d", result.systemError);
            }
            dropQueue();
            return SendStatus::failed;
        }
        if (result.bytes == 0) {
            return SendStatus::queued;
        }
        sendProgress_ = std::chrono::steady_clock::now();
        sent_ += result.bytes;
        queuedBytes_.fetch_sub(result.bytes, std::memory_order_acq_rel);
        if (budget_ != nullptr) {
            budget_->release(result.bytes);
        }
        front.begin += result.bytes;
        if (front.begin == front.bytes.size()) {
            queue_.pop_front();
        }
    }
    return SendStatus::sent;
}

void TCPIPConnection::shutdown() {
    {
        std::lock_guard lock(shutdownMutex_);
        if (!shutDown_ && socket_.isOpen()) {
            shutDown_ = true;
            socket_.shutdown(os::ShutdownMode::both);
        }
    }
    std::lock_guard lock(sendMutex_);
    dropQueue();
}

}  // namespace nubix
