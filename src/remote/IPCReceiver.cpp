#include "remote/IPCReceiver.h"

#include <algorithm>
#include <exception>

#include "os/SocketWait.h"
#include "os/ThreadName.h"
#include "remote/CommLog.h"
#include "remote/TCPIPConnection.h"
#include "remote/Wire.h"

namespace nubix {

namespace {

// The pause after a failed wait or accept, so that a persistent failure cannot spin the thread.
constexpr std::chrono::milliseconds kFailurePause{10};

}  // namespace

ChannelInfo::ChannelInfo(std::unique_ptr<TCPIPConnection> connection, IPCReceiver& receiver)
    : connection_(std::move(connection)), receiver_(receiver) {}

ChannelInfo::~ChannelInfo() = default;

uint32_t ChannelInfo::id() const {
    return connection_->id();
}

bool ChannelInfo::send(WireWriter& message) {
    if (isDisconnected()) {
        return false;
    }
    if (commlog::level() >= 2) {
        commlog::progress("Sending data size %llu on channel %u", static_cast<unsigned long long>(message.size()),
                          id());
    }
    switch (connection_->send(message.takeFramed())) {
    case TCPIPConnection::SendStatus::sent:
        return true;
    case TCPIPConnection::SendStatus::queued:
        // The receiver thread sends the rest as the socket takes it, and must wait for that from now on.
        receiver_.wake();
        return true;
    case TCPIPConnection::SendStatus::full:
        if (commlog::level() >= 1) {
            commlog::error("send queue full, more than %llu bytes would wait, channel id: %u",
                           static_cast<unsigned long long>(TCPIPConnection::kQueueLimit), id());
        }
        break;
    case TCPIPConnection::SendStatus::overBudget:
        if (commlog::level() >= 1) {
            commlog::error("send budget spent, more than %llu bytes would wait for all channels, channel id: %u",
                           static_cast<unsigned long long>(receiver_.budget().hardLimit()), id());
        }
        break;
    case TCPIPConnection::SendStatus::failed:
        break;
    }
    close();
    return false;
}

bool ChannelInfo::reserveReply(uint64_t bytes) {
    if (bytes <= TCPIPConnection::kSmallReply) {
        return true;
    }
    if (!receiver_.takeLargeReplyTurn()) {
        waitsForLargeReplyTurn_ = true;
        return false;
    }
    if (!connection_->reserveReply(bytes)) {
        receiver_.returnLargeReplyTurn();
        return false;
    }
    return true;
}

bool ChannelInfo::markDisconnected() {
    const bool first = setDisconnected();
    connection_->shutdown();
    return first;
}

bool ChannelInfo::setDisconnected() {
    if (disconnected_.exchange(true, std::memory_order_acq_rel)) {
        return false;
    }
    if (commlog::level() >= 2) {
        commlog::progress("Disconnecting channel id = %u", id());
    }
    return true;
}

void ChannelInfo::disconnect() {
    // What waits to be sent still leaves: the receiver thread drops the channel once it has, or has stalled.
    if (setDisconnected()) {
        receiver_.wake();
    }
}

void ChannelInfo::close() {
    markDisconnected();
    receiver_.wake();
}

IPCReceiver::IPCReceiver(std::chrono::milliseconds sendStallLimit, uint64_t bufferLimit,
                         std::chrono::milliseconds frameStallLimit)
    : sendStallLimit_(sendStallLimit),
      frameStallLimit_(frameStallLimit),
      budget_(bufferLimit, TCPIPConnection::kQueueLimit),
      wait_(std::make_unique<os::SocketWait>()) {}

IPCReceiver::~IPCReceiver() {
    stop();
}

bool IPCReceiver::initialize(std::unique_ptr<TCPIPConnection> listener) {
    if (!listener) {
        commlog::error("init() failed");
        return false;
    }
    listener_ = std::move(listener);
    return true;
}

bool IPCReceiver::start() {
    if (thread_.joinable()) {
        return true;
    }
    stopping_ = false;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::exception&) {
        commlog::error("m_ipcReceiver->start() failed");
        return false;
    }
    return true;
}

