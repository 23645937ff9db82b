#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "interfaces/scheduler/SchedulerInterfaceForComponents.h"

namespace host {

// The kernel's time and processes as the library's components see them. Ticks are the kernel's time resolution.
// addSchedulerCallback may come from any thread: it only tells the simulation control that work is pending, and the
// control calls the callbacks on the simulation thread (see callCallbacks).
class HostScheduler : public hx::v1_scheduler::SchedulerInterfaceForComponents {
public:
    // onCallbackAdded is called, from the thread that adds a callback, to have the callbacks called soon.
    explicit HostScheduler(std::function<void()> onCallbackAdded) : onCallbackAdded_(std::move(onCallbackAdded)) {}

    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override;
    uint64_t getGlobalQuantum(hx::v1_scheduler::Tag<uint64_t>* tag) override;
    void setGlobalQuantum(uint64_t ticks) override;
    uint64_t getMinSyncLatency(hx::v1_scheduler::Tag<uint64_t>* tag) override;
    void setMinSyncLatency(uint64_t ticks) override;
    uint64_t getCurrentTicks(hx::v1_scheduler::Tag<uint64_t>* tag) override;
    double getTimeResolution() override;
    void addSchedulerCallback(hx::v1_scheduler::SchedulerCallback* callback) override;
    void removeSchedulerCallback(hx::v1_scheduler::SchedulerCallback* callback) override;
    void waitTicks(uint64_t ticks) override;
    void requestSync(uint64_t ticks) override;
    hx::v1_scheduler::SchedulerThread* createThread(const char* name,
                                                    hx::v1_scheduler::SchedulerRunnable* runnable) override;

    // Calls each registered callback once, on the simulation thread, with no lock held.
    void callCallbacks();

private:
    std::function<void()> onCallbackAdded_;
    uint64_t quantum_ = 0;
    uint64_t latency_ = 0;
    // Guards callbacks_, which other threads add to while the simulation thread calls them.
    std::mutex callbackLock_;
    std::vector<hx::v1_scheduler::SchedulerCallback*> callbacks_;
};

}  // namespace host
