#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "os/Socket.h"
#include "remote/IPCReceiver.h"

namespace nubix {

class IConnectionCB;
class VEPUConnServer;

// Name under which the broker's server is bound.
inline constexpr const char* kBrokerChannelName = "_BROKER_CHANNEL_";

// Between the receiver and the protocol: binds a new channel to the server its client names, answers
// connection-level requests on unbound channels, and passes every message of a bound channel to the call layer.
class ConnServer final : public IUpdateConnectionCB, public IReceiveMessageCB {
public:
    ConnServer();
    ~ConnServer() override;

    // Stores the settings and reads VEPU_COMM_LOG. requestServer receives the messages of bound channels;
    // connServer answers the requests of unbound ones. Both are borrowed and must outlive stop(). bufferLimit bounds
    // what the server holds for all its clients together, and frameStallLimit how long a frame may take (IPCReceiver).
    bool initialize(std::string listenAddress, uint32_t startPort, uint32_t endPort, IConnectionCB* requestServer,
                    VEPUConnServer* connServer, std::chrono::milliseconds sendStallLimit,
                    uint64_t bufferLimit = kDefaultBufferLimit,
                    std::chrono::milliseconds frameStallLimit = kFrameStallLimit);
    // Inserts or replaces. Only before start.
    void registerTarget(const std::string& name, IRequestServer* handler);
    bool start();
    bool stop();
    uint32_t listeningPort() const;
    void setAccepting(bool on);
    bool running() const { return receiver_ != nullptr; }
    // What the channels hold in all now; 0 when the server is not running.
    uint64_t bufferHeld() const { return receiver_ ? receiver_->budget().held() : 0; }

    void connected(const std::shared_ptr<IChannel>& channel) override;
    void disconnected(const std::shared_ptr<IChannel>& channel) override;
    void message(const std::shared_ptr<IChannel>& channel, std::span<const uint8_t> payload) override;

private:
    std::map<std::string, IRequestServer*> targets_;
    std::unique_ptr<IPCReceiver> receiver_;
    std::string listenAddress_;
    uint32_t startPort_ = 0;
    uint32_t endPort_ = 0;
    IConnectionCB* requestServer_ = nullptr;
    VEPUConnServer* connServer_ = nullptr;
    std::chrono::milliseconds sendStallLimit_{5000};
    uint64_t bufferLimit_ = kDefaultBufferLimit;
    std::chrono::milliseconds frameStallLimit_ = kFrameStallLimit;
    os::SocketLibrary socketLibrary_;  // started for as long as the server lives; nothing to start on POSIX
};

}  // namespace nubix
