#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "remote/Channel.h"

namespace nubix {

class ICallSender;
struct VEPURegisterHazard_t;

// Callback ids of the messages that the proxies send (type 1).
enum CallbackId : uint32_t {
    kCbAppliOpen = 0,
    kCbAppliInput = 1,
    kCbAppliOutput = 2,
    kCbAppliClose = 3,
    kCbString = 4,
    kCbModeChange = 5,
    kCbReset = 6,
    kCbCycleTick = 7,
    kCbKillInterface = 8,
    kCbBypass = 9,
    kCbLookupSymbol = 10,
    kCbRefresh = 13,
    kCbProfileResourceAccess = 150,
    kCbProfileRegisterHazard = 151,
    kCbError = 166,
    kCbSimMessage = 167,
    kCbSimShutdown = 168,
    kCbSimKilled = 169,
};

// One client's registration of callbacks (call 4): turns each target callback into a message on its channel and,
// for those with a result, waits for the client's reply. A disabled callback allocates and sends nothing.
// Called without the server's mutex; the channel is held by counted reference.
class VEPUServerCallback {
public:
    // peerVersion: the channel's version when the client registered (0 when it never announced one); version: the
    // encoding of the messages.
    VEPUServerCallback(std::shared_ptr<IChannel> channel, ICallSender& sender, uint32_t peerVersion, uint32_t version,
                       const std::array<uint8_t, 16>& enables);

    const IChannel* channel() const { return channel_.get(); }
    bool enabled(uint32_t id) const { return id < enables_.size() && enables_[id] != 0; }
    void enableInput(std::string debuggerName);

    uint32_t appliOpen(const char* fileName, const char* mode);
    void appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer);
    void appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, const char* buffer);
    uint32_t appliClose(uint32_t streamId);
    void doString(const char* text);
    void modeChange(uint32_t newMode, uint32_t bptNumber);
    void reset(uint32_t resetLevel);
    void cycleTick();
    void killInterface();
    uint32_t bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength, char* response);
    uint32_t lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t resultLength, char* result);
    void refresh(uint32_t reason);
    void profileResourceAccess(const char* resourceName, uint32_t value);
    void profileRegisterHazard(const VEPURegisterHazard_t* hazard);

private:
    std::shared_ptr<IChannel> channel_;
    ICallSender& sender_;
    uint32_t peerVersion_;
    uint32_t version_;
    std::array<uint8_t, 16> enables_;
    std::string debuggerName_;  // from "AcceptsAppliInput"; kept, not sent
};

// One client's error callback from call 163 or 171.
class VEPUServerErrorCallback {
public:
    VEPUServerErrorCallback(std::shared_ptr<IChannel> channel, ICallSender& sender, uint32_t version,
                            uint64_t remoteHandle);
    const IChannel* channel() const { return channel_.get(); }
    void error(uint32_t severity, uint32_t errorCode, uint32_t parameterId, const char* message);

private:
    std::shared_ptr<IChannel> channel_;
    ICallSender& sender_;
    uint32_t version_;
    uint64_t remoteHandle_;
};

// One client's simulation callback from call 163 or 171, with its three enables.
class VEPUServerSimulationCallback {
public:
    VEPUServerSimulationCallback(std::shared_ptr<IChannel> channel, ICallSender& sender, uint32_t version,
                                 uint64_t remoteHandle, const std::array<uint8_t, 3>& enables);
    const IChannel* channel() const { return channel_.get(); }
    void simMessage(const char* message);
    void simShutdown();
    void simKilled();

private:
    void sendHandleOnly(uint32_t id, size_t enable);

    std::shared_ptr<IChannel> channel_;
    ICallSender& sender_;
    uint32_t version_;
    uint64_t remoteHandle_;
    std::array<uint8_t, 3> enables_;
};

}  // namespace nubix
