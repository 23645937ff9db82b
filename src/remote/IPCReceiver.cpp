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

// A client that stops sending inside a frame for this long is dropped; an idle one stays.
constexpr std::chrono::seconds kFrameStallLimit{30};
// The pause after a failed wait or accept, so that a persistent failure cannot spin the thread.
constexpr std::chrono::milliseconds kFailurePause{10};

}  // namespace

ChannelInfo::ChannelInfo(std::unique_ptr<TCPIPConnection> connection, IPCReceiver& receiver,
                         std::chrono::milliseconds sendStallLimit)
    : connection_(std::move(connection)), receiver_(receiver), sendStallLimit_(sendStallLimit) {}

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
    if (connection_->sendFramed(message.framed(), sendStallLimit_)) {
        return true;
    }
    disconnect();
    return false;
}

bool ChannelInfo::markDisconnected() {
    if (disconnected_.exchange(true, std::memory_order_acq_rel)) {
        return false;
    }
    if (commlog::level() >= 2) {
        commlog::progress("Disconnecting channel id = %u", id());
    }
    connection_->shutdown();
    return true;
}

void ChannelInfo::disconnect() {
    if (markDisconnected()) {
        receiver_.wake();
    }
}

IPCReceiver::IPCReceiver(std::chrono::milliseconds sendStallLimit)
    : sendStallLimit_(sendStallLimit), wait_(std::make_unique<os::SocketWait>()) {}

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
            each->send(message);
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
        connection->sendFramed(greeting.framed(), sendStallLimit_);
        return;  // closed as the connection goes
    }
    auto channel = std::make_shared<ChannelInfo>(std::move(connection), *this, sendStallLimit_);
    greeting.u32(kGreetingAccepted);
    greeting.u32(id);
    if (!channel->connection().sendFramed(greeting.framed(), sendStallLimit_)) {
        channel->markDisconnected();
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
    std::vector<std::shared_ptr<ChannelInfo>> snapshot;
    {
        std::lock_guard lock(channelsMutex_);
        snapshot = channels_;
    }
    // Channels that another thread disconnected are announced and let go here.
    std::erase_if(snapshot, [this](const std::shared_ptr<ChannelInfo>& channel) {
        if (channel->isDisconnected()) {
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
    for (const auto& channel : snapshot) {
        indices.push_back(wait_->add(channel->connection().socket(), os::SocketEvents::readable));
        if (channel->connection().insideFrame()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(channel->connection().lastByte() +
                                                                                    kFrameStallLimit - now);
            timeout = std::min(timeout, std::max(left, std::chrono::milliseconds{0}));
        }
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
    for (size_t i = 0; i < snapshot.size(); ++i) {
        const auto& channel = snapshot[i];
        const os::SocketEvents events = wait_->events(indices[i]);
        if (events == os::SocketEvents::none || channel->isDisconnected()) {
            continue;
        }
        if ((events & os::SocketEvents::error) != os::SocketEvents::none && commlog::level() >= 1) {
            commlog::error("Exception Received on socket, channel id: %u", channel->id());
        }
        const auto status = channel->connection().readAvailable([&](std::span<const uint8_t> payload) {
            if (commlog::level() >= 2) {
                commlog::progress("Received data on Channel ID = %u", channel->id());
            }
            if (receiveCB_ != nullptr) {
                receiveCB_->message(channel, payload);
            }
            return !channel->isDisconnected() && !stopping_;
        });
        if (status != TCPIPConnection::ReadStatus::open) {
            if (commlog::level() >= 2) {
                commlog::progress("Client Disconnected, channel id = %u", channel->id());
            }
            drop(channel);
        }
    }
    const auto later = std::chrono::steady_clock::now();
    for (const auto& channel : snapshot) {
        if (channel->connection().insideFrame() && later - channel->connection().lastByte() >= kFrameStallLimit) {
            if (commlog::level() >= 1) {
                commlog::error("Half a frame for %lld s, channel id: %u",
                               static_cast<long long>(kFrameStallLimit.count()), channel->id());
            }
            drop(channel);
        }
    }
}

}  // namespace nubix
