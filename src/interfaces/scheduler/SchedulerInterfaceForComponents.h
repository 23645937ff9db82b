#pragma once

#include <cstdint>

#include "interfaces/nubix/RQInterface.h"
#include "interfaces/scheduler/SchedulerObjects.h"

namespace hx::v1_scheduler {

// The host's scheduler as components see it: simulated time in 64-bit ticks of getTimeResolution() seconds each,
// the quantum and the minimum synchronisation latency, callbacks and threads on the simulation thread. The host
// implements it and publishes it through dov::dov_simcontrol_if::get_scheduler_interface; the library borrows it for
// the rest of the process.
//
// Thread: addSchedulerCallback may be called from any thread, also concurrently with the simulation; waitTicks only
// on a scheduler thread made by createThread; every other operation on the simulation thread or on the thread that
// called dov::dov_initialize. Operations that take a tag accept null, which is all the library passes.
class SchedulerInterfaceForComponents : public nubix::RQInterface {
public:
    static constexpr const char* kInterfaceName = "hx.SchedulerInterfaceForComponents";
    static constexpr uint32_t kInterfaceRevision = 1;

    virtual uint64_t getGlobalQuantum(Tag<uint64_t>* tag) = 0;
    virtual void setGlobalQuantum(uint64_t ticks) = 0;
    virtual uint64_t getMinSyncLatency(Tag<uint64_t>* tag) = 0;
    virtual void setMinSyncLatency(uint64_t ticks) = 0;
    // The current simulated time.
    virtual uint64_t getCurrentTicks(Tag<uint64_t>* tag) = 0;
    // Seconds per tick; 0 when the host has no time base, which makes every conversion from seconds 0 ticks.
    virtual double getTimeResolution() = 0;
    // The scheduler calls the callback's schedulerCallback on the simulation thread at its next opportunity. A
    // callback may be added again while it is registered (the library does so whenever it queues work). The callback
    // is borrowed until removeSchedulerCallback.
    virtual void addSchedulerCallback(SchedulerCallback* callback) = 0;
    // The callback is not called once this returns. Removing one that is not registered does nothing.
    virtual void removeSchedulerCallback(SchedulerCallback* callback) = 0;
    // Returns after that much simulated time has passed.
    virtual void waitTicks(uint64_t ticks) = 0;
    // Asks for a synchronisation of all components within that many ticks.
    virtual void requestSync(uint64_t ticks) = 0;
    // A new, not yet started thread named name that runs the runnable, owned by the caller; null when the scheduler
    // cannot make one. The runnable is borrowed and must outlive the thread.
    virtual SchedulerThread* createThread(const char* name, SchedulerRunnable* runnable) = 0;
};

}  // namespace hx::v1_scheduler
