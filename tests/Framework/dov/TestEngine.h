#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Framework/dov/EngineServices.h"
#include "host/RecordingReportHandler.h"
#include "interfaces/host/ReportHandler.h"
#include "interfaces/host/SimCallback.h"
#include "interfaces/host/SimControl.h"
#include "interfaces/nubix/RQInterfaceRegistry.h"

namespace dov::test {

using Report = dovtest::Report;
using RecordingReportHandler = dovtest::RecordingReportHandler;

// The host's simulation control: counts runs and stops and keeps the running state.
class FakeSimControl : public dov_simcontrol_if {
public:
    explicit FakeSimControl(dov_report_handler_if& reports) : m_reports(reports) {}
    nubix::RQInterface* get_scheduler_interface() override { return nullptr; }
    dov_report_handler_if* get_report_handler() override { return &m_reports; }
    void run() override;
    void stop() override;
    bool is_running() override { return m_running.load(); }
    void notify_pending_work() override {}
    void shutdown() override {}
    void add_callback(dov_simcallback_if* callback) override;
    void remove_callback(dov_simcallback_if* callback) override;

    void setRunning(bool running) { m_running.store(running); }
    int runs() const { return m_runs.load(); }
    int stops() const { return m_stops.load(); }
    // Waits up to the time for the number of stops to reach count.
    bool waitForStops(int count, std::chrono::milliseconds limit);
    std::vector<dov_simcallback_if*> callbacks() const;

private:
    dov_report_handler_if& m_reports;
    std::atomic<bool> m_running{false};
    std::atomic<int> m_runs{0};
    std::atomic<int> m_stops{0};
    mutable std::mutex m_mutex;  // guards m_callbacks
    std::condition_variable m_stopped;
    std::vector<dov_simcallback_if*> m_callbacks;
};

// An engine with a real simulation thread and queue: runnables from other threads wait until that thread ran them,
// or are cancelled (TargetBusy) once the engine shuts down.
class TestEngine : public EngineServices {
public:
    TestEngine();
    ~TestEngine();

    const std::string& engineName() const override { return m_name; }
    dov_simcontrol_if& simControl() override { return m_simControl; }
    dov_report_handler_if& reportHandler() override { return m_reports; }
    bool hasSubsystems() const override { return m_hasSubsystems; }
    bool isSingleSubsystem() const override { return m_singleSubsystem; }
    bool getProxyingOK() override;
    nubix::VEPUReturn_t runRunnable(hx::Runnable& runnable) override;
    nubix::VEPUReturn_t requestReset(uint32_t level) override;
    void requestStop() override { m_stopRequests.fetch_add(1); }
    void registerCallingThreadAsSynchronous() override;
    std::vector<nubix::VEPUParameterInfo_t> parameterInfos() override { return m_parameters; }
    bool setParameter(const std::string& name, const std::string& text) override;
    nubix::RQInterfaceRegistry& simulationRegistry() override { return m_registry; }

    // Runs fn on the simulation thread and waits for it.
    void onSimulationThread(const std::function<void()>& fn);
    std::thread::id simulationThread() const { return m_thread.get_id(); }
    // Cancels every queued and later runnable.
    void shutDown();

    RecordingReportHandler& reports() { return m_reports; }
    FakeSimControl& host() { return m_simControl; }

    bool m_hasSubsystems = false;
    bool m_singleSubsystem = false;
    nubix::VEPUReturn_t m_resetStatus = nubix::VEPU_STATUS_OK;
    std::atomic<int> m_resets{0};
    std::atomic<int> m_stopRequests{0};
    std::vector<nubix::VEPUParameterInfo_t> m_parameters;
    std::vector<std::pair<std::string, std::string>> m_setParameters;  // guarded by m_mutex
    std::set<std::string> m_refusedParameters;

private:
    struct Work {
        std::function<void()> fn;
        bool done = false;
    };
    void loop();

    std::string m_name = "TestSimulation";
    RecordingReportHandler m_reports;
    FakeSimControl m_simControl{m_reports};
    nubix::RQInterfaceRegistry m_registry{"vepuSimulation"};
    std::mutex m_mutex;  // guards m_queue, m_stopping, m_shutDown, m_synchronous, m_setParameters and every Work
    std::condition_variable m_changed;
    std::deque<Work*> m_queue;
    bool m_stopping = false;
    bool m_shutDown = false;
    std::set<std::thread::id> m_synchronous;
    std::thread m_thread;
};

}  // namespace dov::test
