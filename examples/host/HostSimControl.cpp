/*
 * Runs the kernel on the thread that calls mainLoop and lets other threads steer it through flags.
 * Requests set their flags under lock_ and then call wake, which reaches the loop whether it is
 * idle or inside sc_start. Pending work is drained by the loop itself while idle, and by a spawned
 * kernel method during a run. Registered callbacks are called from copies of the list, with lock_
 * released.
 */
#include "HostSimControl.h"

#include <algorithm>

#include <systemc>

namespace host {

// The kernel's way in from other threads: async_request_update is the one kernel call that any thread may make. In
// the update phase that follows, the control pauses the kernel or triggers the drain method.
class Waker : public sc_core::sc_prim_channel {
public:
    explicit Waker(HostSimControl& control) : sc_core::sc_prim_channel("host_waker"), control_(control) {
        sc_core::sc_spawn_options options;
        options.spawn_method();
        options.set_sensitivity(&drain_);
        // Without this the drain method would also run once at initialization, with no work
        // notified.
        options.dont_initialize();
        sc_core::sc_spawn([this] { control_.processPendingWork(); }, "host_drain", &options);
    }
    void request() { async_request_update(); }
    // Called in the update phase, where immediate notification is not allowed; zero time runs the
    // method in the next delta cycle.
    void triggerDrain() { drain_.notify(sc_core::SC_ZERO_TIME); }

private:
    void update() override { control_.onUpdate(); }

    HostSimControl& control_;
    sc_core::sc_event drain_{"host_drain_event"};
};

HostSimControl::HostSimControl()
    : scheduler_([this] { notify_pending_work(); }), waker_(std::make_unique<Waker>(*this)) {}

// Defined here because the unique_ptr needs the complete Waker type to delete it.
HostSimControl::~HostSimControl() = default;

// The condition variable ends the idle wait in mainLoop; the update request gets into a running
// kernel. Callers set their flags first, so whichever side wakes sees them.
void HostSimControl::wake() {
    wakeUp_.notify_all();
    waker_->request();
}

void HostSimControl::run() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        // Shutdown is final: later runs are ignored.
        if (shutdownRequested_) {
            return;
        }
        runRequested_ = true;
        stopRequested_ = false;
    }
    wake();
}

void HostSimControl::stop() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        runRequested_ = false;
        // A core that is not running has nothing to pause; the flag would pause the next run instead.
        stopRequested_ = running_.load();
    }
    wake();
}

void HostSimControl::shutdown() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        shutdownRequested_ = true;
        runRequested_ = false;
    }
    wake();
}

void HostSimControl::notify_pending_work() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        workPending_ = true;
    }
    wake();
}

void HostSimControl::add_callback(dov::dov_simcallback_if* callback) {
    std::lock_guard<std::mutex> lock(lock_);
    if (callback != nullptr && std::find(callbacks_.begin(), callbacks_.end(), callback) == callbacks_.end()) {
        callbacks_.push_back(callback);
    }
}

void HostSimControl::remove_callback(dov::dov_simcallback_if* callback) {
    std::lock_guard<std::mutex> lock(lock_);
    callbacks_.erase(std::remove(callbacks_.begin(), callbacks_.end(), callback), callbacks_.end());
}

// Callbacks run from this copy, so they can call back into the control without deadlocking on
// lock_.
std::vector<dov::dov_simcallback_if*> HostSimControl::callbacksCopy() {
    std::lock_guard<std::mutex> lock(lock_);
    return callbacks_;
}

void HostSimControl::onUpdate() {
    bool pause = false;
    bool drain = false;
    {
        std::lock_guard<std::mutex> lock(lock_);
        // A run() that arrives before this phase clears stopRequested_ and so cancels the pause.
        pause = running_ && (stopRequested_ || shutdownRequested_);
        drain = workPending_;
    }
    if (pause) {
        sc_core::sc_pause();
    }
    if (drain) {
        waker_->triggerDrain();
    }
}

void HostSimControl::processPendingWork() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        // Cleared before the callbacks run, so work notified meanwhile sets it again and gets
        // another round.
        workPending_ = false;
    }
    for (dov::dov_simcallback_if* callback : callbacksCopy()) {
        callback->process_pending_work();
    }
    scheduler_.callCallbacks();
}

void HostSimControl::mainLoop() {
    sc_core::sc_start(sc_core::SC_ZERO_TIME);
    while (sc_core::sc_get_status() != sc_core::SC_STOPPED) {
        std::unique_lock<std::mutex> lock(lock_);
        wakeUp_.wait(lock, [this] { return shutdownRequested_ || workPending_ || runRequested_; });
        if (shutdownRequested_) {
            break;
        }
        // Work goes before a run request, which stays set for the next pass.
        if (workPending_) {
            lock.unlock();
            processPendingWork();
            continue;
        }
        runRequested_ = false;
        stopRequested_ = false;
        // Set before the lock is released, so a stop() arriving ahead of sc_start is kept and
        // pauses the kernel at its first update phase.
        running_ = true;
        lock.unlock();

        for (dov::dov_simcallback_if* callback : callbacksCopy()) {
            callback->notify_running();
        }
        // Returns at a pause, at sc_stop, or when no event is left, which counts as a stop too.
        sc_core::sc_start();
        bool shuttingDown = false;
        {
            std::lock_guard<std::mutex> relock(lock_);
            running_ = false;
            stopRequested_ = false;
            shuttingDown = shutdownRequested_;
        }
        if (!shuttingDown) {
            for (dov::dov_simcallback_if* callback : callbacksCopy()) {
                callback->notify_stopped();
            }
        }
    }
    // Skipped when the model has already called sc_stop.
    if (sc_core::sc_get_status() != sc_core::SC_STOPPED) {
        sc_core::sc_stop();
    }
}

}  // namespace host
