#include "Framework/Runtime/SimLimit.h"

#include "interfaces/host/ReportHandler.h"
#include "interfaces/host/SimControl.h"
#include "interfaces/scheduler/SchedulerInterfaceForComponents.h"
#include "support/process/TimeConversion.h"

namespace dov {

SimLimit& SimLimit::instance() {
    static SimLimit limit;
    return limit;
}

SimLimit::~SimLimit() = default;

bool SimLimit::arm(double seconds, hx::v1_scheduler::SchedulerInterfaceForComponents* scheduler,
                   dov_simcontrol_if* control, dov_report_handler_if* reports) {
    if (!(seconds > 0)) {
        return false;
    }
    bool set = false;
    std::call_once(armed_, [&] {
        set = true;
        scheduler_ = scheduler;
        control_ = control;
        reports_ = reports;
        limitTicks_ = hx::secondsToTicks(seconds, scheduler);
        if (scheduler != nullptr) {
            thread_.reset(scheduler->createThread("$simlimit", this));
            if (thread_) {
                thread_->start();
            }
        }
    });
    return set;
}

void SimLimit::threadProc() {
    scheduler_->waitTicks(limitTicks_);
    if (reports_ != nullptr && reports_->get_verbosity_level() >= dov_stop_reason_verbosity) {
        reports_->report_info("Simulation is stopping. Reason", __FILE__, __LINE__, "%s",
                              "Simulated time has been exceeded.");
    }
    if (control_ != nullptr) {
        control_->shutdown();
    }
}

}  // namespace dov
