#include "PlainSimControl.h"

#include <algorithm>
#include <cstring>

namespace plainhost {

// A scheduler thread: start hands its runnable to the control, which runs it on the simulation thread.
class PlainSimControl::Thread : public hx::v1_scheduler::SchedulerThread {
public:
    Thread(PlainSimControl& control, hx::v1_scheduler::SchedulerRunnable* runnable)
        : control_(control), runnable_(runnable) {}
    ~Thread() override { control_.removeThread(runnable_); }
    void start() override {
        if (!started_) {
            started_ = true;
            control_.addThread(runnable_);
        }
    }

private:
    PlainSimControl& control_;
    hx::v1_scheduler::SchedulerRunnable* runnable_;
    bool started_ = false;
};

PlainSimControl::PlainSimControl() = default;
PlainSimControl::~PlainSimControl() = default;

void PlainSimControl::run() {
    std::lock_guard<std::mutex> lock(lock_);
    if (shutdownRequested_) {
        return;
    }
    runRequested_ = true;
    stopRequested_ = false;
    wakeUp_.notify_all();
}

void PlainSimControl::stop() {
    std::lock_guard<std::mutex> lock(lock_);
    runRequested_ = false;
    // A simulation that does not run has nothing to pause; the flag would pause the next run instead.
    stopRequested_ = running_.load();
    wakeUp_.notify_all();
}

void PlainSimControl::shutdown() {
    std::lock_guard<std::mutex> lock(lock_);
    shutdownRequested_ = true;
    runRequested_ = false;
    wakeUp_.notify_all();
}

void PlainSimControl::notify_pending_work() {
    std::lock_guard<std::mutex> lock(lock_);
    workPending_ = true;
    wakeUp_.notify_all();
}

void PlainSimControl::add_callback(dov::dov_simcallback_if* callback) {
    std::lock_guard<std::mutex> lock(lock_);
    if (callback != nullptr && std::find(callbacks_.begin(), callbacks_.end(), callback) == callbacks_.end()) {
        callbacks_.push_back(callback);
    }
}

void PlainSimControl::remove_callback(dov::dov_simcallback_if* callback) {
    std::lock_guard<std::mutex> lock(lock_);
    callbacks_.erase(std::remove(callbacks_.begin(), callbacks_.end(), callback), callbacks_.end());
}

nubix::RQInterface* PlainSimControl::ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) {
    const bool known =
        name != nullptr && (std::strcmp(name, kInterfaceName) == 0 || std::strcmp(name, "nubix.RQInterface") == 0);
    if (!known || minRevision > kInterfaceRevision) {
        return nullptr;
    }
    if (revisionFound != nullptr) {
        *revisionFound = kInterfaceRevision;
    }
    return this;
}