bool IPCReceiver::stop() {
    stopping_ = true;
    {
        // Shut every client down first, so that a send blocked on another thread ends at once.
        std::lock_guard lock(channelsMutex_);
        for (const auto& channel : channels_) {
            channel->connection().shutdown();
        }
    }
    wait_->wake();
    if (thread_.joinable()) {
        thread_.join();
    }
    dropAll();
    listener_.reset();
    return true;
}

void IPCReceiver::wake() {
    wait_->wake();
}

void IPCReceiver::setAccepting(bool on) {
    accepting_ = on;
    wait_->wake();
}

uint32_t IPCReceiver::listenerPort() const {
    return listener_ ? listener_->port() : 0;
}

bool IPCReceiver::send(WireWriter& message, IChannel* channel) {
    if (channel != nullptr) {
        return channel->send(message);
    }
    std::vector<std::shared_ptr<ChannelInfo>> snapshot;
    {
        std::lock_guard lock(channelsMutex_);
        snapshot = channels_;
    }
    for (const auto& each : snapshot) {
        if (each->handler() != nullptr) {
            WireWriter copy = message;  // each channel takes the bytes it sends
            each->send(copy);
        }
    }
    return true;
}

void IPCReceiver::run() {
    os::setThreadName(nullptr, "CV VEPU Server");
    try {
        while (!stopping_) {
            pass();
        }
    } catch (...) {
        commlog::print("tcp crash\n");
    }
    // Whatever ended the loop, every client is told and let go.
    dropAll();
}

void IPCReceiver::drop(const std::shared_ptr<ChannelInfo>& channel) {
    {
        std::lock_guard lock(channelsMutex_);
        auto it = std::find(channels_.begin(), channels_.end(), channel);
        if (it == channels_.end()) {
            return;
        }
        channels_.erase(it);
    }
    channel->markDisconnected();
    channel->connection().leaveBudget();
    if (updateCB_ != nullptr) {
        updateCB_->disconnected(channel);
    }
}

void IPCReceiver::dropAll() {
    std::vector<std::shared_ptr<ChannelInfo>> all;
    {
        std::lock_guard lock(channelsMutex_);
        all.swap(channels_);
    }
    for (const auto& channel : all) {
        channel->markDisconnected();
        channel->connection().leaveBudget();
        if (updateCB_ != nullptr) {
            updateCB_->disconnected(channel);
        }
    }
}

void IPCReceiver::acceptOne() {
    os::SocketStatus status = os::SocketStatus::ok;
    std::unique_ptr<TCPIPConnection> connection = listener_->accept(status);
    if (!connection) {
        if (status != os::SocketStatus::wouldBlock) {
            std::this_thread::sleep_for(kFailurePause);
        }
        return;
    }
    size_t count = 0;
    {
        std::lock_guard lock(channelsMutex_);
        count = channels_.size();
    }
    const uint32_t id = connection->id();
    WireWriter greeting;
    if (count + 1 >= kChannelLimit) {
        if (commlog::level() >= 2) {
            commlog::progress("Refusing new client connection attempt due to connection limit, Channel ID = %u", id);
        }
        greeting.u32(kGreetingRefused);
        greeting.u32(id);
        // A fresh socket takes the few bytes at once; the connection closes as it goes.
        connection->send(greeting.takeFramed());
        return;
    }
    connection->setBudget(&budget_);
    auto channel = std::make_shared<ChannelInfo>(std::move(connection), *this);
    greeting.u32(kGreetingAccepted);
    greeting.u32(id);
    if (!channel->send(greeting)) {
        channel->connection().leaveBudget();
        return;
    }
    {
        std::lock_guard lock(channelsMutex_);
        channels_.push_back(channel);
    }
    if (commlog::level() >= 2) {
        commlog::progress("New client connected, Channel ID = %u", id);
    }
    if (updateCB_ != nullptr) {
        updateCB_->connected(channel);
    }
}

