#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "Framework/Engine/EventQueue.h"
#include "Framework/Engine/ExecutionControlPorts.h"
#include "Framework/Engine/ExitCodeTrace.h"
#include "Framework/Engine/LimitWatchdog.h"
#include "Framework/Engine/LoadRouting.h"
#include "Framework/Engine/ParameterStore.h"
#include "Framework/Engine/RunStatistics.h"
#include "Framework/Engine/SimulationContext.h"
#include "Framework/Engine/SubsystemList.h"
#include "Framework/Engine/TargetListings.h"
#include "Framework/Engine/TargetRequests.h"
#include "Framework/dov/EngineServices.h"
#include "interfaces/host/ReportHandler.h"
#include "interfaces/host/SimCallback.h"
#include "interfaces/nubix/RQInterfaceRegistry.h"
#include "interfaces/scheduler/SchedulerObjects.h"
#include "kova/codec/KovaInterfaces.h"
#include "support/ports/ComponentWithPorts.h"

namespace hx::v1_scheduler {
class SchedulerInterfaceForComponents;
}

namespace TQX::v1 {
class SystemTraceInterface;
}

namespace hx {
class HXTraceManager;
class TracePluginManager;
class TracePluginInstancesManager;
class VEPUKovaAdapterManager;
struct BuiltinPlugin;
}  // namespace hx

namespace nubix {
class VEPUErrorCallback;
class VEPUSimulationCallback;
}  // namespace nubix

