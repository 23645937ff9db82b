#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "interfaces/scheduler/SchedulerObjects.h"

namespace hx::v1_scheduler {
class SchedulerInterfaceForComponents;
}

namespace dov {

class dov_report_handler_if;
class dov_simcontrol_if;

// Ends the simulation once a number of simulated seconds has passed: a scheduler thread "$simlimit" waits that long
// in simulated time and then asks the host to shut down, without interrupting the subsystems. There is one per
// process, and the limit can be set once.
class SimLimit : public hx::v1_scheduler::SchedulerRunnable {
public:
    // The process's one limit, destroyed at process exit.
    static SimLimit& instance();

    SimLimit() = default;
    ~SimLimit() override;
    SimLimit(const SimLimit&) = delete;
    SimLimit& operator=(const SimLimit&) = delete;

    const char* getName() override { return "dov::SimLimit"; }
    void threadProc() override;

    // Sets the limit and starts the thread. Seconds that are not positive do nothing and keep the one setting for
    // later; after the first positive limit every call does nothing. False when nothing was set. The scheduler,
    // simulation control and report handler are borrowed for the rest of the process.
    bool arm(double seconds, hx::v1_scheduler::SchedulerInterfaceForComponents* scheduler, dov_simcontrol_if* control,
             dov_report_handler_if* reports);

    uint64_t limitTicks() const { return limitTicks_; }

private:
    std::once_flag armed_;
    uint64_t limitTicks_ = 0;
    hx::v1_scheduler::SchedulerInterfaceForComponents* scheduler_ = nullptr;
    dov_simcontrol_if* control_ = nullptr;
    dov_report_handler_if* reports_ = nullptr;
    std::unique_ptr<hx::v1_scheduler::SchedulerThread> thread_;
};

}  // namespace dov