void IPCReceiver::pass() {
    // Room given back since the last pass goes to those that wait for it, in their turn.
    budget_.grantWaiting();
    std::vector<std::shared_ptr<ChannelInfo>> snapshot;
    {
        std::lock_guard lock(channelsMutex_);
        snapshot = channels_;
    }
    // Channels disconnected elsewhere are announced and let go here, once what waits for them has left.
    std::erase_if(snapshot, [this](const std::shared_ptr<ChannelInfo>& channel) {
        if (channel->isDisconnected() && !channel->connection().hasQueued()) {
            drop(channel);
            return true;
        }
        return false;
    });

    wait_->clear();
    constexpr size_t kNone = ~size_t{0};
    const size_t listenerIndex =
        accepting_ && listener_ ? wait_->add(listener_->socket(), os::SocketEvents::readable) : kNone;
    std::vector<size_t> indices;
    indices.reserve(snapshot.size());
    auto timeout = os::SocketWait::noTimeLimit;
    const auto now = std::chrono::steady_clock::now();
    const auto othersWait = budget_.waitingSince();
    const auto until = [&](std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        timeout = std::min(timeout, std::max(left, std::chrono::milliseconds{0}));
    };
    for (const auto& channel : snapshot) {
        TCPIPConnection& connection = channel->connection();
        // A channel is not read while its replies wait to leave, or while it waits for room in the budget: its next
        // calls wait in its socket meanwhile, and TCP holds its sender.
        const bool sending = connection.hasQueued();
        const bool reading = !sending && !channel->isDisconnected() && !connection.waitsForBudget();
        auto interest = os::SocketEvents::none;
        if (reading) {
            interest = interest | os::SocketEvents::readable;
            if (connection.holdsFrame()) {
                timeout = std::chrono::milliseconds{0};  // frames held back while it was not read
            } else if (connection.insideFrame()) {
                until(frameDeadline(connection, othersWait));
            }
        }
        if (sending) {
            interest = interest | os::SocketEvents::writable;
            until(connection.sendProgress() + sendStallLimit_);
        }
        if (channel->peerEnded()) {
            interest = interest | os::SocketEvents::peerEnded;
        }
        indices.push_back(wait_->add(connection.socket(), interest));
    }

    commlog::progress("Before select on all sockets");
    const os::SocketWaitResult result = wait_->wait(timeout);
    if (stopping_) {
        commlog::progress("After select, shutdown detected exiting loop");
        return;
    }
    if (!result.ok() && result.status != os::SocketStatus::timedOut) {
        commlog::progress("select failed!");
        std::this_thread::sleep_for(kFailurePause);
        return;
    }
    if (result.ok()) {
        commlog::progress("After select, received signal on socket(s)");
    }
    if (listenerIndex != kNone && wait_->events(listenerIndex) != os::SocketEvents::none) {
        commlog::progress("Received signal on listener socket");
        acceptOne();
    }
    // Small calls first: a call that makes a large reply waits for the second round, which makes one, beginning
    // with another channel each pass so that none is always first. A small call that arrives meanwhile thus waits
    // behind one large reply's work at most.
    largeReplyServed_ = true;
    for (size_t i = 0; i < snapshot.size(); ++i) {
        serve(snapshot[i], wait_->events(indices[i]));
    }
    largeReplyServed_ = false;
    firstServed_ = snapshot.empty() ? 0 : (firstServed_ + 1) % snapshot.size();
    for (size_t n = 0; n < snapshot.size(); ++n) {
        const std::shared_ptr<ChannelInfo>& channel = snapshot[(firstServed_ + n) % snapshot.size()];
        if (channel->connection().holdsFrame()) {
            serve(channel, os::SocketEvents::none);
        }
    }
    dropStalled(snapshot);
}

std::chrono::steady_clock::time_point IPCReceiver::frameDeadline(
    const TCPIPConnection& connection, std::optional<std::chrono::steady_clock::time_point> othersWait) const {
    const auto silent = connection.lastByte() + frameStallLimit_;
    if (!othersWait || !connection.holdsFrameRoom()) {
        return silent;
    }
    return std::min(silent, std::max(connection.frameSince(), *othersWait) + frameStallLimit_);
}

