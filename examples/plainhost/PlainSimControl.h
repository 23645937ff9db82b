#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "HostReportHandler.h"
#include "interfaces/host/SimCallback.h"
#include "interfaces/host/SimControl.h"
#include "interfaces/scheduler/SchedulerInterfaceForComponents.h"

namespace plainhost {

// Simulation control and scheduler of a host without a simulation kernel, for platforms where none is at hand.
// run, stop, shutdown and notify_pending_work come from any thread and only set flags and wake the simulation thread;
// mainLoop, on the simulation thread, does the rest. The later of run and stop wins; shutdown is final.
//
// Scheduler threads run on the simulation thread, one after the other once the simulation first runs; each of them
// gives the host its turn at every waitTicks, where pending work is served and a stop holds the thread until the next
// run. That is enough for a platform with one core. Time is the sum of the ticks waited.
class PlainSimControl : public dov::dov_simcontrol_if, public hx::v1_scheduler::SchedulerInterfaceForComponents {
public:
    PlainSimControl();
    ~PlainSimControl() override;

    // dov_simcontrol_if
    nubix::RQInterface* get_scheduler_interface() override { return this; }
    dov::dov_report_handler_if* get_report_handler() override { return &reportHandler_; }
    void run() override;
    void stop() override;
    bool is_running() override { return running_.load(); }
    void notify_pending_work() override;
    void shutdown() override;
    void add_callback(dov::dov_simcallback_if* callback) override;
    void remove_callback(dov::dov_simcallback_if* callback) override;

    // the scheduler
    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override;
    uint64_t getGlobalQuantum(hx::v1_scheduler::Tag<uint64_t>*) override { return quantum_; }
    void setGlobalQuantum(uint64_t ticks) override { quantum_ = ticks; }
    uint64_t getMinSyncLatency(hx::v1_scheduler::Tag<uint64_t>*) override { return latency_; }
    void setMinSyncLatency(uint64_t ticks) override { latency_ = ticks; }
    uint64_t getCurrentTicks(hx::v1_scheduler::Tag<uint64_t>*) override { return ticks_.load(); }
    double getTimeResolution() override { return kTimeResolution; }
    void addSchedulerCallback(hx::v1_scheduler::SchedulerCallback* callback) override;
    void removeSchedulerCallback(hx::v1_scheduler::SchedulerCallback* callback) override;
    // On a scheduler thread: lets the time pass and serves the host meanwhile.
    void waitTicks(uint64_t ticks) override;
    // Everything runs on one thread, so every component is in sync at every wait.
    void requestSync(uint64_t) override {}
    hx::v1_scheduler::SchedulerThread* createThread(const char* name,
                                                    hx::v1_scheduler::SchedulerRunnable* runnable) override;

    // Serves run, stop, pending work and shutdown on the calling thread, which becomes the simulation thread, until
    // shutdown. The scheduler threads run inside it.
    void mainLoop();

    host::HostReportHandler& reportHandler() { return reportHandler_; }

private:
    class Thread;
    // Picoseconds, as a SystemC kernel counts by default.
    static constexpr double kTimeResolution = 1e-12;

    void processPendingWork();
    // Inside a scheduler thread: serves pending work, and while stopped waits for a run or a shutdown.
    void yieldToHost();
    // Runs the scheduler threads that were started and have not yet ended.
    void runThreads();
    void notifyCallbacks(void (dov::dov_simcallback_if::*notification)());
    void addThread(hx::v1_scheduler::SchedulerRunnable* runnable);
    void removeThread(hx::v1_scheduler::SchedulerRunnable* runnable);

    host::HostReportHandler reportHandler_;
    uint64_t quantum_ = 0;
    uint64_t latency_ = 0;
    std::atomic<uint64_t> ticks_{0};
    std::atomic<bool> running_{false};

    // Guards the request flags, the callback lists and the threads below; wakeUp_ signals a change of the flags.
    std::mutex lock_;
    std::condition_variable wakeUp_;
    bool runRequested_ = false;
    bool stopRequested_ = false;
    bool shutdownRequested_ = false;
    bool workPending_ = false;
    std::vector<dov::dov_simcallback_if*> callbacks_;
    std::vector<hx::v1_scheduler::SchedulerCallback*> schedulerCallbacks_;
    // Started and not yet run; a runnable leaves the list when it starts to run or its thread object goes.
    std::vector<hx::v1_scheduler::SchedulerRunnable*> threads_;
};

}  // namespace plainhost
