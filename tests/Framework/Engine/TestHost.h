#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Framework/Engine/EngineSubsystem.h"
#include "Framework/Engine/SimulationEvents.h"
#include "host/RecordingReportHandler.h"
#include "interfaces/host/ReportHandler.h"
#include "interfaces/host/SimCallback.h"
#include "interfaces/host/SimControl.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "interfaces/nubix/VEPUTextField.h"
#include "interfaces/scheduler/SchedulerInterfaceForComponents.h"

namespace enginetest {

// Counts the threads inside the model; two at once is a fault that the tests look for.
class ModelGuard {
public:
    void enter() {
        if (m_inside.fetch_add(1) != 0) {
            m_overlaps.fetch_add(1);
        }
    }
    void leave() { m_inside.fetch_sub(1); }
    int overlaps() const { return m_overlaps.load(); }

private:
    std::atomic<int> m_inside{0};
    std::atomic<int> m_overlaps{0};
};

using RecordingReportHandler = dovtest::RecordingReportHandler;

// A host with a real simulation thread. While running, the thread simulates slices of model work; while paused,
// it sleeps until it is resumed, woken for pending work or asked to end. Scheduler callbacks and pending work are
// served on the simulation thread. Asked to shut down, it leaves its loop and calls the end hook there.
class TestHost : public dov::dov_simcontrol_if, public hx::v1_scheduler::SchedulerInterfaceForComponents {
public:
    TestHost();
    ~TestHost() override;

    // dov_simcontrol_if
    nubix::RQInterface* get_scheduler_interface() override { return m_noScheduler ? nullptr : this; }
    dov::dov_report_handler_if* get_report_handler() override { return &m_reports; }
    void run() override;
    void stop() override;
    bool is_running() override;
    void notify_pending_work() override;
    void shutdown() override;
    void add_callback(dov::dov_simcallback_if* callback) override;
    void remove_callback(dov::dov_simcallback_if* callback) override;

    // the scheduler
    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override;
    uint64_t getGlobalQuantum(hx::v1_scheduler::Tag<uint64_t>*) override { return m_quantum; }
    void setGlobalQuantum(uint64_t ticks) override { m_quantum = ticks; }
    uint64_t getMinSyncLatency(hx::v1_scheduler::Tag<uint64_t>*) override { return m_latency; }
    void setMinSyncLatency(uint64_t ticks) override { m_latency = ticks; }
    uint64_t getCurrentTicks(hx::v1_scheduler::Tag<uint64_t>*) override { return m_ticks.load(); }
    double getTimeResolution() override { return 1e-9; }
    void addSchedulerCallback(hx::v1_scheduler::SchedulerCallback* callback) override;
    void removeSchedulerCallback(hx::v1_scheduler::SchedulerCallback* callback) override;
    void waitTicks(uint64_t) override {}
    void requestSync(uint64_t) override {}
    hx::v1_scheduler::SchedulerThread* createThread(const char*, hx::v1_scheduler::SchedulerRunnable*) override {
        return nullptr;
    }

    // Starts the simulation thread, which first runs startup (the elaboration steps) and ends by running
    // finish (end of simulation) once shut down.
    void startSimulationThread(std::function<void()> startup, std::function<void()> finish);
    void joinSimulationThread();
    bool onSimulationThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

    void withoutScheduler() { m_noScheduler = true; }
    RecordingReportHandler& reports() { return m_reports; }
    ModelGuard& model() { return m_model; }
    int shutdownCalls() const { return m_shutdownCalls.load(); }
    int wakeCalls() const { return m_wakeCalls.load(); }
    bool callbackRemovedWhileWaking() const { return m_lateWake.load(); }
    bool hasCallback() const;

private:
    void loop();
    void serveWork();
    void notifyCallbacks(void (dov::dov_simcallback_if::*notification)());

    RecordingReportHandler m_reports;
    ModelGuard m_model;
    bool m_noScheduler = false;
    uint64_t m_quantum = 1000;
    uint64_t m_latency = 10;
    std::atomic<uint64_t> m_ticks{0};

