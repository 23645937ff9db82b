#include "remote/ConnServer.h"

#include <algorithm>
#include <cstdlib>

#include "remote/CallLayer.h"
#include "remote/CommLog.h"
#include "remote/TCPIPConnection.h"
#include "remote/VEPUConnServer.h"
#include "remote/Wire.h"
#include "support/util/Environment.h"

namespace nubix {

namespace {

constexpr uint32_t kBind = 7;
constexpr uint32_t kConnectionRequest = 0;

}  // namespace

ConnServer::ConnServer() = default;

ConnServer::~ConnServer() {
    stop();
}

bool ConnServer::initialize(std::string listenAddress, uint32_t startPort, uint32_t endPort,
                            IConnectionCB* requestServer, VEPUConnServer* connServer,
                            std::chrono::milliseconds sendStallLimit, uint64_t bufferLimit,
                            std::chrono::milliseconds frameStallLimit) {
    listenAddress_ = std::move(listenAddress);
    startPort_ = startPort;
    endPort_ = endPort;
    requestServer_ = requestServer;
    connServer_ = connServer;
    sendStallLimit_ = sendStallLimit;
    bufferLimit_ = bufferLimit;
    frameStallLimit_ = frameStallLimit;
    if (const os::SocketResult library = socketLibrary_.status(); !library.ok()) {
        commlog::errorWithCode(library.systemError, "WSAStartup failed!");
        return false;
    }
    std::string level;
    if (hx::getEnVarIfSet("VEPU_COMM_LOG", level)) {
        char* end = nullptr;
        const long value = std::strtol(level.c_str(), &end, 10);
        if (end != level.c_str() && *end == '\0' && value >= 0 && value <= 3) {
            commlog::setLevel(static_cast<int>(value));
        }
    }
    commlog::progress("ConnServer initialized successfully");
    return true;
}

void ConnServer::registerTarget(const std::string& name, IRequestServer* handler) {
    targets_[name] = handler;
}

bool ConnServer::start() {
    if (receiver_) {
        return true;
    }
    auto listener = TCPIPConnection::createListener(listenAddress_, startPort_, endPort_);
    if (!listener) {
        commlog::error("conn = TCPIPConnection::createListener(m_listenAddress, m_startPort, m_endPort) failed");
        return false;
    }
    commlog::progress("Server listening on port = %u", listener->port());
    auto receiver = std::make_unique<IPCReceiver>(sendStallLimit_, bufferLimit_, frameStallLimit_);
    if (!receiver->initialize(std::move(listener))) {
        commlog::error("m_ipcReceiver->initialize(conn) failed");
        return false;
    }
    receiver->setReceiveCallback(this);
    receiver->setUpdateCallback(this);
    if (!receiver->start()) {
        return false;
    }
    receiver_ = std::move(receiver);
    commlog::progress("ConnServer started successfully");
    return true;
}

bool ConnServer::stop() {
    if (!receiver_) {
        commlog::progress("ConnServer wasn't running");
        return true;
    }
    receiver_->stop();
    receiver_.reset();
    commlog::progress("ConnServer stopped");
    return true;
}

uint32_t ConnServer::listeningPort() const {
    return receiver_ ? receiver_->listenerPort() : 0;
}

void ConnServer::setAccepting(bool on) {
    if (receiver_) {
        receiver_->setAccepting(on);
    }
}

void ConnServer::connected(const std::shared_ptr<IChannel>&) {}

void ConnServer::disconnected(const std::shared_ptr<IChannel>& channel) {
    if (channel->handler() != nullptr && requestServer_ != nullptr) {
        requestServer_->disconnected(channel);
    }
}

void ConnServer::message(const std::shared_ptr<IChannel>& channel, std::span<const uint8_t> payload) {
    if (channel->handler() != nullptr) {
        if (requestServer_ != nullptr) {
            requestServer_->message(payload, channel);
        }
        return;
    }
    if (payload.size() < 4) {
        return;
    }
    const uint32_t first = wordAt(payload, 0);
    if (first == kBind) {
        // The name ends at its NUL, or with the payload.
        const auto rest = payload.subspan(4);
        const auto nul = std::find(rest.begin(), rest.end(), uint8_t{0});
        const std::string name(rest.begin(), nul);
        const auto it = targets_.find(name);
        if (it == targets_.end() || it->second == nullptr) {
            return;
        }
        channel->setHandler(it->second);
        WireWriter reply;
        reply.u32(kBind);
        reply.u32(0);
        channel->send(reply);
    } else if (first == kConnectionRequest && payload.size() >= 8 && connServer_ != nullptr) {
        WireWriter reply;
        connServer_->handleRequest(payload, reply);
        channel->send(reply);
    }
}

}  // namespace nubix
