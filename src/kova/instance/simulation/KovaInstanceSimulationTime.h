#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace kova::r0main {

class KovaEventStreamSet;
class KovaInstance;
class KovaInstanceEvent;
class KovaReceivedRequest;

// Control and observation of simulated time: simulationTime_run, _stop, _get and _notifyStateChanged on the owner's
// instance and, as proxies, on instance 0; and the event KOVA_SIMULATION_TIME_EVENT. The owner's delegates do the
// work. One thread at a time.
class KovaInstanceSimulationTime {
public:
    // Reasons why time stopped, the REASON field.
    static constexpr uint64_t kReasonUnknown = 0x01;
    static constexpr uint64_t kReasonStateChanged = 0x80;

    using RunDelegate = std::function<int32_t(KovaReceivedRequest& request)>;
    using GetDelegate = std::function<int32_t(uint64_t& ticks, uint64_t& tickHz, bool& running)>;

    KovaInstanceSimulationTime(KovaInstance* instance, KovaInstanceEvent* events);
    ~KovaInstanceSimulationTime();

    void attachTo(KovaInstance& instance);
    void setEventHandler(KovaInstanceEvent& events);
    void registerGlobalProxyEventSource();
    // Emits the event to the enabled streams; reason 0 leaves REASON out.
    void notifySimulationTimeEvent(uint64_t reason);

    void setRunDelegate(RunDelegate delegate) { run_ = std::move(delegate); }
    void setStopDelegate(RunDelegate delegate) { stop_ = std::move(delegate); }
    void setGetDelegate(GetDelegate delegate) { get_ = std::move(delegate); }
    void setNotifyStateChangedCallback(std::function<void()> callback) { stateChanged_ = std::move(callback); }

private:
    void simulationTime_run(KovaReceivedRequest& request);
    void simulationTime_stop(KovaReceivedRequest& request);
    void simulationTime_get(KovaReceivedRequest& request);
    void simulationTime_notifyStateChanged(KovaReceivedRequest& request);

    KovaInstance* instance_ = nullptr;
    std::unique_ptr<KovaEventStreamSet> streams_;
    RunDelegate run_;
    RunDelegate stop_;
    GetDelegate get_;
    std::function<void()> stateChanged_;
};

}  // namespace kova::r0main