    mutable std::mutex m_mutex;  // guards the fields below
    std::condition_variable m_changed;
    bool m_runRequested = false;
    bool m_running = false;  // as the simulation thread last acted on it
    bool m_callbackRemoved = false;
    bool m_pending = false;
    bool m_shutdown = false;
    std::vector<dov::dov_simcallback_if*> m_callbacks;
    std::set<hx::v1_scheduler::SchedulerCallback*> m_schedulerCallbacks;
    std::atomic<int> m_shutdownCalls{0};
    std::atomic<int> m_wakeCalls{0};
    std::atomic<bool> m_lateWake{false};
    std::function<void()> m_startup;
    std::function<void()> m_finish;
    std::thread m_thread;
};

// Records the simulation phases and log events that the engine announces.
class RecordingEvents : public dov::SimulationEvents {
public:
    void notifySimPhase(uint64_t, uint32_t phase) override;
    void finishInstantiation() override {}
    void emitSimulationTime(uint32_t) override { ++m_timeEvents; }
    void emitLogMessage(const char* message, const char* severity) override;
    std::vector<uint32_t> phases() const;
    std::vector<std::pair<std::string, std::string>> logs() const;

private:
    mutable std::mutex m_mutex;  // guards m_phases and m_logs
    std::vector<uint32_t> m_phases;
    std::vector<std::pair<std::string, std::string>> m_logs;
    std::atomic<int> m_timeEvents{0};
};

// A subsystem that notes each step it is driven through.
class TestSubsystem : public dov::EngineSubsystem {
public:
    explicit TestSubsystem(std::string name, ModelGuard* model = nullptr);

    std::string getName() const override { return m_name; }
    void instantiate() override { note("instantiate"); }
    void configure() override { note("configure"); }
    void init() override { note("init"); }
    void interconnect() override { note("interconnect"); }
    void populateVepuMap() override { note("populateVepuMap"); }
    void loadPendingApplicationsAndData() override { note("load"); }
    void reset() override { note("reset"); }
    void disconnect() override { note("disconnect"); }
    void terminate() override { note("terminate"); }
    void interrupt() override { ++m_interrupts; }
    bool idle() override { return true; }
    size_t getTargetInfoCount() const override { return 0; }
    TargetInfo getTargetInfoByIndex(size_t) const override { return {}; }
    const std::map<std::string, nubix::RQInterface*>& getInstanceMap() const override { return m_instances; }
    void loadApplication(const std::string&, const std::string&) override {}
    void loadData(const std::string&, const std::string&, const std::string&) override {}
    bool getParameter(const std::string&, std::string&) override { return false; }
    std::map<std::string, std::string> getParameterList() override { return {}; }
    bool setParameter(const std::string&, const std::string&, bool) override { return false; }
    void queryParameterInfos(std::vector<nubix::VEPUParameterInfo_t>&, std::map<std::string, std::string>&,
                             std::ostream&) override {}
    bool updateDependentParameters() override { return true; }
    void updateDependentTargetInfos() override {}

    std::vector<std::string> steps() const;
    int interrupts() const { return m_interrupts.load(); }

private:
    void note(const char* step);

    std::string m_name;
    ModelGuard* m_model;
    mutable std::mutex m_mutex;  // guards m_steps
    std::vector<std::string> m_steps;
    std::atomic<int> m_interrupts{0};
    std::map<std::string, nubix::RQInterface*> m_instances;
};

// A subsystem "sys" with one processor "cpu".
class ProcessorSubsystem : public TestSubsystem {
public:
    explicit ProcessorSubsystem(nubix::RQInterface* cpu) : TestSubsystem("sys") {
        nubix::copyToField(m_info.targetName, "core");
        m_info.executesSoftware = 1;
        m_instances["sys.cpu"] = cpu;
    }
    size_t getTargetInfoCount() const override { return 1; }
    TargetInfo getTargetInfoByIndex(size_t) const override { return {&m_info, "cpu"}; }
    const std::map<std::string, nubix::RQInterface*>& getInstanceMap() const override { return m_instances; }

private:
    nubix::VEPUTargetInfo_t m_info;
    std::map<std::string, nubix::RQInterface*> m_instances;
};

// Waits up to timeoutMs for condition; true when it held.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000);

}  // namespace enginetest
