#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kova/codec/KovaRecords.h"
#include "kova/codec/KovaValue.h"
#include "kova/instance/resource/KovaInstanceResource.h"

namespace kova::r0main {

class KovaConnectionInterface;
class KovaEventStreamSet;
class KovaInstance;
class KovaInstanceEvent;
class KovaReceivedRequest;

struct InstantiationResult {
    bool success = true;
    std::vector<InstantiationError> errors;
};

// The phases of the simulation's life as events, instantiation, reset and shutdown, on the engine's instance and, as
// proxies, on instance 0. The owner's delegates do the work; handlers run on the instance's delivering thread.
class KovaInstanceSimulation {
public:
    static constexpr uint32_t kNumPhases = 23;
    static constexpr uint32_t kInitialResetLeave = 11;

    using InstantiateDelegate = std::function<int32_t(InstantiationResult& result)>;
    using ResetDelegate = std::function<int32_t(bool allowPartialReset)>;
    using RequestShutdownDelegate = std::function<int32_t(KovaReceivedRequest& request)>;
    // mode 0: asked on every call; 1: asked once and kept.
    using ParameterInfoDelegate = std::function<int32_t(std::vector<ResourceInfo>& info, uint32_t mode)>;
    using ParameterValueDelegate = std::function<int32_t(const std::string& name, const KovaValue& value)>;

    KovaInstanceSimulation(KovaInstance* instance, KovaConnectionInterface* connection);
    ~KovaInstanceSimulation();

    void attachTo(KovaInstance& instance);
    void setEventHandler(KovaInstanceEvent& events);
    void registerGlobalProxyEventSources();
    // Emits the phase's event; phase 11 also answers the waits for instantiation.
    void notifySimPhase(uint64_t time, uint32_t phase, const KovaValueMap* fields = nullptr);
    // Replaces the instantiation functions by simulation_reset; a second call does nothing.
    void finishInstantiation();
    void setLogLevel(uint32_t level);

    void setInstantiateDelegate(InstantiateDelegate d) { instantiate_ = std::move(d); }
    void setResetDelegate(ResetDelegate d) { reset_ = std::move(d); }
    void setRequestShutdownDelegate(RequestShutdownDelegate d) { shutdown_ = std::move(d); }
    void setGetInstantiationParameterInfoDelegate(ParameterInfoDelegate d, uint32_t mode);
    void setSetInstantiationParameterValueDelegate(ParameterValueDelegate d) { setValue_ = std::move(d); }

    // Whether the owner's change may wait for the answers of this caller (an instance id).
    using AwaitedCaller = std::function<bool(uint64_t instId)>;

    // While the owner changes the instantiation parameters (the engine loading its plug-ins, whose wait for a
    // plug-in's answer runs queued requests), an answer would describe a half-changed set and the parameter list
    // would keep it. Held, the three pre-instantiation functions keep the requests they receive; release lets
    // them handle the kept ones in the order they came, on the calling thread, as received then. Requests of a
    // caller that leaves meanwhile are dropped. Two kinds of request are answered at once instead, since keeping
    // them could keep the change from ending: one handled inside the handler of one not yet answered (a batch,
    // say), whose caller may wait on this thread, and one whose caller the change may wait for (awaited, called
    // unlocked on the handling thread), which may hold its answer until it has this one. A list given while held
    // is not kept. A second hold while held changes nothing but the awaited callers.
    void holdInstantiationRequests(AwaitedCaller awaited = {});
    void releaseInstantiationRequests();

private:
    void registerProxy(const char* name);
    // Drops what is kept for a caller that left, so that its answers do not reach the next owner of its id.
    void forgetCallsOf(uint64_t instId);
    void watchRegistry();
    // True when the request was kept for release.
    bool keepWhileHeld(KovaReceivedRequest& request);

    void getInstantiationParameterInfo(KovaReceivedRequest& request);
    void setInstantiationParameterValues(KovaReceivedRequest& request);
    void instantiate(KovaReceivedRequest& request);
    void requestShutdown(KovaReceivedRequest& request);
    void waitForInstantiation(KovaReceivedRequest& request);
    void fork(KovaReceivedRequest& request);
    void forkWait(KovaReceivedRequest& request);
    void fastExit(KovaReceivedRequest& request);
    void reset(KovaReceivedRequest& request);

    KovaInstance* instance_ = nullptr;
    KovaConnectionInterface* connection_;
    InstantiateDelegate instantiate_;
    ResetDelegate reset_;
    RequestShutdownDelegate shutdown_;
    ParameterInfoDelegate parameterInfo_;
    ParameterValueDelegate setValue_;
    // Guards mode_, parameters_, instantiated_, pendingWaits_, held_, awaited_ and heldRequests_.
    std::mutex mutex_;
    uint32_t mode_ = 0;
    std::vector<ResourceInfo> parameters_;
    bool instantiated_ = false;
    std::vector<uint64_t> pendingWaits_;
    bool held_ = false;
    AwaitedCaller awaited_;
    std::vector<std::vector<uint64_t>> heldRequests_;  // whole messages, in the order received
    bool finished_ = false;
    bool watchingRegistry_ = false;
    std::array<std::unique_ptr<KovaEventStreamSet>, kNumPhases> phaseSets_;
    std::map<uint64_t, uint32_t> phaseBySource_;
    uint32_t logLevel_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kova::r0main