namespace dov {

class dov_simcontrol_if;
class dov_report_handler_if;
class DebugLayer;
class DOVSimulationEngineCP;
class EngineKova;
class EngineSimulationFace;
class EngineBrokerFace;
class EngineKovaFace;
class VEPUCallbackObj;
class EngineSubsystem;
class SimulationEvents;

// The one object that owns a simulation run: it drives the registered subsystems through their life cycle,
// marshals debugger and Kova work onto the simulation thread, watches the run limits and routes the simulated
// system's messages. Threads and locks are described in docs/architecture.md.
//
// Thread: the life-cycle entries run on the simulation thread (end also on a tearing-down thread); requestStop,
// deliver, runRunnable, the port handlers and message may be called from any thread.
class SimulationEngine : public hx::ComponentWithPorts,
                         public kova::r0main::KovaProxyInterface,
                         public dov_simcallback_if,
                         public EngineServices {
public:
    // Message kinds of message().
    enum MessageKind : int32_t { FatalError = -2, Error = -1, Warning = 0, Info = 1, Debug = 2 };

    // The process's engine: made on the first call (later calls only trace) and never freed, since servers and
    // late host modules may call into it until the process ends; an exit handler runs the teardown that a process
    // exit needs.
    static SimulationEngine& create(const std::string& name, dov_simcontrol_if* simControl);
    // The process's engine; without one, writes the fatal message and ends the process with exit code 1.
    static SimulationEngine& getSimulationEngine();
    // Tears the run down (through end, unless it ran) when the engine exists.
    static void destroy();
    // As destroy, but only when no subsystem is registered.
    static void destroyIfUnused();

    // simControl is borrowed for the engine's life. Tests make engines directly; the library makes one per process.
    SimulationEngine(const std::string& name, dov_simcontrol_if* simControl);
    ~SimulationEngine() override;

    // Collaborators that other libraries provide; each is borrowed, may be null, and is set before the run.
    void setSimulationEvents(SimulationEvents* events) { m_events = events; }
    // A system trace interface to use instead of the engine's own trace manager; registered as
    // "SystemTraceInterface1" of "tqxRegistry" from end of elaboration to the end of the run.
    void setSystemTrace(TQX::v1::SystemTraceInterface* trace) { m_systemTrace = trace; }
    // Where error responses to cancelled Kova requests go: the global instance's entry point.
    void setKovaReplyRoute(kova::r0main::KovaInterface* route) { m_replyRoute = route; }
    // The plug-ins compiled into the library, which specifications name as "<<internal><name>>"; borrowed.
    void setBuiltinPlugins(std::span<const hx::BuiltinPlugin> table) { m_builtinPlugins = table; }

    // Plug-ins. Specifications collect in CV_PLUGINS until the plug-ins are loaded (at connect, or at the first
    // parameter access); they are instantiated once, at connect, with the parameter values set by then.
    void loadPlugin(const std::string& name);
    void loadPlugins();
    bool instantiatePlugins();
    bool pluginsLoaded() const { return m_pluginManager != nullptr; }

    // Registration.
    void registerSubsystem(EngineSubsystem* subsystem);
    void unregisterSubsystem(EngineSubsystem* subsystem);
    std::string getComponentPrefix(const EngineSubsystem* subsystem) const;
    std::string getSystemName() const;
    size_t subsystemCount() const { return m_subsystems.size(); }

    // Life cycle. Once end has begun, connect, init, reset and resetSimulation do nothing.
    void connect(EngineSubsystem* subsystem);
    void init();
    void reset(EngineSubsystem* subsystem);
    void end();
    void resetSimulation();
    // The second console break: waits up to a second for end, and abandons the dumps that it has not written by
    // then; when end has not begun, claims it and writes only the statistics and the memory dumps.
    void consoleBreakEnd();
    void destructSimulationEngine(bool fromDestructor);

    // Stop.
    void requestStop() override;
    bool isStopRequested() const noexcept { return m_subsystems.stopRequested(); }
    bool isEndStarted() const noexcept { return m_endStarted.load(std::memory_order_acquire); }

    // Marshalling.
    void processDebug(bool reject);
    void registerSynchronousThread(uint32_t threadId);
    bool isSynchronousThread() const noexcept;
    bool getProxyingOK() override;
    bool isMarshalling() const { return m_queue.options().marshalling; }
    EventQueue& eventQueue() { return m_queue; }

    // KovaProxyInterface.
    void deliver(kova::r0main::KovaInterface* target, uint64_t instanceId, const uint64_t* message,
                 std::shared_ptr<const void> owner) override;
    int32_t processAsyncMessages(bool waitForMessages) override;

    // dov_simcallback_if.
    void notify_running() override;
    void notify_stopped() override;
    void process_pending_work() override;
    void notify_idle() override;

    // "vepuExec" handlers.
    nubix::VEPUReturn_t vepuExecPortRun();
    nubix::VEPUReturn_t vepuExecPortStepCycle(uint64_t count);
    nubix::VEPUReturn_t vepuExecPortStop();
    nubix::VEPUReturn_t vepuExecPortReset(uint32_t level);
    std::string vepuExecPortGetSystemProperty(const std::string name);
    nubix::VEPUReturn_t vepuExecPortGetTargetInfo(nubix::VEPU* vepu, nubix::VEPUTargetInfo_t* info);
    uint32_t vepuExecPortGetExecMode();
    void* vepuExecPortLockSimState();
    void vepuExecPortReleaseSimState(void* state);
    nubix::VEPUReturn_t vepuExecPortRunRunnable(hx::Runnable& runnable);

    // "simExec" handlers.
    void simExecPortStop();
    void simExecPortStopAndFatalError(const std::string text);
    void simExecPortSimShutdown();
    void simExecPortSimMessage(const char* text);
    void simExecPortSimKilled();
    nubix::RQInterface* simExecPortGetGlobalInterface();

    hx::VEPUExecutionControlProtocolHexgen& vepuExecPort() { return m_vepuExec; }
    hx::SimExecutionControlProtocolHexgen& simExecPort() { return m_simExec; }
    SimulationContext& context() { return m_context; }

    // The engine's Kova instance and its global instance; null without a scheduler.
    EngineKova* kova() { return m_kova.get(); }
    // Starts the Kova server; an empty specification listens on the first free port of the engine's range. The
    // port, or 0 after a reported failure, which counts as an error of the run: the simulation goes on without
    // waiting for a debugger. A "help" specification reports the help and ends the process with status 1.
    uint16_t startKovaServer(const std::string& connectionSpec);
    void setKovaServerPortRange(uint16_t minPort, uint16_t maxPort) {
        m_kovaPortMin = minPort;
        m_kovaPortMax = maxPort;
    }
    // Stops the Kova server by a request to the global instance; stopping none is silent.
    void stopKovaServer();
    // The port of the last server started; kept after it stops.
    uint16_t getKovaServerPort() const { return m_kovaServerPort; }
    // The thread that runs the simulation: the engine's creator until connect, then the thread that ran connect.
    uint32_t simulationThreadId() const { return m_initThreadId.load(); }

    // The debug layer: controller, target manager, broker and simulation objects, the debuggers' callbacks.
    DebugLayer& debugLayer() { return *m_debug; }

    // EngineServices.
    const std::string& engineName() const override { return m_name; }
    dov_simcontrol_if& simControl() override { return *control(); }
    dov_report_handler_if& reportHandler() override { return *reportHandlerOrNull(); }
    bool hasSubsystems() const override { return !m_subsystems.empty(); }
    bool isSingleSubsystem() const override { return m_singleSubsystem; }
    nubix::VEPUReturn_t runRunnable(hx::Runnable& runnable) override { return vepuExecPortRunRunnable(runnable); }
    nubix::VEPUReturn_t requestReset(uint32_t level) override { return vepuExecPortReset(level); }
    void registerCallingThreadAsSynchronous() override;
    std::vector<nubix::VEPUParameterInfo_t> parameterInfos() override { return getVepuParameterInfos(); }
    bool setParameter(const std::string& name, const std::string& text) override;

    // Parameters: plug-ins first, then model-side targets, then subsystems.
    bool getParameter(const std::string& name, std::string& value);
    std::map<std::string, std::string> getParameterList();
    std::vector<nubix::VEPUParameterInfo_t> getVepuParameterInfos();
    void queryVepuParameterInfos(std::vector<nubix::VEPUParameterInfo_t>& result,
                                 std::map<std::string, std::string>& staticValues, std::ostream& out);
    // Applies a parameter file; a file with errors ends the process with exit code 1 once every line was read.
    void loadParamsFile(const std::string& file);
    // The errors of loadParamsFile, reported; false when there was any. The process goes on.
    bool applyParamsFile(const std::string& file);
    bool updateDependentParameters();
    void refreshTargetInfos();
    ParameterStore* parameterStore() { return m_parameters.get(); }
    nubix::RQInterfaceRegistry& simulationRegistry() override { return m_vepuSimulationInterfaceRegistry; }

    // Message routing.
    void message(const std::string& text, int32_t kind);
    void setControlPortMessage(bool on) { m_controlPortMessage = on; }
    uint64_t getErrorCount() const { return m_errorCount.load(); }
    // The program exits that components reported; kept after the run.
    const std::vector<dov_exitcode_entry>& getExitCodeList() const;

    // Requests carried out on the live targets: breakpoints and start PCs at the start of simulation, dumps at its end.
    void addBreakpoint(std::string instance, uint64_t address, bool threadIdGiven, uint32_t threadId,
                       std::string memorySpace);
    void addStartPC(std::string instance, uint64_t address);
    void addDumpRequest(std::string instance, std::string file, std::string memorySpace, uint64_t address,
                        uint64_t size);
    std::string getFirstExecTargetName() const;

    // Loads by instance pattern; subsystems queue them until the start of simulation.
    void loadApplication(const std::string& pattern, const std::string& file);
    void loadApplicationAll(const std::string& file);
    void loadData(const std::string& pattern, const std::string& file, const std::string& address);
    void loadDataAll(const std::string& file, const std::string& address);

    // Listings written at end of elaboration, after which the run stops. An empty file name is standard output.
    void listInstances(const std::string& file);
    void listMemory(const std::string& file);
    void listRegisters(const std::string& file);
    void checkRegisters(const std::string& file);

    // Statistics are measured only when switched on before the end of elaboration.
    void setPrintStatistics(bool on);

    // The checkpoint delegates of the engine's Kova instance: save and restore the scheduler settings into the
    // directory. 0, or the Kova error code of a failure.
    int32_t kovaCheckpointSave(const std::string& directory);
    int32_t kovaCheckpointRestore(const std::string& directory);
    bool hasCheckpointParticipant() const { return m_checkpoint != nullptr; }

    // Limits, set before the start of simulation.
    void setCpuLimit(double seconds) { m_cpuLimit = seconds; }
    void setTimeLimit(double seconds) { m_timeLimit = seconds; }
    void setCycleLimit(uint64_t cycles) { m_cycleLimit = cycles; }
    void initCpuTimeLimits();
    void endCpuTimeLimits(bool quiet);
    LimitWatchdog& limitWatchdog() { return m_limits; }

    // Switches, meant for the time before init. A request made after init clears the debug and server flags.
    void enableDebug(bool vepuServer, bool runSimulation, bool debugOnly);
    void enableKovaLog(uint32_t level);
    void enableLogging(bool on);
    void printPortNumber(bool on);
    bool isVepuServerRequested() const { return m_vepuServerRequested; }
    bool isVepuLogging() const { return m_vepuLogging; }
    bool isRunSimulation() const { return m_runSimulation; }
    void setSingleSubsystem(bool on) { m_singleSubsystem = on; }
    void setDebugEnabled(bool on) { m_debugEnabled = on; }
    bool isDebugEnabled() const { return m_debugEnabled; }
    void setRunSimulation(bool on) { m_runSimulation = on; }
    void setQuiet(bool on);
    void setShutdownOnRelease(bool on);
    bool getShutdownOnRelease() const;

    // The host's scheduler; null without one, and once the process exits.
    hx::v1_scheduler::SchedulerInterfaceForComponents* scheduler() const {
        return m_scheduler.load(std::memory_order_acquire);
    }
    dov_report_handler_if* reportHandlerOrNull() const;
    // Simulated time in ticks; 0 without a scheduler, the last value read once the process exits.
    uint64_t currentTicks() const;

private:
    class SchedulerCallback : public hx::v1_scheduler::SchedulerCallback {
    public:
        explicit SchedulerCallback(SimulationEngine& engine) : m_engine(engine) {}
        const char* getName() override;
        void schedulerCallback() override;

    private:
        SimulationEngine& m_engine;
    };

    class QueueHost : public EventQueue::Host {
    public:
        explicit QueueHost(SimulationEngine& engine) : m_engine(engine) {}
        void wakeSimulation() override;
        bool hostRunning() override;
        bool rejectingWork() override;
        void reportInternalError(const char* what) override;

    private:
        SimulationEngine& m_engine;
    };

    void trace(int line, const char* format, ...) const DOV_REPORT_FORMAT(3, 4);
    bool tracing() const;
    void bindMethods();
    void printBannerFor(bool first);
    TargetRequests::Naming requestNaming() const;
    void collectStatistics();
    void printStatistics();
    void emitPhase(uint32_t phase);
    void joinSynchronousThreads();

    bool lateForLifeCycle() const;
    void connectImpl(EngineSubsystem* subsystem);
    void connectImplAll();
    void connectBegin();
    void connectEnd();
    void resetQuantum();
    void startDebug();
    void endSteps();
    void endDebug();
    void onLimitExpired(LimitWatchdog::Limit limit);
    void initCycleLimit();
    void initDebug();
    void initTrace();
    void initKova();
    void endTrace();
    void destroyInProcessEventStreams();
    void stopKovaServerDirectly();
    bool registerPlugins();
    // Reports "register plug-ins failed" for the phase and counts it as an error of the run.
    void reportRegistrationFailure(const char* phase);
    void releasePlugins();
    void deletePlugins();
    int32_t runCheckpoint(const std::string& directory, bool restoring);
    void deleteCheckpoint();
    void forEachSubsystem(void (EngineSubsystem::*step)(), bool stopOnRequest);

    // The host's simulation control, or the stand-in that the exit handler puts in its place.
    dov_simcontrol_if* control() const noexcept { return m_simControl.load(std::memory_order_acquire); }

    const std::string m_name;
    // Stands in for the host once the process exits, when the host's objects may be gone: it reports the
    // simulation stopped, takes no request and drops reports.
    class ExitedHost;
    std::unique_ptr<ExitedHost> m_exitedHost;
    std::atomic<dov_simcontrol_if*> m_simControl;  // borrowed; the stand-in after the exit handler
    std::atomic<hx::v1_scheduler::SchedulerInterfaceForComponents*> m_scheduler{
        nullptr};                                  // borrowed; null without a host scheduler and after the exit handler
    std::atomic<bool> m_hostGone{false};           // set by the exit handler
    mutable std::atomic<uint64_t> m_lastTicks{0};  // the simulated time last read from the scheduler
    SimulationEvents* m_events = nullptr;          // borrowed
    kova::r0main::KovaInterface* m_replyRoute = nullptr;  // borrowed

    SubsystemList m_subsystems;
    SimulationContext m_context;
    nubix::RQInterfaceRegistry m_vepuSimulationInterfaceRegistry;
    nubix::RQInterfaceRegistry m_tqxInterfaceRegistry;
    nubix::RQInterfaceRegistry m_schedulerInterfaceRegistry;
    hx::VEPUExecutionControlProtocolHexgen m_vepuExec;
    hx::SimExecutionControlProtocolHexgen m_simExec;

    // Once-only steps; set on the simulation thread, read anywhere.
    bool m_connectStarted = false;
    bool m_initDone = false;
    bool m_resetDone = false;
    bool m_elaborated = false;  // the shared steps at the end of elaboration ran
    bool m_started = false;     // the shared steps at the start of simulation ran
    std::atomic<bool> m_endStarted{false};
    std::atomic<bool> m_destructed{false};
    uint64_t m_connectCount = 0;
    uint64_t m_resetCount = 0;
    enum class EndState { NotStarted, Running, Finished, ClaimedByBreak };
    std::mutex m_endLock;  // guards m_endState
    std::condition_variable m_endChanged;
    EndState m_endState = EndState::NotStarted;
    std::atomic<uint32_t> m_initThreadId{0};

    std::atomic<bool> m_debugEnabled{false};
    bool m_runSimulation = true;
    bool m_vepuServerRequested = false;
    bool m_singleSubsystem = false;
    bool m_controlPortMessage = false;
    bool m_quiet = false;
    bool m_validation = false;
    bool m_vepuLogging = false;
    uint16_t m_kovaPortMin = 7100;
    uint16_t m_kovaPortMax = 7163;
    uint16_t m_kovaServerPort = 0;
    RunStatistics m_statistics;

    double m_cpuLimit = -1.0;
    double m_timeLimit = -1.0;
    uint64_t m_cycleLimit = 0;
    std::atomic<uint64_t> m_errorCount{0};

    QueueHost m_queueHost;
    EventQueue m_queue;
    SchedulerCallback m_schedulerCallback;
    bool m_schedulerCallbackRemoved = false;
    LimitWatchdog m_limits;
    // Last: it uses the members above and is destroyed first.
    std::unique_ptr<DebugLayer> m_debug;
    std::unique_ptr<TargetRequests> m_requests;              // null without a report handler
    std::unique_ptr<TargetListings> m_listings;              // null without a report handler
    std::unique_ptr<ParameterStore> m_parameters;            // null without a report handler
    std::unique_ptr<LoadRouting> m_loads;                    // null without a report handler
    std::unique_ptr<ExitCodeTrace> m_exitCodes;              // null without a report handler
    TQX::v1::SystemTraceInterface* m_systemTrace = nullptr;  // borrowed, or m_traceManager
    std::unique_ptr<hx::HXTraceManager> m_traceManager;      // made at end of elaboration, deleted by its end
    // The Kova adapters of the components: made at end of elaboration, deleted at the end of the run.
    std::unique_ptr<hx::VEPUKovaAdapterManager> m_kovaAdapters;
    std::span<const hx::BuiltinPlugin> m_builtinPlugins;  // borrowed
    // The plug-in manager outlives the instances manager: the libraries stay loaded until the instances are gone.
    std::unique_ptr<hx::TracePluginManager> m_pluginManager;             // made by loadPlugins
    std::unique_ptr<hx::TracePluginInstancesManager> m_pluginInstances;  // made by instantiatePlugins
    std::vector<std::string> m_pluginTargets;                            // the plug-ins registered as debug targets
    bool m_pluginsReleased = false;
    bool m_pluginsDeleted = false;
    std::unique_ptr<DOVSimulationEngineCP> m_checkpoint;  // null without a scheduler
    std::unique_ptr<EngineKova> m_kova;                   // null without a scheduler
    // The faces of the simulation registry: "nubix.VEPUSimulation2", "nubix.VEPUBroker2", "hx.RQKovaInterface".
    std::unique_ptr<EngineSimulationFace> m_simulationFace;
    std::unique_ptr<EngineBrokerFace> m_brokerFace;
    std::unique_ptr<EngineKovaFace> m_kovaFace;
    // Made by initDebug: the targets' call loggers and the callback objects that take their text output.
    std::vector<std::unique_ptr<nubix::VEPU>> m_vepuLoggers;
    struct CallbackRegistration {
        nubix::VEPU* target;  // borrowed: the target or its logger
        std::unique_ptr<VEPUCallbackObj> callback;
    };
    std::vector<CallbackRegistration> m_callbackObjects;
};

}  // namespace dov