void PlainSimControl::addSchedulerCallback(hx::v1_scheduler::SchedulerCallback* callback) {
    if (callback == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(lock_);
    if (std::find(schedulerCallbacks_.begin(), schedulerCallbacks_.end(), callback) == schedulerCallbacks_.end()) {
        schedulerCallbacks_.push_back(callback);
    }
    workPending_ = true;
    wakeUp_.notify_all();
}

void PlainSimControl::removeSchedulerCallback(hx::v1_scheduler::SchedulerCallback* callback) {
    std::lock_guard<std::mutex> lock(lock_);
    schedulerCallbacks_.erase(std::remove(schedulerCallbacks_.begin(), schedulerCallbacks_.end(), callback),
                              schedulerCallbacks_.end());
}

hx::v1_scheduler::SchedulerThread* PlainSimControl::createThread(const char*,
                                                                 hx::v1_scheduler::SchedulerRunnable* runnable) {
    return runnable != nullptr ? new Thread(*this, runnable) : nullptr;
}

void PlainSimControl::addThread(hx::v1_scheduler::SchedulerRunnable* runnable) {
    std::lock_guard<std::mutex> lock(lock_);
    threads_.push_back(runnable);
}

void PlainSimControl::removeThread(hx::v1_scheduler::SchedulerRunnable* runnable) {
    std::lock_guard<std::mutex> lock(lock_);
    threads_.erase(std::remove(threads_.begin(), threads_.end(), runnable), threads_.end());
}

void PlainSimControl::notifyCallbacks(void (dov::dov_simcallback_if::*notification)()) {
    std::vector<dov::dov_simcallback_if*> callbacks;
    {
        std::lock_guard<std::mutex> lock(lock_);
        callbacks = callbacks_;
    }
    for (dov::dov_simcallback_if* callback : callbacks) {
        (callback->*notification)();
    }
}

void PlainSimControl::processPendingWork() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        workPending_ = false;
    }
    notifyCallbacks(&dov::dov_simcallback_if::process_pending_work);
    std::vector<hx::v1_scheduler::SchedulerCallback*> due;
    {
        std::lock_guard<std::mutex> lock(lock_);
        due = schedulerCallbacks_;
    }
    for (hx::v1_scheduler::SchedulerCallback* callback : due) {
        // A callback removed by an earlier one in this round is not called.
        bool registered = false;
        {
            std::lock_guard<std::mutex> lock(lock_);
            registered = std::find(schedulerCallbacks_.begin(), schedulerCallbacks_.end(), callback) !=
                         schedulerCallbacks_.end();
        }
        if (registered) {
            callback->schedulerCallback();
        }
    }
}

void PlainSimControl::waitTicks(uint64_t ticks) {
    ticks_ += ticks;
    yieldToHost();
}

void PlainSimControl::yieldToHost() {
    for (;;) {
        bool pending = false;
        bool pause = false;
        {
            std::lock_guard<std::mutex> lock(lock_);
            if (shutdownRequested_) {
                // The engine interrupted the models before it asked for the shutdown: they leave at this wait.
                return;
            }
            pending = workPending_;
            pause = stopRequested_;
        }
        if (pending) {
            processPendingWork();
            continue;
        }
        if (!pause) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(lock_);
            stopRequested_ = false;
            running_ = false;
        }
        notifyCallbacks(&dov::dov_simcallback_if::notify_stopped);
        bool resumed = false;
        while (!resumed) {
            std::unique_lock<std::mutex> lock(lock_);
            wakeUp_.wait(lock, [this] { return shutdownRequested_ || workPending_ || runRequested_; });
            if (shutdownRequested_) {
                return;
            }
            if (workPending_) {
                lock.unlock();
                processPendingWork();
                continue;
            }
            runRequested_ = false;
            running_ = true;
            resumed = true;
        }
        notifyCallbacks(&dov::dov_simcallback_if::notify_running);
    }
}

void PlainSimControl::runThreads() {
    for (;;) {
        hx::v1_scheduler::SchedulerRunnable* next = nullptr;
        {
            std::lock_guard<std::mutex> lock(lock_);
            if (threads_.empty() || shutdownRequested_) {
                return;
            }
            next = threads_.front();
            threads_.erase(threads_.begin());
        }
        next->threadProc();
    }
}

void PlainSimControl::mainLoop() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(lock_);
            wakeUp_.wait(lock, [this] { return shutdownRequested_ || workPending_ || runRequested_; });
            if (shutdownRequested_) {
                break;
            }
            if (!workPending_) {
                runRequested_ = false;
                stopRequested_ = false;
                running_ = true;
            }
        }
        if (!running_) {
            processPendingWork();
            continue;
        }
        notifyCallbacks(&dov::dov_simcallback_if::notify_running);
        runThreads();
        // Nothing is left to run, which counts as a stop, as it does when a kernel runs out of events.
        bool shuttingDown = false;
        {
            std::lock_guard<std::mutex> lock(lock_);
            running_ = false;
            stopRequested_ = false;
            shuttingDown = shutdownRequested_;
        }
        if (!shuttingDown) {
            notifyCallbacks(&dov::dov_simcallback_if::notify_stopped);
        }
    }
    running_ = false;
}

}  // namespace plainhost
