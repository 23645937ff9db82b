#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "HostReportHandler.h"
#include "HostScheduler.h"
#include "interfaces/host/SimCallback.h"
#include "interfaces/host/SimControl.h"

namespace host {

class Waker;

// Runs the kernel on behalf of the library: run, stop, shutdown and notify_pending_work come from any thread and
// only set flags, wake the main loop and ask the kernel for an update; the main loop, on the thread of sc_main,
// does the rest. The later of run and stop wins; shutdown is final.
//
// Construct it before the modules, during elaboration: it makes a primitive channel.
class HostSimControl : public dov::dov_simcontrol_if {
public:
    HostSimControl();
    ~HostSimControl();

    nubix::RQInterface* get_scheduler_interface() override { return &scheduler_; }
    dov::dov_report_handler_if* get_report_handler() override { return &reportHandler_; }
    void run() override;
    void stop() override;
    bool is_running() override { return running_.load(); }
    void notify_pending_work() override;
    void shutdown() override;
    void add_callback(dov::dov_simcallback_if* callback) override;
    void remove_callback(dov::dov_simcallback_if* callback) override;

    // Elaborates, then serves run, stop, pending work and shutdown until shutdown. Returns with the kernel stopped
    // (sc_stop has been called); the caller then destroys its modules.
    void mainLoop();

    HostReportHandler& reportHandler() { return reportHandler_; }

private:
    friend class Waker;

    // What the kernel's update phase does: pause for a stop or a shutdown, and drain pending work.
    void onUpdate();
    void processPendingWork();
    std::vector<dov::dov_simcallback_if*> callbacksCopy();
    void wake();

    HostReportHandler reportHandler_;
    HostScheduler scheduler_;
    std::unique_ptr<Waker> waker_;

    // Guards the four request flags below and callbacks_; wakeUp_ signals a change of the flags.
    std::mutex lock_;
    std::condition_variable wakeUp_;
    bool runRequested_ = false;
    bool stopRequested_ = false;
    bool shutdownRequested_ = false;
    bool workPending_ = false;
    std::vector<dov::dov_simcallback_if*> callbacks_;

    // False until the first run.
    std::atomic<bool> running_{false};
};

}  // namespace host
