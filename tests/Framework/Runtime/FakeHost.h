#pragma once

#include <atomic>

#include "host/RecordingReportHandler.h"
#include "interfaces/host/ReportHandler.h"
#include "interfaces/host/SimControl.h"

namespace dov::fakes {

using RecordingReportHandler = dovtest::RecordingReportHandler;

// A host that runs nothing and counts the shutdown requests.
class CountingSimControl : public dov_simcontrol_if {
public:
    explicit CountingSimControl(dov_report_handler_if* reports) : reports_(reports) {}
    virtual ~CountingSimControl() = default;

    nubix::RQInterface* get_scheduler_interface() override { return nullptr; }
    dov_report_handler_if* get_report_handler() override { return reports_; }
    void run() override {}
    void stop() override {}
    bool is_running() override { return false; }
    void notify_pending_work() override {}
    void shutdown() override { ++shutdowns; }
    void add_callback(dov_simcallback_if*) override {}
    void remove_callback(dov_simcallback_if*) override {}

    std::atomic<int> shutdowns{0};

private:
    dov_report_handler_if* reports_;
};

}  // namespace dov::fakes
