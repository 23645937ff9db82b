#include "HostScheduler.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include <systemc>

namespace host {

namespace {

// A kernel thread that runs a scheduler runnable. It starts with a timed wait, so that nothing of the model runs
// while the kernel only elaborates. The object may outlive the kernel: it touches the kernel only in start().
class KernelThread : public hx::v1_scheduler::SchedulerThread {
public:
    KernelThread(const char* name, hx::v1_scheduler::SchedulerRunnable* runnable)
        : name_(name != nullptr ? name : "scheduler_thread"), runnable_(runnable) {
        // The kernel's object names are hierarchical: '.' separates levels, and few other characters are allowed.
        for (char& c : name_) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
                c = '_';
            }
        }
    }

    void start() override {
        if (started_) {
            return;
        }
        started_ = true;
        hx::v1_scheduler::SchedulerRunnable* runnable = runnable_;
        sc_core::sc_spawn_options options;
        sc_core::sc_spawn(
            [runnable] {
                sc_core::wait(sc_core::sc_get_time_resolution());
                runnable->threadProc();
            },
            sc_core::sc_gen_unique_name(name_.c_str()), &options);
    }

private:
    std::string name_;
    hx::v1_scheduler::SchedulerRunnable* runnable_;
    bool started_ = false;
};

}  // namespace

nubix::RQInterface* HostScheduler::ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) {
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

uint64_t HostScheduler::getGlobalQuantum(hx::v1_scheduler::Tag<uint64_t>*) {
    return quantum_;
}
void HostScheduler::setGlobalQuantum(uint64_t ticks) {
    quantum_ = ticks;
}
uint64_t HostScheduler::getMinSyncLatency(hx::v1_scheduler::Tag<uint64_t>*) {
    return latency_;
}
void HostScheduler::setMinSyncLatency(uint64_t ticks) {
    latency_ = ticks;
}

uint64_t HostScheduler::getCurrentTicks(hx::v1_scheduler::Tag<uint64_t>*) {
    return sc_core::sc_time_stamp().value();
}

double HostScheduler::getTimeResolution() {
    return sc_core::sc_get_time_resolution().to_seconds();
}

void HostScheduler::addSchedulerCallback(hx::v1_scheduler::SchedulerCallback* callback) {
    if (callback == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(callbackLock_);
        if (std::find(callbacks_.begin(), callbacks_.end(), callback) == callbacks_.end()) {
            callbacks_.push_back(callback);
        }
    }
    onCallbackAdded_();
}

void HostScheduler::removeSchedulerCallback(hx::v1_scheduler::SchedulerCallback* callback) {
    std::lock_guard<std::mutex> lock(callbackLock_);
    callbacks_.erase(std::remove(callbacks_.begin(), callbacks_.end(), callback), callbacks_.end());
}

void HostScheduler::callCallbacks() {
    std::vector<hx::v1_scheduler::SchedulerCallback*> due;
    {
        std::lock_guard<std::mutex> lock(callbackLock_);
        due = callbacks_;
    }
    for (hx::v1_scheduler::SchedulerCallback* callback : due) {
        // A callback removed by an earlier one in this round is not called.
        bool registered = false;
        {
            std::lock_guard<std::mutex> lock(callbackLock_);
            registered = std::find(callbacks_.begin(), callbacks_.end(), callback) != callbacks_.end();
        }
        if (registered) {
            callback->schedulerCallback();
        }
    }
}

void HostScheduler::waitTicks(uint64_t ticks) {
    sc_core::wait(sc_core::sc_time::from_value(ticks));
}

void HostScheduler::requestSync(uint64_t) {
    // The kernel runs every process in one thread in turn: all components are in sync at every wait already.
}

hx::v1_scheduler::SchedulerThread* HostScheduler::createThread(const char* name,
                                                               hx::v1_scheduler::SchedulerRunnable* runnable) {
    return runnable != nullptr ? new KernelThread(name, runnable) : nullptr;
}

}  // namespace host