void IPCReceiver::dropStalled(const std::vector<std::shared_ptr<ChannelInfo>>& channels) {
    const auto othersWait = budget_.waitingSince();
    for (const auto& channel : channels) {
        TCPIPConnection& connection = channel->connection();
        if (connection.hasQueued() && std::chrono::steady_clock::now() - connection.sendProgress() >= sendStallLimit_) {
            // Only a peer that takes nothing now has stalled: one that read from its buffers while this thread was
            // busy elsewhere makes room, and takes bytes at once.
            const uint64_t sent = connection.bytesSent();
            if (!connection.flush()) {
                drop(channel);
                continue;
            }
            if (connection.bytesSent() != sent || !connection.hasQueued()) {
                continue;
            }
            if (commlog::level() >= 1) {
                commlog::error("send stalled, peer took nothing for %lld ms, channel id: %u",
                               static_cast<long long>(sendStallLimit_.count()), channel->id());
            }
            drop(channel);
        } else if (!connection.hasQueued() && !channel->isDisconnected() && !connection.waitsForBudget() &&
                   connection.insideFrame() &&
                   std::chrono::steady_clock::now() >= frameDeadline(connection, othersWait)) {
            if (commlog::level() >= 1) {
                commlog::error(
                    "Half a frame for %lld s, channel id: %u",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(frameStallLimit_).count()),
                    channel->id());
            }
            drop(channel);
        }
    }
}

void IPCReceiver::serve(const std::shared_ptr<ChannelInfo>& channel, os::SocketEvents events) {
    TCPIPConnection& connection = channel->connection();
    // Until the client has ended its sending, closed says that it has; from then on, that the connection is gone.
    const bool hungUp =
        has(events, os::SocketEvents::error) || (channel->peerEnded() && has(events, os::SocketEvents::closed));
    if (has(events, os::SocketEvents::closed)) {
        channel->setPeerEnded();
    }
    if (has(events, os::SocketEvents::error) && commlog::level() >= 1) {
        commlog::error("Exception Received on socket, channel id: %u", channel->id());
    }
    if (connection.hasQueued() && has(events, os::SocketEvents::writable | os::SocketEvents::error)) {
        if (!connection.flush()) {
            drop(channel);
            return;
        }
        if (!connection.hasQueued()) {
            connection.restartFrameClock();  // the client was not read while its replies waited
        }
    }
    if (hungUp) {
        if (commlog::level() >= 2) {
            commlog::progress("Client Disconnected, channel id = %u", channel->id());
        }
        drop(channel);
        return;
    }
    if (channel->isDisconnected()) {
        if (!connection.hasQueued()) {
            drop(channel);
        }
        return;
    }
    // A channel whose replies still wait is not read: its next calls, and the end of its sending, wait in its socket,
    // and a client that has ended its sending still gets every reply. Nor is one that waits for room in the budget.
    if (connection.hasQueued() || connection.waitsForBudget() ||
        (events == os::SocketEvents::none && !connection.holdsFrame())) {
        return;
    }
    // A call that waits for the large reply's turn is dispatched again only once the turn is free: each dispatch
    // decodes its whole frame anew, and the small calls of other channels would wait behind that work again for
    // every channel that waits, twice a pass.
    if (channel->waitsForLargeReplyTurn() && largeReplyTurnTaken()) {
        return;
    }
    const auto status = connection.readAvailable([&](std::span<const uint8_t> payload) {
        if (commlog::level() >= 2) {
            commlog::progress("Received data on Channel ID = %u", channel->id());
        }
        channel->clearWaitForLargeReplyTurn();
        if (receiveCB_ != nullptr) {
            receiveCB_->message(channel, payload);
        }
        connection.releaseReplyCredit();
        if (connection.waitsForBudget() || channel->waitsForLargeReplyTurn()) {
            return TCPIPConnection::Delivery::again;  // the call's reply waits for room or a turn, and the call with it
        }
        return !channel->isDisconnected() && !stopping_ && !connection.hasQueued() ? TCPIPConnection::Delivery::next
                                                                                   : TCPIPConnection::Delivery::stop;
    });
    if (status == TCPIPConnection::ReadStatus::closed && connection.hasQueued()) {
        channel->setPeerEnded();
        return;  // the channel closes once the replies to its last calls have left
    }
    if (status != TCPIPConnection::ReadStatus::open) {
        if (commlog::level() >= 2) {
            commlog::progress("Client Disconnected, channel id = %u", channel->id());
        }
        drop(channel);
    }
}

}  // namespace nubix
