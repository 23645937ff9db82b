#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "interfaces/nubix/RQInterfaceRegistry.h"
#include "interfaces/nubix/VEPUCallbackObj.h"
#include "interfaces/nubix/VEPUErrorCallback.h"
#include "interfaces/nubix/VEPUProfilingCallbacks.h"
#include "interfaces/nubix/VEPUReturn.h"
#include "interfaces/nubix/VEPUSimulationCallback.h"
#include "remote/Channel.h"
#include "remote/VEPUHostInterfaces.h"

namespace nubix {

class ICallSender;
class IResponseReceiver;
class VEPU;
class VEPUBroker;
class VEPUDisassembler;
class VEPUMarshaller;
class VEPUProfiling;
class VEPUSimulation;
class VEPUServerCallback;
class BrokerCallbackForwarder;
class VEPUServerErrorCallback;
class VEPUServerSimulationCallback;
class WireReader;
class WireWriter;

// The server side of one exposed target, or of the broker: decodes the calls of its channels, calls the target,
// and replies on the channel the call came from. It is also the callback object of its target, its simulation and
// its profiling interface, and forwards every callback to the clients that registered for it.
//
// handleRequest and disconnected run on the receiver thread. The callback faces run on any thread; they never hold
// the server's mutex while they send, wait or call the target.
class VEPUServer final : public VEPUCallbackObj,
                         public VEPUProfilingCallbacks,
                         public VEPUErrorCallback,
                         public VEPUSimulationCallback,
                         public IRequestServer {
public:
    VEPUServer(IResponseReceiver& replies, ICallSender& sender);
    ~VEPUServer() override;
    VEPUServer(const VEPUServer&) = delete;
    VEPUServer& operator=(const VEPUServer&) = delete;

    // Registers the server as the target's callback object and finds its profiling interface.
    void setTarget(VEPU* target, VEPUWrapperHostInterface* wrapper);
    void setBroker(VEPUBroker* broker, IServerHost* host);
    // Removes the server's registrations from its target; the target is not touched afterwards.
    void removeTargetCallback();
    // The target may no longer be used (it went away); calls are answered as by a target that supports nothing.
    void forgetTarget();
    // Tells every registered client that the target goes away and drops their registrations; the target itself
    // stays registered. Used by the host at the end of the run.
    void killClients();
    // Whether the target may still be called: it has not said that it goes, and its host still has it.
    bool targetUsable();

    // IRequestServer
    void handleRequest(std::span<const uint8_t> message, const std::shared_ptr<IChannel>& channel) override;
    void disconnected(const std::shared_ptr<IChannel>& channel) override;

    RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override;

    // VEPUCallbackObj
    uint32_t appliOpen(const char* sFileName, const char* mode) override;
    void appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) override;
    void appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, const char* buffer) override;
    uint32_t appliClose(uint32_t streamID) override;
    void doString(const char* stringArg) override;
    void modeChange(uint32_t newMode, uint32_t bptNumber) override;
    void reset(uint32_t resetLevel) override;
    void cycleTick() override;
    void killInterface() override;
    uint32_t bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength, char* response) override;
    uint32_t lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength,
                          char* response) override;
    void refresh(uint32_t refreshReason) override;
    // VEPUProfilingCallbacks
    void profileResourceAccess(const char* resourceName, uint32_t value) override;
    void profileRegisterHazard(const VEPURegisterHazard_t* hazard) override;
    // VEPUErrorCallback
    void Error(uint32_t severity, uint32_t errorCode, uint32_t erroneousParameterId, const char* message) override;
    // VEPUSimulationCallback
    void simMessage(const char* message) override;
    void simShutdown() override;
    void simKilled() override;

    VEPUDisassembler* getDisassembler();
    uint32_t version() const;

private:
    struct Call;
    using CallbackList = std::vector<std::shared_ptr<VEPUServerCallback>>;

    VEPU& target();
    void dispatch(Call& call);
    void unhandled(Call& call);
    void interfaceCall(Call& call);
    void bypassCall(Call& call);
    bool targetCall(Call& call);
    bool memoryCall(Call& call);
    bool cacheCall(Call& call);
    bool parameterCall(Call& call);
    bool profilingCall(Call& call);
    // The profiling calls that carry arrays; p is null when the target offers no profiling.
    void profilingArrayCall(Call& call, VEPUProfiling* p, WireWriter& w);
    bool disassemblerCall(Call& call);
    bool brokerCall(Call& call);
    void send(Call& call, WireWriter& reply);

    CallbackList callbackProxies();
    void cleanUpChannel(const IChannel* channel);  // with mutex_ held
    void consoleRead(uint32_t count, uint32_t* actualCount, char* buffer);

    IResponseReceiver& replies_;
    ICallSender& sender_;
    // Guards the proxy lists, the debugger names, inputReady_ and version_.
    mutable std::mutex mutex_;
    std::condition_variable inputCondition_;
    CallbackList callbackProxies_;
    std::vector<std::shared_ptr<VEPUServerErrorCallback>> errorProxies_;
    std::vector<std::shared_ptr<VEPUServerSimulationCallback>> simulationProxies_;
    std::map<const IChannel*, std::string> debuggerNames_;
    bool inputReady_ = false;
    uint32_t version_;

    VEPU* target_ = nullptr;
    std::atomic<bool> targetGone_{false};  // set by killInterface on any thread, read before every call
    VEPUWrapperHostInterface* wrapper_ = nullptr;
    VEPUProfiling* profiling_ = nullptr;
    bool profilingCallbackRegistered_ = false;
    bool targetCallbackRegistered_ = false;
    VEPUBroker* broker_ = nullptr;
    IServerHost* host_ = nullptr;
    VEPUSimulation* simulation_ = nullptr;
    bool simulationCallbacksRegistered_ = false;
    bool facesPassed_ = false;  // only the first selection passes the server's faces
    // What the simulation and its factories get as the error and simulation callbacks of the broker server. The
    // simulation may call it after it was removed, so it outlives the server: detached, and never freed.
    BrokerCallbackForwarder* brokerFaces_ = nullptr;
    // Answers ObtainInterface for every face of the server, and for itself.
    RQInterfaceRegistry interfaces_{"nubix::VEPUServer"};
};

}  // namespace nubix
