/*
 * Drives a simulation run for the host. The engine is created once per process, finds the host's
 * scheduler, takes the registered subsystems through connect, init, reset and end, and emits phase
 * events along the way. Flags and an end state make repeated or late calls return without effect.
 * Work from other threads passes through the event queue, and the life cycle steps hold that
 * queue's ModelScope while they touch the model. Limits, fatal messages and failed setup steps all
 * leave the run through requestStop, while destroy and process exit share one teardown that runs
 * once.
 */
#include "Framework/Engine/SimulationEngine.h"

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string_view>
#include <thread>
#include <typeinfo>
#include <vector>

#include "Framework/Engine/DOVSimulationEngineCP.h"
#include "Framework/Engine/EngineFaces.h"
#include "Framework/Engine/EngineKova.h"
#include "Framework/Engine/EngineSubsystem.h"
#include "Framework/Engine/ParameterFile.h"
#include "Framework/Engine/SimulationEvents.h"
#include "Framework/dov/DebugLayer.h"
#include "Framework/dov/DebugTargetController.h"
#include "Framework/dov/VEPUBrokerImpl.h"
#include "Framework/dov/VEPUCallbackObj.h"
#include "Framework/dov/VEPUSimulationImpl.h"
#include "Framework/dov/VEPUTargetManager.h"
#include "checkpoint/DOVStreamInterface.h"
#include "interfaces/host/MessageIds.h"
#include "interfaces/host/SimControl.h"
#include "interfaces/nubix/VEPU.h"
#include "interfaces/nubix/VEPUEnumerations.h"
#include "interfaces/nubix/VEPUErrorCallback.h"
#include "interfaces/nubix/VEPUSimulationCallback.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "interfaces/nubix/VEPUTextField.h"
#include "interfaces/scheduler/SchedulerInterfaceForComponents.h"
#include "interfaces/trace/SystemTraceInterface.h"
#include "kova/codec/KovaError.h"
#include "kova/codec/KovaErrorCode.h"
#include "kova/codec/KovaRecords.h"
#include "kova/codec/KovaRequestSender.h"
#include "kova/instance/KovaChannelRegistry.h"
#include "kova/instance/KovaGlobalInstance.h"
#include "kova/instance/KovaInstance.h"
#include "logger/VEPULogger.h"
#include "os/Process.h"
#include "os/System.h"
#include "plugins/adapters/VEPUKovaAdapterManager.h"
#include "plugins/hosting/TracePluginInstancesManager.h"
#include "plugins/hosting/TracePluginManager.h"
#include "support/process/AsyncEvent.h"
#include "support/process/Banner.h"
#include "support/process/ParamsLogger.h"
#include "support/process/SingletonRegistry.h"
#include "support/util/Environment.h"
#include "support/util/StringUtils.h"
#include "trace/HXTraceManager.h"

namespace dov {

namespace {

constexpr const char* kTraceCategory = "SimulationEngine";
constexpr const char* kSourceFile = "Framework/Engine/DOVSimulationEngine";
constexpr const char* kStopReason = "Simulation is stopping. Reason";
constexpr const char* kMarshallingWarning =
    "Marshalling Kova and VEPU function calls onto the simulation thread is globally\n"
    "disabled because CV_DOV_DISABLE_VEPU_PROXYING is set to 1.\n"
    "This is only safe when calling Kova or VEPU functions from threads which are\n"
    "inherently synchronized with the simulation thread (e.g. while the simulation\n"
    "thread is blocked by a surrounding tool).\n"
    "Calling Kova or VEPU functions from threads without any additional\n"
    "synchronization will lead to random crashes or other misbehavior.\n"
    "The intended way is to not set this environment variable and instead declare\n"
    "each thread that is inherently synchronous with the simulation thread by\n"
    "calling dov_register_synchronous_thread(). For these threads the marshalling is\n"
    "then disabled.";
// How long a console break waits for an end that is already running before it gives up on it.
constexpr std::chrono::seconds kConsoleBreakWait{1};

// Kova simulation phases.
enum Phase : uint32_t {
    // These values go as they stand to notifySimPhase, so a new name must not renumber the others;
    // 16 to 18 have no name here.
    kPluginLoadingComplete = 0,
    kInstantiateEnter = 1,
    kInstantiate = 2,
    kInstantiateLeave = 3,
    kInitEnter = 4,
    kInit = 5,
    kInitLeave = 6,
    kBeforeEndOfElaboration = 7,
    kEndOfElaboration = 8,
    kInitialResetEnter = 9,
    kInitialReset = 10,
    kInitialResetLeave = 11,
    kStartOfSimulation = 12,
    kResetEnter = 13,
    kReset = 14,
    kResetLeave = 15,
    kEndOfSimulation = 19,
    kTerminateEnter = 20,
    kTerminate = 21,
    kTerminateLeave = 22,
};

// The reason code of the simulation-time event that the run and stop notifications emit.
constexpr uint32_t kTimeEventRunStateChanged = 1;

// The simulation reset that a debugger requests; nobody waits for it.
class ResetVEPUEvent : public HXAsyncEvent {
public:
    explicit ResetVEPUEvent(SimulationEngine& engine) : HXAsyncEvent(false), m_engine(engine) {}

protected:
    bool action() override {
        m_engine.resetSimulation();
        return false;
    }

private:
    SimulationEngine& m_engine;
};

// Set once by create and cleared only by the destructor of that same engine. It is atomic because
// the exit handler and other threads may read it at any time.
std::atomic<SimulationEngine*> g_engine{nullptr};

void runExitTeardown() {
    if (SimulationEngine* engine = g_engine.load()) {
        // The argument selects the exit path of the teardown, which keeps the engine's objects
        // alive for modules that still call in.
        engine->destructSimulationEngine(true);
    }
}

}  // namespace

// ---- the host after exit ----------------------------------------------------------------------------------------

class SimulationEngine::ExitedHost : public dov_simcontrol_if {
public:
    // A host that does nothing, put in the place of the real one when the process exits. Code that
    // still asks for the host control then sees a stopped simulation and a report handler that
    // swallows its messages, and does not touch host objects that may already be destroyed.
    nubix::RQInterface* get_scheduler_interface() override { return nullptr; }
    dov_report_handler_if* get_report_handler() override { return &m_reports; }
    void run() override {}
    void stop() override {}
    bool is_running() override { return false; }
    void notify_pending_work() override {}
    void shutdown() override {}
    void add_callback(dov_simcallback_if*) override {}
    void remove_callback(dov_simcallback_if*) override {}

private:
    class Silent : public dov_report_handler_if {
    public:
        void set_verbosity_level(int) override {}
        int get_verbosity_level() override { return 0; }
        void report_info(const char*, const char*, int, const char*, ...) override {}
        void report_info_verbose(int, const char*, const char*, int, const char*, ...) override {}
        void report_warning(const char*, const char*, int, const char*, ...) override {}
        void report_error(const char*, const char*, int, const char*, ...) override {}
        void report_fatal(const char*, const char*, int, const char*, ...) override {}
    };
    Silent m_reports;
};

// ---- process engine ----------------------------------------------------------------------------------------------

SimulationEngine& SimulationEngine::create(const std::string& name, dov_simcontrol_if* simControl) {
    // The initialiser of a local static runs once, even when threads arrive together. A later call
    // therefore gets the first engine back, and its name and host control are used for nothing but
    // the trace line.
    static SimulationEngine* const engine = [&] {
        // Nothing deletes this object: static destructors and exit handlers of other modules may
        // still reach the engine, so it stays until the process is gone.
        auto* made = new SimulationEngine(name, simControl);
        g_engine.store(made);
        // The exit handler stops the Kova server, which releases the clients' channels. Static objects are destroyed
        // in the reverse order of their making, interleaved with exit handlers: whatever that stop uses must be made
        // before the handler is registered, or it is gone when the handler runs.
        (void)kova::r0main::KovaChannelEntry::releaseMarker();
        std::atexit(runExitTeardown);
        return made;
    }();
    engine->trace(__LINE__, "create('%s', %p)", name.c_str(), static_cast<void*>(simControl));
    return *engine;
}

SimulationEngine& SimulationEngine::getSimulationEngine() {
    SimulationEngine* engine = g_engine.load();
    if (engine == nullptr) {
        // Without an engine there is no host control and so no report handler; stderr is the place
        // left for the message.
        std::fputs("Fatal: simulation not properly initialized: did you forget to call dov_initialize()?\n", stderr);
        std::exit(1);  // NOLINT(concurrency-mt-unsafe): the process ends here
    }
    return *engine;
}

void SimulationEngine::destroy() {
    if (SimulationEngine* engine = g_engine.load()) {
        engine->trace(__LINE__, "destroy()");
        engine->destructSimulationEngine(false);
    }
}

void SimulationEngine::destroyIfUnused() {
    SimulationEngine* engine = g_engine.load();
    // Registered subsystems still depend on the engine, so the teardown runs only when the list is
    // empty.
    if (engine != nullptr && engine->m_subsystems.empty()) {
        engine->trace(__LINE__, "destroy()");
        engine->destructSimulationEngine(false);
    }
}

// ---- construction ------------------------------------------------------------------------------------------------

SimulationEngine::SimulationEngine(const std::string& name, dov_simcontrol_if* simControl)
    : hx::ComponentWithPorts(name),
      m_name(name),
      m_exitedHost(std::make_unique<ExitedHost>()),
      m_simControl(simControl),
      m_vepuSimulationInterfaceRegistry("dov::SimulationEngine::m_vepuSimulationInterfaceRegistry"),
      m_tqxInterfaceRegistry("dov::SimulationEngine::m_tqxInterfaceRegistry"),
      m_schedulerInterfaceRegistry("dov::SimulationEngine::m_schedulerInterfaceRegistry"),
      m_initThreadId(EventQueue::currentThreadId()),
      m_queueHost(*this),
      m_queue(m_queueHost),
      m_schedulerCallback(*this),
      m_limits([this](LimitWatchdog::Limit limit) { onLimitExpired(limit); }),
      m_debug(std::make_unique<DebugLayer>(*this)) {
    m_validation = hx::isEnVarSet("KORRIN_VALIDATION");
    m_vepuLogging = hx::isEnVarSet("HX_ENABLE_VEPU_LOG");
    // The helpers below report through the host's handler and exist only where the host supplies
    // one. Their users in this class test the pointers before use; a new caller has to do the
    // same.
    if (dov_report_handler_if* handler = reportHandlerOrNull()) {
        m_requests = std::make_unique<TargetRequests>(*handler, m_debug->targetManager());
        m_listings = std::make_unique<TargetListings>(*handler, m_debug->targetManager());
        // The last two arguments are bound as references, so the store sees later changes of the
        // flags. What it knows as "started" is m_resetDone, which the first reset sets, and not
        // m_started, which follows only when the last subsystem has been reset.
        m_parameters = std::make_unique<ParameterStore>(*handler, m_debug->targetManager(), m_subsystems,
                                                        m_singleSubsystem, m_resetDone);
        m_exitCodes = std::make_unique<ExitCodeTrace>(*handler);
        m_loads = std::make_unique<LoadRouting>(*handler, m_debug->targetManager(), m_subsystems, *m_requests,
                                                m_singleSubsystem);
    }
    trace(__LINE__, "SimulationEngine('%s', %p)", name.c_str(), static_cast<void*>(simControl));
    m_context.setSimulationEngine(this);

    // The single-threaded switch is read before anything that could start a server.
    EventQueue::Options options;
    options.singleThreaded = hx::isEnVarSet("ZYN_VALIDATION_DSO_SINGLE_THREADED");

    nubix::RQInterface* source = control() != nullptr ? control()->get_scheduler_interface() : nullptr;
    // Without a scheduler the constructor stops early. The engine exists but has no Kova instance,
    // published ports or host callback; connect later notices the missing scheduler and requests a
    // stop. The queue still gets its options, because it can be used in that state.
    if (source == nullptr) {
        if (dov_report_handler_if* handler = reportHandlerOrNull()) {
            handler->report_error(DOV_ID_GET_SCHEDULER, kSourceFile, __LINE__, "%s: null pointer returned",
                                  m_name.c_str());
        }
        m_queue.setOptions(options);
        return;
    }
    m_scheduler = nubix::obtain<hx::v1_scheduler::SchedulerInterfaceForComponents>(source);
    if (scheduler() == nullptr) {
        if (dov_report_handler_if* handler = reportHandlerOrNull()) {
            handler->report_error(DOV_ID_GET_SCHEDULER, kSourceFile, __LINE__, "%s: %s:%u: interface not found",
                                  m_name.c_str(), hx::v1_scheduler::SchedulerInterfaceForComponents::kInterfaceName,
                                  hx::v1_scheduler::SchedulerInterfaceForComponents::kInterfaceRevision);
        }
        m_queue.setOptions(options);
        return;
    }

    hx::ComponentRegistry& components = m_context.componentRegistry();
    components.registerComponent("scheduler", &m_schedulerInterfaceRegistry);
    m_schedulerInterfaceRegistry.RegisterInterface(
        hx::v1_scheduler::SchedulerInterfaceForComponents::kInterfaceName,
        hx::v1_scheduler::SchedulerInterfaceForComponents::kInterfaceRevision, scheduler());
    components.registerComponent("vepuSimulation", &m_vepuSimulationInterfaceRegistry);
    components.registerComponent("tqxRegistry", &m_tqxInterfaceRegistry);
    // The faces stand between the registry and the debug layer's objects. The registry is given
    // their raw pointers, so the destructor unregisters them before it deletes them.
    m_simulationFace = std::make_unique<EngineSimulationFace>(m_debug->simulation(), m_vepuSimulationInterfaceRegistry,
                                                              [this] { trace(__LINE__, "ObtainInterface()"); });
    m_brokerFace = std::make_unique<EngineBrokerFace>(m_debug->broker(), m_vepuSimulationInterfaceRegistry);
    m_vepuSimulationInterfaceRegistry.RegisterInterface(nubix::VEPUSimulation::kInterfaceName, 0,
                                                        m_simulationFace.get());
    m_vepuSimulationInterfaceRegistry.RegisterInterface(nubix::VEPUBroker::kInterfaceName, 0, m_brokerFace.get());

    // The simulation is looked up by its published name, and the checkpoint participant is made
    // only when that lookup yields the interface. Without the participant runCheckpoint returns 0
    // at once.
    if (nubix::RQInterface* simulation = m_context.componentRegistry().findComponent("vepuSimulation");
        nubix::obtain<nubix::VEPUSimulation>(simulation) != nullptr) {
        m_checkpoint =
            std::make_unique<DOVSimulationEngineCP>(nubix::obtain<nubix::VEPUSimulation>(simulation), *scheduler());
        m_vepuSimulationInterfaceRegistry.RegisterInterface("CheckpointInterface0", 0, m_checkpoint.get());
    }

    // The host may call back from here on. This line is reached only with a scheduler, which is
    // why endSteps tests for one before it removes the callback again.
    control()->add_callback(this);
    bindMethods();
    publishPeerPort("vepuExec", &m_vepuExec);
    publishPeerPort("simExec", &m_simExec);

    std::string proxying;
    if (hx::getEnVarIfSet("CV_DOV_DISABLE_VEPU_PROXYING", proxying)) {
        // The variable disables, the option enables, hence the negation: "1" turns marshalling off
        // and prints the warning, while a false value leaves it on.
        options.marshalling = !hx::stringToBool(proxying);
        if (!options.marshalling) {
            if (dov_report_handler_if* handler = reportHandlerOrNull()) {
                handler->report_warning(DOV_ID_DISABLE_THREAD_MARSHALLING, kSourceFile, __LINE__, "%s",
                                        kMarshallingWarning);
            }
        }
    }
    m_queue.setOptions(options);
    // The thread that builds the engine counts as synchronous with the simulation. Further threads
    // join when they enter connect or end, or by being registered explicitly.
    m_queue.registerSynchronousThread(m_initThreadId);
    initKova();
}

void SimulationEngine::initKova() {
    m_kova = std::make_unique<EngineKova>(*this);
    m_kovaFace = std::make_unique<EngineKovaFace>(&m_kova->global(), m_vepuSimulationInterfaceRegistry);
    m_vepuSimulationInterfaceRegistry.RegisterInterface(hx::RQKovaInterface::kInterfaceName,
                                                        hx::RQKovaInterface::kInterfaceRevision, m_kovaFace.get());
    m_context.interfaceRegistry().RegisterInterface(hx::RQKovaInterface::kInterfaceName,
                                                    hx::RQKovaInterface::kInterfaceRevision, m_kovaFace.get());
    // Kova receives the phase and log events only when no other receiver has been set. m_events
    // may thus point at the object that m_kova owns, so the destructor clears it before it deletes
    // that object.
    if (m_events == nullptr) {
        m_events = m_kova.get();
    }
    std::string start;
    // The first variable that is set decides alone. With KOVA_START_SERVER set to a false value, a
    // true KOVA_ALLOW_REMOTE_CONNECTION is not even read and no server starts.
    if (hx::getEnVarIfSet("KOVA_START_SERVER", start) || hx::getEnVarIfSet("KOVA_ALLOW_REMOTE_CONNECTION", start)) {
        bool notABoolean = false;
        if (hx::stringToBool(start, &notABoolean) && !notABoolean) {
            startKovaServer("");
        }
    }
    // The limit thread must end before a fork of the process and start again in both processes after it. Nothing
    // here forks; the handlers serve whoever does.
    try {
        kova::r0main::KovaInstance& instance = m_kova->instance();
        instance.enableEvent("KOVA_SIM_PHASE_FORK_PREPARE", std::function<void()>([this] { m_limits.forkPrepare(); }),
                             true);
        instance.enableEvent("KOVA_SIM_PHASE_FORK_DONE_CHILD",
                             std::function<void()>([this] { m_limits.forkDoneChild(); }), true);
        instance.enableEvent("KOVA_SIM_PHASE_FORK_DONE_PARENT",
                             std::function<void()>([this] { m_limits.forkDoneParent(); }), true);
    } catch (const kova::r0main::KovaErrorException& error) {
        // A failure here costs the fork handling alone, so it is traced and the engine goes on.
        trace(__LINE__, "Failed to initialize fork mechanism: %s", error.what());
    }
}

// Starts the TCP server and returns its port, or 0 when there is no Kova instance or the start
// failed. A non-empty connection spec decides where it listens; an empty one leaves the choice to
// the range from m_kovaPortMin to m_kovaPortMax. A server that already runs is no error, and the
// call then returns the port known so far.
uint16_t SimulationEngine::startKovaServer(const std::string& connectionSpec) {
    trace(__LINE__, "startKovaServer(%s)", connectionSpec.c_str());
    if (!m_kova) {
        return 0;
    }
    bool printPort = false;
    std::string print;
    if (hx::getEnVarIfSet("KOVA_PRINT_PORT_NUMBER", print)) {
        errno = 0;
        char* rest = nullptr;
        const unsigned long long number = std::strtoull(print.c_str(), &rest, 0);
        // Base 0 accepts decimal, octal and hexadecimal text. "1" and "0x1" ask for the port line;
        // "0" does not, and neither does "yes", where no digit is consumed and rest stays at the
        // start.
        printPort = rest != print.c_str() && number != 0;
    }
    kova::r0main::KovaInstance& instance = m_kova->instance();
    try {
        if (!connectionSpec.empty()) {
            uint64_t port = kova::r0main::KovaGlobalInstance::kNone;
            instance.throwingCaller().tcpServer_start(port, connectionSpec);
            // A connection that has no port number leaves kNone in the variable, which is reported
            // as 0.
            m_kovaServerPort = port == kova::r0main::KovaGlobalInstance::kNone ? 0 : static_cast<uint16_t>(port);
        } else {
            uint16_t port = 0;
            instance.throwingCaller().tcpServer_start(port, m_kovaPortMin, m_kovaPortMax);
            m_kovaServerPort = port;
        }
    } catch (const kova::r0main::KovaErrorException& error) {
        dov_report_handler_if* handler = reportHandlerOrNull();
        switch (error.getErrorCode()) {
        case kova::r0main::E_server_already_running:
            // The running server's port is asked for only when it is to be printed; otherwise
            // m_kovaServerPort keeps its earlier value.
            if (printPort) {
                uint16_t port = 0;
                const int32_t code = instance.nonThrowingCaller().tcpServer_getPort(port);
                if (code != 0) {
                    if (handler != nullptr) {
                        handler->report_error("Kova tcpServer_getPort() failed", kSourceFile, __LINE__, "%s",
                                              kova::r0main::getKovaErrorCodeName(code));
                    }
                    // Without a known port there is nothing true to print.
                    printPort = false;
                } else {
                    m_kovaServerPort = port;
                }
            }
            break;
        case kova::r0main::E_help_message:
            if (handler != nullptr) {
                handler->report_error("TCP server not started because \"help\" was specified", kSourceFile, __LINE__,
                                      "\n\n%s", error.getMessage().c_str());
            }
            std::exit(1);  // NOLINT(concurrency-mt-unsafe): the process ends here
        default:
            // A server that was asked for and is not there fails the run, although the run goes on.
            ++m_errorCount;
            if (handler != nullptr) {
                handler->report_error("Starting Kova TCP server failed", kSourceFile, __LINE__, "%s", error.what());
            }
            return 0;
        }
    }
    if (printPort) {
        // Flushing on both sides keeps the line apart from earlier output and hands it at once to
        // a process that reads it through a pipe, where stdout is normally buffered in blocks.
        std::fflush(stdout);
        std::printf("Kova server started listening to port %d\n", static_cast<int>(m_kovaServerPort));
        std::fflush(stdout);
    }
    // A server started before init puts the run in debug mode: startDebug then leaves the targets
    // stopped unless m_runSimulation is set, and notify_stopped does not end the run. After init
    // the assignment yields false.
    m_debugEnabled = !m_initDone;
    return m_kovaServerPort;
}

void SimulationEngine::stopKovaServer() {
    trace(__LINE__, "stopKovaServer()");
    if (!m_kova) {
        return;
    }
    const int32_t code = m_kova->instance().defaultCaller().tcpServer_stop();
    // Stopping a server that does not run counts as done, so callers need not know whether one was
    // started.
    if (code != 0 && code != kova::r0main::E_server_not_running) {
        if (dov_report_handler_if* handler = reportHandlerOrNull()) {
            handler->report_error("stop Kova TCP server failed", kSourceFile, __LINE__, "%s",
                                  kova::r0main::getKovaErrorCodeName(code));
        }
    }
}

// Goes straight to the global instance, without the caller layer, tracing or error report of
// stopKovaServer. The teardown uses this form, since at exit the host may already be gone.
void SimulationEngine::stopKovaServerDirectly() {
    if (m_kova) {
        m_kova->global().stopServer();
    }
}

void SimulationEngine::enableDebug(bool vepuServer, bool runSimulation, bool debugOnly) {
    trace(__LINE__, "enableDebug(vepuServer=%s, runSimulation=%s, debugOnly=%s)", hx::boolToString(vepuServer),
          hx::boolToString(runSimulation), hx::boolToString(debugOnly));
    // One of the three reasons is enough for debug mode, but only before init, because initDebug
    // and the rest of the run build on the choice. The run flag below is taken over at any time.
    m_debugEnabled = (debugOnly || hx::isEnVarSet("CV_ALLOW_DEBUG_PLUGIN") || vepuServer) && !m_initDone;
    m_runSimulation = runSimulation;
    m_vepuServerRequested = vepuServer && !m_initDone;
}

void SimulationEngine::enableKovaLog(uint32_t level) {
    trace(__LINE__, "enableKovaLog(%u)", level);
    if (m_kova) {
        m_kova->global().setLogLevel(level);
        m_kova->setSimulationLogLevel(level);
    }
    // The environment variables count one lower than the engine's level: 3 becomes "2", while 1
    // and 0 both become "0". The test for zero keeps the unsigned subtraction from wrapping.
    const std::string text = std::to_string(level == 0 ? 0U : level - 1);
    hx::setEnVar("KOVA_TCP_SERVER_VERBOSE", text.c_str());
    hx::setEnVar("KOVA_TCP_CLIENT_VERBOSE", text.c_str());
}

void SimulationEngine::enableLogging(bool on) {
    trace(__LINE__, "enableLogging(%s)", hx::boolToString(on));
    if (on) {
        hx::setEnVar("HX_ENABLE_VEPU_LOG", "1");
        m_vepuLogging = true;
    } else {
        // Switching off goes back to what the environment says, as the constructor did.
        m_vepuLogging = hx::isEnVarSet("HX_ENABLE_VEPU_LOG");
    }
}

void SimulationEngine::printPortNumber(bool on) {
    trace(__LINE__, "printPortNumber(%s)", hx::boolToString(on));
    if (on) {
        hx::setEnVar("SERVER_VEPU_PRINT_PORT", "1");
        hx::setEnVar("KOVA_PRINT_PORT_NUMBER", "1");
    }
}

SimulationEngine::~SimulationEngine() {
    destructSimulationEngine(true);
    // Only engines other than the process's one are ever destroyed (the process's engine lives until the process
    // ends), so nothing can reach these plug-ins any more: instances that the run did not release end here.
    if (m_pluginInstances && !m_pluginsReleased) {
        m_pluginInstances->ReleaseInstances();
        m_pluginsReleased = true;
    }
    for (const std::string& name : m_pluginTargets) {
        m_debug->targetManager().unregisterTarget(name);
    }
    m_pluginTargets.clear();
    m_pluginInstances.reset();
    m_pluginManager.reset();
    // The receiver may be the Kova object that is deleted a few lines below.
    m_events = nullptr;
    m_kovaAdapters.reset();
    // An interface leaves both registries before its face is deleted, so a lookup in between finds
    // nothing instead of a dangling pointer.
    m_context.interfaceRegistry().UnregisterInterface(hx::RQKovaInterface::kInterfaceName);
    m_vepuSimulationInterfaceRegistry.UnregisterInterface(hx::RQKovaInterface::kInterfaceName);
    m_kovaFace.reset();
    m_kova.reset();
    deleteCheckpoint();
    // These helpers hold references to the target manager inside m_debug, and m_loads also one to
    // m_requests. They therefore go before m_debug, and m_loads before m_requests.
    m_exitCodes.reset();
    m_loads.reset();
    m_parameters.reset();
    m_listings.reset();
    m_requests.reset();
    m_vepuSimulationInterfaceRegistry.UnregisterInterface(nubix::VEPUSimulation::kInterfaceName);
    m_vepuSimulationInterfaceRegistry.UnregisterInterface(nubix::VEPUBroker::kInterfaceName);
    m_simulationFace.reset();
    m_brokerFace.reset();
    m_debug.reset();
    SimulationEngine* self = this;
    // The global pointer is cleared only if it names this engine; destroying a different one
    // leaves the process's engine in place.
    g_engine.compare_exchange_strong(self, nullptr);
}

void SimulationEngine::registerCallingThreadAsSynchronous() {
    joinSynchronousThreads();
}

bool SimulationEngine::setParameter(const std::string& name, const std::string& text) {
    // Plug-in parameters are looked up first, and they are known only once the plug-ins are
    // loaded. The other parameter calls load them for the same reason.
    loadPlugins();
    return m_parameters && m_parameters->setParameter(name, text);
}

bool SimulationEngine::getParameter(const std::string& name, std::string& value) {
    loadPlugins();
    return m_parameters && m_parameters->getParameter(name, value);
}

std::map<std::string, std::string> SimulationEngine::getParameterList() {
    loadPlugins();
    return m_parameters ? m_parameters->getParameterList() : std::map<std::string, std::string>{};
}

std::vector<nubix::VEPUParameterInfo_t> SimulationEngine::getVepuParameterInfos() {
    std::vector<nubix::VEPUParameterInfo_t> result;
    std::map<std::string, std::string> none;
    std::ostringstream discarded;
    queryVepuParameterInfos(result, none, discarded);
    return result;
}

void SimulationEngine::queryVepuParameterInfos(std::vector<nubix::VEPUParameterInfo_t>& result,
                                               std::map<std::string, std::string>& staticValues, std::ostream& out) {
    result.clear();
    loadPlugins();
    if (m_parameters) {
        m_parameters->queryVepuParameterInfos(result, staticValues, out);
    }
}

// Applies what it can instead of stopping at the first bad line, and returns false if any part
// failed; the assignments before and after a bad line still take effect. An empty file name means
// that there is nothing to apply and counts as success.
bool SimulationEngine::applyParamsFile(const std::string& file) {
    if (file.empty()) {
        return true;
    }
    dov_report_handler_if* handler = reportHandlerOrNull();
    auto error = [&](const char* format, unsigned line, const std::string& name) {
        if (handler != nullptr) {
            handler->report_error(DOV_ID_CONFIG_FILE_ERROR, kSourceFile, __LINE__, format, file.c_str(), line,
                                  name.c_str());
        }
    };
    std::ifstream in;
    if (os::opensForReading(file)) {
        in.open(file);
    }
    if (!in.is_open()) {
        error("%s: Opening file", 0, {});
        return false;
    }
    const ParameterFile parsed = ParameterFile::parse(in);
    bool ok = !parsed.readFailed;
    if (parsed.readFailed) {
        error("%s: Opening file", 0, {});
    }
    // Errors and assignments are reported in line order.
    size_t nextError = 0;
    auto reportErrorsBefore = [&](unsigned line) {
        for (; nextError < parsed.errors.size() && parsed.errors[nextError].line < line; ++nextError) {
            const ParameterFile::Error& bad = parsed.errors[nextError];
            error(bad.text == "Missing lvalue" ? "%s:%u: Missing lvalue" : "%s:%u: Missing '='", bad.line, {});
            ok = false;
        }
    };
    for (const ParameterFile::Assignment& assignment : parsed.assignments) {
        reportErrorsBefore(assignment.line);
        if (!setParameter(assignment.name, assignment.value)) {
            error("%s:%u: Could not set parameter '%s'", assignment.line, assignment.name);
            ok = false;
        }
    }
    // The largest line number as bound flushes the errors that follow the last assignment, or all
    // of them when there is no assignment.
    reportErrorsBefore(~0u);
    return ok;
}

void SimulationEngine::loadParamsFile(const std::string& file) {
    if (applyParamsFile(file)) {
        return;
    }
    if (dov_report_handler_if* handler = reportHandlerOrNull()) {
        handler->report_fatal(DOV_ID_CONFIG_FILE_ERROR, kSourceFile, __LINE__, "%s: Error(s) occurred when reading",
                              file.c_str());
    }
    std::exit(1);  // NOLINT(concurrency-mt-unsafe): the process ends here
}

bool SimulationEngine::updateDependentParameters() {
    return !m_parameters || m_parameters->updateDependentParameters();
}

void SimulationEngine::refreshTargetInfos() {
    if (m_parameters) {
        m_parameters->refreshTargetInfos();
    }
}

void SimulationEngine::setQuiet(bool on) {
    m_quiet = on;
    if (dov_report_handler_if* handler = reportHandlerOrNull()) {
        handler->set_verbosity_level(0);
    }
}

void SimulationEngine::setShutdownOnRelease(bool on) {
    m_debug->setShutdownOnRelease(on);
}

bool SimulationEngine::getShutdownOnRelease() const {
    return m_debug->shutdownOnRelease();
}

dov_report_handler_if* SimulationEngine::reportHandlerOrNull() const {
    // Asked anew at each call and not cached, because the exit path replaces the host control
    // while other threads may still report.
    return control() != nullptr ? control()->get_report_handler() : nullptr;
}

bool SimulationEngine::tracing() const {
    dov_report_handler_if* handler = reportHandlerOrNull();
    return handler != nullptr && handler->get_verbosity_level() >= dov_trace_verbosity;
}

void SimulationEngine::trace(int line, const char* format, ...) const {
    dov_report_handler_if* handler = reportHandlerOrNull();
    // The level is tested before the text is formatted, so a trace call costs little when tracing
    // is off.
    if (handler == nullptr || handler->get_verbosity_level() < dov_trace_verbosity) {
        return;
    }
    char text[2048];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    // The text is already formatted and goes through "%s", so a percent sign in a name or path is
    // not taken for a format. Text beyond 2047 characters was cut by the buffer above.
    handler->report_info_verbose(dov_trace_verbosity, kTraceCategory, kSourceFile, line, "%s", text);
}

uint64_t SimulationEngine::currentTicks() const {
    // Loaded once and kept: the exit path may store null at any moment, and a second load could
    // differ from the one that was tested.
    hx::v1_scheduler::SchedulerInterfaceForComponents* const source = scheduler();
    if (m_hostGone.load(std::memory_order_acquire) || source == nullptr) {
        return m_lastTicks.load(std::memory_order_relaxed);
    }
    const uint64_t ticks = source->getCurrentTicks(nullptr);
    // Remembered for calls after the host is gone, which then report the last time that was read
    // and no longer ask the scheduler.
    m_lastTicks.store(ticks, std::memory_order_relaxed);
    return ticks;
}

void SimulationEngine::emitPhase(uint32_t phase) {
    if (m_events != nullptr) {
        m_events->notifySimPhase(currentTicks(), phase);
    }
}

void SimulationEngine::bindMethods() {
    trace(__LINE__, "bindMethods()");
    // The methods are bound before the constructor publishes the two ports, so a peer that finds a
    // port finds it ready for calls.
    m_vepuExec.run.addBinding(hx::bindMember<&SimulationEngine::vepuExecPortRun>(this));
    m_vepuExec.stepCycle.addBinding(hx::bindMember<&SimulationEngine::vepuExecPortStepCycle>(this));
    m_vepuExec.stop.addBinding(hx::bindMember<&SimulationEngine::vepuExecPortStop>(this));
    m_vepuExec.reset.addBinding(hx::bindMember<&SimulationEngine::vepuExecPortReset>(this));
    m_vepuExec.getSystemProperty.addBinding(hx::bindMember<&SimulationEngine::vepuExecPortGetSystemProperty>(this));
    m_vepuExec.getTargetInfo.addBinding(hx::bindMember<&SimulationEngine::vepuExecPortGetTargetInfo>(this));
    m_vepuExec.getExecMode.addBinding(hx::bindMember<&SimulationEngine::vepuExecPortGetExecMode>(this));
    m_vepuExec.lockSimState.addBinding(hx::bindMember<&SimulationEngine::vepuExecPortLockSimState>(this));
    m_vepuExec.releaseSimState.addBinding(hx::bindMember<&SimulationEngine::vepuExecPortReleaseSimState>(this));
    m_vepuExec.runRunnable.addBinding(hx::bindMember<&SimulationEngine::vepuExecPortRunRunnable>(this));
    m_vepuExec.getProxyingOK.addBinding(hx::bindMember<&SimulationEngine::getProxyingOK>(this));
    m_simExec.stop.addBinding(hx::bindMember<&SimulationEngine::simExecPortStop>(this));
    m_simExec.stopAndFatalError.addBinding(hx::bindMember<&SimulationEngine::simExecPortStopAndFatalError>(this));
    m_simExec.simShutdown.addBinding(hx::bindMember<&SimulationEngine::simExecPortSimShutdown>(this));
    m_simExec.simMessage.addBinding(hx::bindMember<&SimulationEngine::simExecPortSimMessage>(this));
    m_simExec.simKilled.addBinding(hx::bindMember<&SimulationEngine::simExecPortSimKilled>(this));
    m_simExec.getGlobalInterface.addBinding(hx::bindMember<&SimulationEngine::simExecPortGetGlobalInterface>(this));
}

// ---- registration ------------------------------------------------------------------------------------------------

void SimulationEngine::registerSubsystem(EngineSubsystem* subsystem) {
    if (subsystem == nullptr) {
        return;
    }
    const std::string name = subsystem->getName();
    trace(__LINE__, "registerSubsystem(): evsPtr->getName()='%s'", name.c_str());
    bool first = false;
    // A refused subsystem leaves here without targets in the target manager. Its owner may still
    // call connect and reset with it; both check isRegistered and pass over it.
    switch (m_subsystems.add(subsystem, name, m_singleSubsystem, first)) {
    case SubsystemList::AddResult::DuplicateName:
        if (dov_report_handler_if* handler = reportHandlerOrNull()) {
            handler->report_error(DOV_ID_EVS_EXISTS, kSourceFile, __LINE__, "'%s'", name.c_str());
        }
        return;
    case SubsystemList::AddResult::SecondInSingleMode:
        if (dov_report_handler_if* handler = reportHandlerOrNull()) {
            handler->report_error(
                DOV_ID_EVS_EXISTS, kSourceFile, __LINE__,
                "dov::dov_set_single_evs() called but multiple EVSes are attempting to be registered.(%s)",
                name.c_str());
        }
        return;
    case SubsystemList::AddResult::Added:
        break;
    }
    printBannerFor(first);
    for (size_t i = 0; i < subsystem->getTargetInfoCount(); ++i) {
        const EngineSubsystem::TargetInfo target = subsystem->getTargetInfoByIndex(i);
        if (target.info == nullptr) {
            continue;
        }
        // The target manager takes ownership of its record, so it gets a copy with the names
        // filled in, and the subsystem's own record stays unchanged.
        auto record = std::make_unique<nubix::VEPUTargetInfo_t>(*target.info);
        // A target without a path bears the subsystem's name, say "top"; one with the path "gpu0"
        // becomes "top.gpu0". unregisterSubsystem has to build the same names to find the targets
        // again.
        const std::string instanceName =
            target.instancePath.empty() ? name : getComponentPrefix(subsystem) + target.instancePath;
        nubix::copyToField(record->instanceName, instanceName);
        nubix::copyToField(record->systemName, getSystemName());
        m_debug->targetManager().registerTarget(std::move(record), nullptr);
    }
}

void SimulationEngine::printBannerFor(bool first) {
    // The banner belongs to the first subsystem added, so several subsystems in one process print
    // it once.
    if (first && !hx::isEnVarSet("CV_DOV_DISABLE_BANNER")) {
        if (hx::isEnVarSet("CV_DOV_PRINT_VALIDATION_PLATFORM_BANNER")) {
            std::cout << hx::makeStartupBanner("QRT Target Model", hx::kFrameworkVersion, true, __DATE__) << std::endl;
        } else {
            std::cout << '\n' << hx::makeVersionBanner() << std::endl;
        }
    }
}

void SimulationEngine::unregisterSubsystem(EngineSubsystem* subsystem) {
    if (subsystem == nullptr || !m_subsystems.isRegistered(subsystem)) {
        return;
    }
    const std::string name = subsystem->getName();
    trace(__LINE__, "unregisterSubsystem(): evsPtr->getName()='%s'", name.c_str());
    // Removing one subsystem ends the whole run. This has to come before the removal, because the
    // end steps disconnect and terminate the subsystems that are still in the list, this one
    // included.
    end();
    // The subsystem's targets die with it.
    for (size_t i = 0; i < subsystem->getTargetInfoCount(); ++i) {
        const EngineSubsystem::TargetInfo target = subsystem->getTargetInfoByIndex(i);
        if (target.info != nullptr) {
            m_debug->targetManager().unregisterTarget(
                target.instancePath.empty() ? name : getComponentPrefix(subsystem) + target.instancePath);
        }
    }
    m_subsystems.remove(subsystem);
}

std::string SimulationEngine::getComponentPrefix(const EngineSubsystem* subsystem) const {
    return subsystem->getName() + ".";
}

std::string SimulationEngine::getSystemName() const {
    return "Hexgen:" + m_name;
}

void SimulationEngine::addBreakpoint(std::string instance, uint64_t address, bool threadIdGiven, uint32_t threadId,
                                     std::string memorySpace) {
    if (m_requests) {
        // The request is only recorded. startDebug sets it after the applications and data have
        // been loaded, and not at all if a stop was requested by then.
        m_requests->addBreakpoint({std::move(instance), address, threadIdGiven, threadId, std::move(memorySpace)});
    }
}

void SimulationEngine::addStartPC(std::string instance, uint64_t address) {
    if (m_requests) {
        m_requests->addStartPC({std::move(instance), address});
    }
}

void SimulationEngine::addDumpRequest(std::string instance, std::string file, std::string memorySpace, uint64_t address,
                                      uint64_t size) {
    if (m_requests) {
        // Dumps are written at the end of the run, by endSteps or by consoleBreakEnd, so they show
        // the final memory contents.
        m_requests->addDump({std::move(instance), std::move(file), std::move(memorySpace), address, size});
    }
}

std::string SimulationEngine::getFirstExecTargetName() const {
    return m_requests ? m_requests->getFirstExecTargetName() : std::string();
}

void SimulationEngine::loadApplication(const std::string& pattern, const std::string& file) {
    if (m_loads) {
        m_loads->loadApplication(pattern, file);
    }
}

void SimulationEngine::loadApplicationAll(const std::string& file) {
    if (m_loads) {
        m_loads->loadApplicationAll(file);
    }
}

void SimulationEngine::loadData(const std::string& pattern, const std::string& file, const std::string& address) {
    if (m_loads) {
        m_loads->loadData(pattern, file, address);
    }
}

void SimulationEngine::loadDataAll(const std::string& file, const std::string& address) {
    if (m_loads) {
        m_loads->loadDataAll(file, address);
    }
}

void SimulationEngine::listInstances(const std::string& file) {
    if (m_listings) {
        // Asking for a listing changes the run: init writes it once the targets are known and then
        // requests a stop.
        m_listings->instances = {true, file};
    }
}

void SimulationEngine::listMemory(const std::string& file) {
    if (m_listings) {
        m_listings->memory = {true, file};
    }
}

void SimulationEngine::listRegisters(const std::string& file) {
    if (m_listings) {
        m_listings->registers = {true, file};
    }
}

void SimulationEngine::checkRegisters(const std::string& file) {
    if (m_listings) {
        // A check is a register listing with an extra flag, so it replaces the file of an earlier
        // listRegisters call.
        m_listings->registers = {true, file};
        m_listings->checkRegisters = true;
    }
}

TargetRequests::Naming SimulationEngine::requestNaming() const {
    TargetRequests::Naming naming;
    const auto entries = m_subsystems.entries();
    // In single mode with exactly one subsystem, users may leave its name out. For a subsystem
    // "top" the prefix is "top.", so that "gpu0" can be matched with "top.gpu0"; otherwise the
    // prefix stays empty.
    if (m_singleSubsystem && entries.size() == 1) {
        naming.singlePrefix = entries.front().first + ".";
    }
    return naming;
}

// ---- life cycle --------------------------------------------------------------------------------------------------

void SimulationEngine::joinSynchronousThreads() {
    // The host may drive the life cycle from a thread other than the one that built the engine;
    // this makes it known to the queue as synchronous, unless it already is.
    if (!m_queue.isSynchronousThread()) {
        m_queue.registerSynchronousThread(EventQueue::currentThreadId());
    }
}

void SimulationEngine::forEachSubsystem(void (EngineSubsystem::*step)(), bool stopOnRequest) {
    // Walks a snapshot, so a step that registers or removes subsystems does not disturb the loop.
    // Setup steps pass true and break off as soon as a stop is requested; disconnect and terminate
    // pass false, because the teardown has to reach the subsystems of a stopped run too.
    for (EngineSubsystem* subsystem : m_subsystems.snapshot()) {
        if (stopOnRequest && isStopRequested()) {
            return;
        }
        (subsystem->*step)();
    }
}

void SimulationEngine::connect(EngineSubsystem* subsystem) {
    trace(__LINE__, "connect()");
    if (lateForLifeCycle()) {
        return;
    }
    joinSynchronousThreads();
    if (scheduler() == nullptr) {
        // Without the host's scheduler nothing can be simulated.
        requestStop();
    }
    EventQueue::ModelScope owner(m_queue);
    // With registered subsystems the host calls connect once for each of them, and connectImpl
    // spreads the shared phases over those calls. Without one a single call walks through the
    // phases.
    if (!m_subsystems.empty()) {
        connectImpl(subsystem);
    } else {
        connectImplAll();
    }
}

// Takes one subsystem through its elaboration and emits the shared phases around it. The stop flag
// is tested before each step, because a step may itself request the stop; the phase events are
// still emitted, so that a listener sees each enter phase followed by its leave phase.
void SimulationEngine::connectImpl(EngineSubsystem* subsystem) {
    const uint32_t self = EventQueue::currentThreadId();
    if (self != m_initThreadId) {
        trace(__LINE__,
              "connect_impl(): simulation started in a thread different from where dov_initialize() was called");
        m_initThreadId = self;
    }
    if (!m_connectStarted) {
        m_connectStarted = true;
        connectBegin();
    }
    // A wrapper that is not the registered one (a refused duplicate) takes no part.
    if (subsystem == nullptr || !m_subsystems.isRegistered(subsystem)) {
        return;
    }
    trace(__LINE__, "connect_impl(%s)", subsystem->getName().c_str());
    // Call k of n decides which shared phases fall into this call. With two subsystems the first
    // call emits the instantiate phases, then instantiates and configures A, emits kInitEnter and
    // kInit, and initialises A. The second instantiates B, emits kInstantiateLeave, configures and
    // initialises B, emits kInitLeave, connects B and closes with connectEnd.
    const uint64_t n = m_subsystems.size();
    const uint64_t k = ++m_connectCount;
    if (!isStopRequested()) {
        subsystem->instantiate();
    }
    // A subsystem that registers after the others have been elaborated is driven alone: the shared steps ran.
    const bool last = k == n && !m_elaborated;
    if (last) {
        emitPhase(kInstantiateLeave);
        if (m_events != nullptr) {
            m_events->finishInstantiation();
        }
    }
    if (!isStopRequested()) {
        subsystem->configure();
    }
    if (k == 1) {
        emitPhase(kInitEnter);
        emitPhase(kInit);
    }
    if (!isStopRequested()) {
        subsystem->init();
    }
    if (last) {
        emitPhase(kInitLeave);
    }
    if (!isStopRequested()) {
        subsystem->interconnect();
    }
    if (!isStopRequested()) {
        subsystem->populateVepuMap();
    }
    if (last) {
        // From now on a subsystem that registers late cannot count as last again, so the closing
        // phases are not emitted twice.
        m_elaborated = true;
        connectEnd();
    }
}

void SimulationEngine::connectImplAll() {
    trace(__LINE__, "connect_impl()");
    const uint32_t self = EventQueue::currentThreadId();
    if (self != m_initThreadId) {
        trace(__LINE__,
              "connect_impl():simulation started in a thread different from where dov_initialize() was called");
        m_initThreadId = self;
    }
    // Elaboration begins once per engine, whichever of the two connect forms began it.
    if (m_connectStarted) {
        return;
    }
    m_connectStarted = true;
    connectBegin();
    forEachSubsystem(&EngineSubsystem::instantiate, true);
    emitPhase(kInstantiateLeave);
    if (m_events != nullptr) {
        m_events->finishInstantiation();
    }
    forEachSubsystem(&EngineSubsystem::configure, true);
    emitPhase(kInitEnter);
    emitPhase(kInit);
    forEachSubsystem(&EngineSubsystem::init, true);
    emitPhase(kInitLeave);
    forEachSubsystem(&EngineSubsystem::interconnect, true);
    forEachSubsystem(&EngineSubsystem::populateVepuMap, true);
    connectEnd();
}

void SimulationEngine::connectBegin() {
    trace(__LINE__, "connect_begin()");
    loadPlugins();
    // When the plug-ins cannot be instantiated the opening phases are left out, and the stop
    // request makes the callers skip the subsystem steps that follow.
    if (!instantiatePlugins()) {
        requestStop();
        return;
    }
    emitPhase(kPluginLoadingComplete);
    emitPhase(kInstantiateEnter);
    emitPhase(kInstantiate);
}

void SimulationEngine::connectEnd() {
    trace(__LINE__, "connect_end()");
    emitPhase(kBeforeEndOfElaboration);
    // Written at the end of elaboration, when the subsystems have been configured.
    hx::ParamsLogger::writeLog(hx::ParamsLogger::instance());
}

void SimulationEngine::init() {
    trace(__LINE__, "init()");
    if (lateForLifeCycle()) {
        return;
    }
    EventQueue::ModelScope owner(m_queue);
    if (m_initDone) {
        return;
    }
    // Set before the work starts. Switches that read this flag, such as enableDebug and
    // setPrintStatistics, no longer turn anything on from here.
    m_initDone = true;
    std::vector<const InstanceMap*> instances;
    for (EngineSubsystem* subsystem : m_subsystems.snapshot()) {
        instances.push_back(&subsystem->getInstanceMap());
    }
    // The instance maps go in first, because the trace manager and initDebug below both work on
    // the target manager's instances.
    m_debug->targetManager().init(instances);
    initTrace();
    if (m_kova) {
        m_kovaAdapters = std::make_unique<hx::VEPUKovaAdapterManager>(m_context);
    }
    // Without its plug-ins the run gets no target callbacks, no kEndOfElaboration phase and no
    // listings.
    if (!registerPlugins()) {
        return;
    }
    initDebug();
    emitPhase(kEndOfElaboration);
    if (m_listings && m_listings->anyRequested()) {
        // Listings that could not be written add to the error count.
        m_errorCount += m_listings->writeRequested();
        // A run that lists does not simulate.
        requestStop();
    }
}

void SimulationEngine::initTrace() {
    trace(__LINE__, "initTrace()");
    // A trace interface that was set from elsewhere is used as it is. Only when there is none does
    // the engine make a manager of its own, and only that one is deleted in endTrace.
    if (m_systemTrace == nullptr && !m_traceManager) {
        m_traceManager = std::make_unique<hx::HXTraceManager>(m_debug->targetManager().instances());
        m_systemTrace = m_traceManager.get();
    }
    m_tqxInterfaceRegistry.RegisterInterface(TQX::v1::SystemTraceInterface::kInterfaceName, 0, m_systemTrace);
    if (m_exitCodes) {
        m_exitCodes->subscribe(*m_systemTrace);
    }
}

void SimulationEngine::endTrace() {
    trace(__LINE__, "endTrace()");
    // The order here runs from users to source: first the event streams, then the exit code
    // subscription, then the registry entry, and last the trace manager that they depend on.
    destroyInProcessEventStreams();
    trace(__LINE__, "unregisterExitCodeTrace()");
    if (m_exitCodes) {
        m_exitCodes->unsubscribe();
    }
    // Nobody reaches the trace interface through "tqxRegistry" once its owner may delete it.
    m_tqxInterfaceRegistry.UnregisterInterface(TQX::v1::SystemTraceInterface::kInterfaceName);
    if (m_traceManager) {
        m_systemTrace = nullptr;
        m_traceManager.reset();
    }
}

void SimulationEngine::destroyInProcessEventStreams() {
    if (!m_kova) {
        return;
    }
    // The trace sources behind the streams go with the run. Remote clients keep theirs (their connection ends
    // them), and the global instance and this engine's own instance keep their events for the last phases.
    constexpr uint64_t kEngineInstanceId = 1;
    constexpr std::string_view kRemoteConnection = "socket:";
    kova::r0main::KovaRemoteCaller& caller = m_kova->instance().defaultCaller();
    std::vector<kova::r0main::InstanceInfo> instances;
    if (caller.instanceRegistry_getList(instances, std::string(), false) != 0) {
        return;
    }
    for (const kova::r0main::InstanceInfo& instance : instances) {
        // An instance with id 3 whose connection text begins with "socket:" keeps its streams; one
        // with id 4 and an empty text loses them.
        if (instance.instId > kEngineInstanceId &&
            instance.connectionInfo.compare(0, kRemoteConnection.size(), kRemoteConnection) != 0) {
            caller.eventStream_destroyAll(instance.instId);
        }
    }
}

const std::vector<dov_exitcode_entry>& SimulationEngine::getExitCodeList() const {
    // The method returns a reference, so the case without a trace needs an empty list that
    // outlives the call.
    static const std::vector<dov_exitcode_entry> none;
    return m_exitCodes ? m_exitCodes->list() : none;
}

void SimulationEngine::initDebug() {
    trace(__LINE__, "initDebug(): m_debugEnabled=%s", hx::boolToString(m_debugEnabled));
    // Each callback object receives only the target's text output.
    uint8_t flags[nubix::VEPU_CALLBACK_ENABLE_COUNT] = {};
    flags[nubix::VEPU_CB_String] = 1;
    auto refused = [this](const std::string& instance) {
        if (dov_report_handler_if* handler = reportHandlerOrNull()) {
            handler->report_error(DOV_ID_ADD_CALLBACK, kSourceFile, __LINE__, "'%s'", instance.c_str());
        }
    };
    for (const auto& [instance, iface] : m_debug->targetManager().instances()) {
        nubix::VEPU* vepu = nubix::obtain<nubix::VEPU>(iface);
        // The first target that fails is reported and ends the loop, so the targets after it get
        // neither a logger nor a callback.
        if (vepu == nullptr) {
            refused(instance);
            break;
        }
        if (m_vepuLogging) {
            try {
                m_vepuLoggers.push_back(
                    std::make_unique<VEPU2Logger::VEPULogger>(vepu, "VEPUlog-" + instance, std::string()));
            } catch (const std::exception&) {
                refused(instance);
                break;
            }
            // From here on the logger stands in for the target, so the callback is added through
            // it. endDebug has to remove it through the same object, which is why the registration
            // stores this pointer.
            vepu = m_vepuLoggers.back().get();
        }
        auto callback = std::make_unique<VEPUCallbackObj>(*m_debug, *vepu, instance);
        const nubix::VEPUReturn_t status = vepu->VEPUXfaceAddCallback(callback.get(), flags);
        // Stored before the status is examined, so the callback object stays alive until endDebug
        // even if the target reported an error for it.
        m_callbackObjects.push_back({vepu, std::move(callback)});
        // A target that knows no callbacks is accepted; it just delivers no text output.
        if (status != nubix::VEPU_STATUS_OK && status != nubix::VEPU_STATUS_CmdNotSupported) {
            refused(instance);
            break;
        }
    }
    trace(__LINE__, "vepuExecPortStop()");
    // The targets are held here until startDebug lets them run, steps them to the cycle limit or
    // leaves them to a debugger.
    m_debug->controller().stopAllAtDebug(nullptr);
}

void SimulationEngine::reset(EngineSubsystem* subsystem) {
    trace(__LINE__, "reset()");
    if (lateForLifeCycle()) {
        return;
    }
    EventQueue::ModelScope owner(m_queue);
    if (!m_subsystems.empty()) {
        trace(__LINE__, "reset_impl(%p)", static_cast<void*>(subsystem));
        // The shared part runs in the first reset call only. With three subsystems the reset
        // phases are emitted in the first call, and startDebug follows in the third, after that
        // subsystem's own reset.
        if (!m_resetDone) {
            m_resetDone = true;
            resetQuantum();
        }
        if (subsystem == nullptr || !m_subsystems.isRegistered(subsystem)) {
            return;
        }
        const uint64_t k = ++m_resetCount;
        if (!isStopRequested()) {
            subsystem->reset();
        }
        // A fourth subsystem that registers later brings k and the size to 4 again; m_started
        // keeps the simulation from being started a second time.
        if (k == m_subsystems.size() && !m_started) {
            m_started = true;
            startDebug();
        }
    } else {
        trace(__LINE__, "reset_impl()");
        // Without subsystems one call does both halves, and further calls do nothing.
        if (!m_resetDone) {
            m_resetDone = true;
            resetQuantum();
            startDebug();
        }
    }
}

void SimulationEngine::resetQuantum() {
    // The scheduler values are read for the trace alone, so the calls are made only when tracing
    // is on. The phases below are emitted in either case.
    if (!m_subsystems.empty() && scheduler() != nullptr && tracing()) {
        trace(__LINE__, "reset(): getGlobalQuantum()=%llu",
              static_cast<unsigned long long>(scheduler()->getGlobalQuantum(nullptr)));
        trace(__LINE__, "reset(): getMinSyncLatency()=%llu",
              static_cast<unsigned long long>(scheduler()->getMinSyncLatency(nullptr)));
    }
    emitPhase(kInitialResetEnter);
    emitPhase(kInitialReset);
}

void SimulationEngine::startDebug() {
    emitPhase(kInitialResetLeave);
    emitPhase(kStartOfSimulation);
    forEachSubsystem(&EngineSubsystem::loadPendingApplicationsAndData, true);
    // A stop may come while the loads run (a fatal message, a console break): it is tested again at each step.
    if (!isStopRequested() && m_requests) {
        m_requests->setBreakpoints(requestNaming());
        m_requests->setStartPCs(requestNaming());
    }
    trace(__LINE__, "startDebug(): m_debugEnabled=%s", hx::boolToString(m_debugEnabled));
    // The queue must know that the simulation has started before waiting work is drained in the
    // next step.
    m_queue.setSimStarted(true);
    if (!isMarshalling()) {
        processDebug(false);
    }
    if (m_vepuServerRequested) {
        if (dov_report_handler_if* handler = reportHandlerOrNull();
            handler != nullptr && handler->get_verbosity_level() >= dov_stop_reason_verbosity) {
            handler->report_info(m_name.c_str(), kSourceFile, __LINE__, "%s",
                                 "VEPU Debug Server started for Zyn Models...");
        }
    }
    initCpuTimeLimits();
    trace(__LINE__, "initStatistics(): m_statEnabled=%s", hx::boolToString(m_statistics.enabled()));
    // The measurement begins after the loads, the start requests and the first queue drain, so
    // their time is not part of the printed wall and CPU time.
    m_statistics.start(!m_subsystems.empty());
    // A run that was stopped (a listing, say) must not simulate.
    if (isStopRequested() || (m_debugEnabled && !m_runSimulation)) {
        return;
    }
    // A cycle limit replaces the free run: initCycleLimit starts the target with one step of that
    // many cycles, and the stop that follows the step ends the run in notify_stopped.
    if (m_cycleLimit > 0) {
        initCycleLimit();
    } else {
        vepuExecPortRun();
    }
    if (!m_quiet && m_validation) {
        std::cout << "Simulation is started" << std::endl;
    }
}

void SimulationEngine::resetSimulation() {
    if (lateForLifeCycle()) {
        return;
    }
    EventQueue::ModelScope owner(m_queue);
    // The queue sees the simulation as not started while the subsystems are being reset. Unlike
    // reset, this repeats neither the loads nor the start requests, and it leaves the count of
    // first resets alone.
    m_queue.setSimStarted(false);
    emitPhase(kResetEnter);
    emitPhase(kReset);
    forEachSubsystem(&EngineSubsystem::reset, true);
    emitPhase(kResetLeave);
    m_queue.setSimStarted(true);
    // A peer that bound the reset callback is told once the reset is complete.
    if (!m_vepuExec.callbackReset.isUnbound()) {
        m_vepuExec.callbackReset(0);
    }
}

bool SimulationEngine::lateForLifeCycle() const {
    // Once end has begun, the plug-ins are released and the subsystems terminated: a step that comes later (a
    // subsystem that ended the run by unregistering while others were still elaborating, say) finds nothing to
    // drive.
    if (!isEndStarted()) {
        return false;
    }
    trace(__LINE__, "ignored: the run has ended");
    return true;
}

void SimulationEngine::end() {
    trace(__LINE__, "end() (threadId=%u)", EventQueue::currentThreadId());
    {
        std::unique_lock<std::mutex> lock(m_endLock);
        if (m_endState == EndState::ClaimedByBreak) {
            // The console break owns the end of the process; the model must not be torn down under it.
            m_endChanged.wait(lock, [] { return false; });
        }
        // The first caller does the work. Others, including a nested call made from one of the end
        // steps, return at once without waiting for it to finish.
        if (m_endState != EndState::NotStarted) {
            return;
        }
        m_endState = EndState::Running;
        m_endStarted = true;
    }
    // Nothing is queued from here on; whatever waits is answered or refused.
    m_queue.close(true);
    joinSynchronousThreads();
    {
        // The scope closes before the state becomes Finished, so a waiter that is woken finds the
        // model already released.
        EventQueue::ModelScope owner(m_queue);
        endSteps();
    }
    std::lock_guard<std::mutex> guard(m_endLock);
    m_endState = EndState::Finished;
    // Wakes a console break that is waiting in consoleBreakEnd for this end.
    m_endChanged.notify_all();
}

// The order of these steps matters. Debuggers hear of the shutdown before the stop is requested;
// instruction counts and memory dumps need living targets and so come before disconnect and
// terminate; plug-ins are released while the trace still exists. The statistics table is printed
// near the end from the values collected earlier.
void SimulationEngine::endSteps() {
    emitPhase(kEndOfSimulation);
    if (!m_vepuExec.callbackModeChangeStop.isUnbound()) {
        m_vepuExec.callbackModeChangeStop();
    }
    simExecPortSimShutdown();
    requestStop();
    // The mirror of the constructor, which adds the callback only when it has found a scheduler.
    if (control() != nullptr && scheduler() != nullptr) {
        control()->remove_callback(this);
    }
    collectStatistics();
    endCpuTimeLimits(false);
    endDebug();
    if (m_requests) {
        m_errorCount += m_requests->writeMemoryDumps(requestNaming());
    }
    forEachSubsystem(&EngineSubsystem::disconnect, false);
    emitPhase(kTerminateEnter);
    emitPhase(kTerminate);
    releasePlugins();
    endTrace();
    forEachSubsystem(&EngineSubsystem::terminate, false);
    emitPhase(kTerminateLeave);
    printStatistics();
    hx::releaseSingletonRegistry(&m_context);
}

void SimulationEngine::setPrintStatistics(bool on) {
    // Statistics can be switched on only before init.
    m_statistics.setEnabled(on && !m_initDone);
}

void SimulationEngine::collectStatistics() {
    trace(__LINE__, "collectStatistics(): m_statEnabled=%s", hx::boolToString(m_statistics.enabled()));
    std::vector<RunStatistics::Target> targets;
    VEPUTargetManager& manager = m_debug->targetManager();
    for (const nubix::VEPUTargetInfo_t& info : manager.getTargetInfoList()) {
        // Targets that execute no software have no instruction rate to show. The interface found
        // for the others may be null, which the collecting side passes over.
        if (info.executesSoftware != 0) {
            targets.push_back({std::string(nubix::fieldText(info.instanceName)),
                               nubix::obtain<nubix::VEPU>(manager.findTarget(info.id))});
        }
    }
    // With a single subsystem "top", the table shows "gpu0" instead of "top.gpu0".
    m_statistics.collect(targets, requestNaming().singlePrefix);
}

void SimulationEngine::printStatistics() {
    trace(__LINE__, "printStatistics(): m_statEnabled=%s", hx::boolToString(m_statistics.enabled()));
    const double resolution = scheduler() != nullptr ? scheduler()->getTimeResolution() : 0.0;
    // Ticks times the length of a tick in seconds: 5000000 ticks of 1e-12 seconds give 0.000005.
    // Without a scheduler the simulated time reads zero.
    const std::string table = m_statistics.print(m_name, static_cast<double>(currentTicks()) * resolution);
    if (!table.empty()) {
        std::cout << table << std::flush;
    }
}

void SimulationEngine::endDebug() {
    trace(__LINE__, "endDebug(): m_debugEnabled=%s", hx::boolToString(m_debugEnabled));
    if (scheduler() != nullptr && !m_schedulerCallbackRemoved) {
        // Set first, so the scheduler is asked only once to drop the callback.
        m_schedulerCallbackRemoved = true;
        scheduler()->removeSchedulerCallback(&m_schedulerCallback);
    }
    // The argument makes the queue refuse what still waits instead of running it on targets that
    // are about to lose their callbacks.
    processDebug(true);
    // The targets outlive the run, so each forgets its callback object before the object goes.
    while (!m_callbackObjects.empty()) {
        CallbackRegistration& last = m_callbackObjects.back();
        last.target->VEPUXfaceRemoveCallback(last.callback.get());
        m_callbackObjects.pop_back();
    }
    // The loggers go after the callbacks, because the removal above may have gone through a
    // logger. Both lists are emptied from the newest entry back.
    while (!m_vepuLoggers.empty()) {
        m_vepuLoggers.pop_back();
    }
    m_kovaAdapters.reset();
}

// The end of a run when the user breaks it at the console and the process is about to exit. If an
// end is already running, this gives it a short time and then abandons its dumps; if none has
// begun, it claims the end and does only the part that saves results.
void SimulationEngine::consoleBreakEnd() {
    {
        std::unique_lock<std::mutex> lock(m_endLock);
        if (m_endState != EndState::NotStarted) {
            const bool ended =
                m_endChanged.wait_for(lock, kConsoleBreakWait, [&] { return m_endState != EndState::Running; });
            // Released before the dumps are abandoned, since the end that still runs needs this
            // lock to record that it has finished.
            lock.unlock();
            if (!ended && m_requests) {
                // The process ends beside an end that has not finished: a dump that it is writing must not appear
                // cut short, and those that it has not begun count as failed.
                m_errorCount += m_requests->abandonDumps();
            }
            return;
        }
        // With this claim a thread that calls end waits for ever, so the model is not torn down
        // while the statistics and dumps are being read.
        m_endState = EndState::ClaimedByBreak;
        m_endStarted = true;
    }
    // Only the steps that read run here, without waiting for the model's owner: the statistics and the memory
    // dumps. A thread that reaches end from now on blocks there until the process exits.
    m_queue.close(false);
    collectStatistics();
    if (m_requests) {
        m_errorCount += m_requests->writeMemoryDumps(requestNaming());
    }
    printStatistics();
}

void SimulationEngine::destructSimulationEngine(bool fromDestructor) {
    // destroy, the exit handler and the destructor all come through here; the exchange lets
    // exactly one of them do the work.
    if (m_destructed.exchange(true)) {
        return;
    }
    if (fromDestructor) {
        // Process exit: late modules may still call in, so everything stays alive. Only the queue is closed and
        // the Kova server and the engine's own threads end. The host's objects may be gone already: from here on
        // the simulation reads as stopped, the time as its last value, and nothing reaches the host. Where the
        // system has already ended every other thread, nothing can call in any more, and a lock or flag that such
        // a thread held would never be released.
        m_hostGone.store(true, std::memory_order_release);
        m_scheduler.store(nullptr, std::memory_order_release);
        m_simControl.store(m_exitedHost.get(), std::memory_order_release);
        // The host pointers have been replaced by now, so even this early return leaves calls that
        // arrive late without a path to the host.
        if (!os::otherThreadsCanRun()) {
            return;
        }
        m_debug->controller().terminateStopTimeoutThread();
        m_queue.close(false);
        if (m_queue.isSynchronousThread()) {
            // exit has already destroyed the thread-local objects of the thread that called it, and on a thread
            // that serves the engine's Kova instance the server's stop reaches them again when it releases the
            // clients' channels. A thread of its own has them whole. (On the server's own thread the stop only
            // asks the server to end, so that thread stops it directly.)
            std::thread([this] { stopKovaServerDirectly(); }).join();
        } else {
            stopKovaServerDirectly();
        }
        // Quiet, because nothing is traced once the host is gone.
        endCpuTimeLimits(true);
        return;
    }
    trace(__LINE__, "destructSimulationEngine()");
    m_debug->controller().terminateStopTimeoutThread();
    // The run ends before any object is taken away: its last steps still need the targets, the
    // plug-ins and the host.
    end();
    // The server's clients reach the engine's objects, which go from here on.
    stopKovaServerDirectly();
    deletePlugins();
    m_debug->targetManager().clearTargets();
    deleteCheckpoint();
}

// ---- stop --------------------------------------------------------------------------------------------------------

void SimulationEngine::requestStop() {
    // The host's shutdown is handed over as a callable. It tests the control pointer when it runs,
    // since an engine may have been made without a host.
    m_subsystems.requestStop([this] {
        if (control() != nullptr) {
            control()->shutdown();
        }
    });
}

// ---- marshalling -------------------------------------------------------------------------------------------------

const char* SimulationEngine::SchedulerCallback::getName() {
    return m_engine.m_name.c_str();
}

void SimulationEngine::SchedulerCallback::schedulerCallback() {
    // Reached after wakeSimulation has asked the scheduler for a callback; the queued work then
    // runs inside the simulation's own schedule.
    m_engine.trace(__LINE__, "schedulerCallback()");
    m_engine.processDebug(false);
}

// Called when work waits in the queue, and it takes two ways to be heard: the scheduler callback
// serves a simulation that is running, the notice to the host one that is paused. Whichever drains
// second finds an empty queue.
void SimulationEngine::QueueHost::wakeSimulation() {
    if (m_engine.scheduler() != nullptr) {
        m_engine.scheduler()->addSchedulerCallback(&m_engine.m_schedulerCallback);
    }
    if (m_engine.control() != nullptr) {
        m_engine.control()->notify_pending_work();
    }
}

bool SimulationEngine::QueueHost::hostRunning() {
    return m_engine.control() != nullptr && m_engine.control()->is_running();
}

bool SimulationEngine::QueueHost::rejectingWork() {
    // Work is refused from the moment a stop is requested and not just when the end begins,
    // because the simulation may not advance again to serve it.
    return m_engine.isEndStarted() || m_engine.isStopRequested();
}

void SimulationEngine::QueueHost::reportInternalError(const char* what) {
    if (dov_report_handler_if* handler = m_engine.reportHandlerOrNull()) {
        handler->report_error(DOV_ID_INTERNAL_ERROR, kSourceFile, __LINE__, "%s", what);
    }
}

void SimulationEngine::processDebug(bool reject) {
    if (!isMarshalling()) {
        trace(__LINE__, "processDebug(reject=%s)", hx::boolToString(reject));
    }
    m_queue.drain(reject);
}

void SimulationEngine::registerSynchronousThread(uint32_t threadId) {
    m_queue.registerSynchronousThread(threadId);
}

bool SimulationEngine::isSynchronousThread() const noexcept {
    return m_queue.isSynchronousThread();
}

bool SimulationEngine::getProxyingOK() {
    return m_queue.getProxyingOK();
}

void SimulationEngine::deliver(kova::r0main::KovaInterface* target, uint64_t /*instanceId*/, const uint64_t* message,
                               std::shared_ptr<const void> owner) {
    // The message is a raw pointer, so owner travels with it and keeps the memory alive for as
    // long as the queue holds on to it.
    m_queue.deliver(target, message, m_replyRoute, std::move(owner));
}

int32_t SimulationEngine::processAsyncMessages(bool waitForMessages) {
    return m_queue.processAsyncMessages(waitForMessages);
}

void SimulationEngine::process_pending_work() {
    // The host may call this with nothing waiting, for instance when the scheduler callback has
    // already drained the queue.
    if (!m_queue.empty()) {
        processDebug(false);
    }
}

// ---- host notifications ------------------------------------------------------------------------------------------

void SimulationEngine::notify_running() {
    trace(__LINE__, "notify_running()");
    EventQueue::ModelScope owner(m_queue);
    if (!m_vepuExec.callbackModeChangeRun.isUnbound()) {
        m_vepuExec.callbackModeChangeRun();
    }
    if (m_events != nullptr) {
        m_events->emitSimulationTime(kTimeEventRunStateChanged);
    }
}

void SimulationEngine::notify_stopped() {
    trace(__LINE__, "notify_stopped()");
    EventQueue::ModelScope owner(m_queue);
    // Waiting messages are handled first, so that what they change, such as the debugger's
    // selection, counts in the tests below.
    processAsyncMessages(false);
    if (!m_vepuExec.callbackModeChangeStop.isUnbound()) {
        m_vepuExec.callbackModeChangeStop();
    }
    if (m_events != nullptr) {
        m_events->emitSimulationTime(kTimeEventRunStateChanged);
    }
    // A stop ends the run only if nobody is there to resume it. In debug mode, or while targets
    // are selected, the simulation just stays paused.
    if (m_debugEnabled) {
        return;
    }
    if (m_debug->selectionCount() != 0) {
        return;
    }
    if (m_cycleLimit > 0) {
        if (dov_report_handler_if* handler = reportHandlerOrNull();
            handler != nullptr && handler->get_verbosity_level() >= dov_stop_reason_verbosity) {
            handler->report_info(kStopReason, kSourceFile, __LINE__, "%s", "Cycle limit has been exceeded.");
        }
    }
    // The targets have stopped and nothing will start them again, so the host is asked to shut
    // down.
    requestStop();
}

void SimulationEngine::notify_idle() {
    EventQueue::ModelScope owner(m_queue);
    for (EngineSubsystem* subsystem : m_subsystems.snapshot()) {
        // Tested for each subsystem, because the idle step of an earlier one may have requested
        // the stop.
        if (isStopRequested()) {
            return;
        }
        subsystem->idle();
    }
}

// ---- "vepuExec" --------------------------------------------------------------------------------------------------

nubix::VEPUReturn_t SimulationEngine::vepuExecPortRun() {
    trace(__LINE__, "vepuExecPortRun()");
    m_debug->controller().broadcastRunOrStep(nullptr, 0);
    return nubix::VEPU_STATUS_OK;
}

nubix::VEPUReturn_t SimulationEngine::vepuExecPortStepCycle(uint64_t /*count*/) {
    trace(__LINE__, "vepuExecPortStepCycle()");
    return nubix::VEPU_STATUS_CmdNotSupported;
}

nubix::VEPUReturn_t SimulationEngine::vepuExecPortStop() {
    trace(__LINE__, "vepuExecPortStop()");
    m_debug->controller().stopAllAtDebug(nullptr);
    return nubix::VEPU_STATUS_OK;
}

nubix::VEPUReturn_t SimulationEngine::vepuExecPortReset(uint32_t level) {
    trace(__LINE__, "vepuExecPortReset(level=%u)", level);
    // Level 0 is the one reset level known here.
    if (level != 0) {
        return nubix::VEPU_STATUS_IllegalArgument;
    }
    // A reset needs a paused simulation that has not been asked to stop; otherwise the caller is
    // told that the target is busy.
    if ((control() != nullptr && control()->is_running()) || isEndStarted() || isStopRequested()) {
        return nubix::VEPU_STATUS_TargetBusy;
    }
    // Without marshalling, a reset is accepted only while the queue does not count the simulation
    // as started.
    if (!isMarshalling() && m_queue.simStarted()) {
        return nubix::VEPU_STATUS_TargetBusy;
    }
    const bool singleThreaded = m_queue.options().singleThreaded;
    // The reset is queued, so in threaded mode the OK below means accepted and not yet carried
    // out. A queue that refuses the event gives busy.
    if (!m_queue.push(new ResetVEPUEvent(*this), false, !singleThreaded)) {
        return nubix::VEPU_STATUS_TargetBusy;
    }
    // In single-threaded mode no wake-up is asked for, so the event is drained here before the
    // call returns.
    if (singleThreaded) {
        processDebug(false);
    }
    return nubix::VEPU_STATUS_OK;
}

std::string SimulationEngine::vepuExecPortGetSystemProperty(const std::string /*name*/) {
    return {};
}

nubix::VEPUReturn_t SimulationEngine::vepuExecPortGetTargetInfo(nubix::VEPU* vepu, nubix::VEPUTargetInfo_t* info) {
    return m_debug->targetManager().vepuExecPortGetTargetInfo(reinterpret_cast<nubix::RQInterface*>(vepu), info);
}

uint32_t SimulationEngine::vepuExecPortGetExecMode() {
    return control() != nullptr && control()->is_running() ? 1 : 0;
}

void* SimulationEngine::vepuExecPortLockSimState() {
    // There is no lock behind this call: it returns null, and the release that goes with it does
    // nothing.
    return nullptr;
}

void SimulationEngine::vepuExecPortReleaseSimState(void* /*state*/) {}

nubix::VEPUReturn_t SimulationEngine::vepuExecPortRunRunnable(hx::Runnable& runnable) {
    // typeid names are only worth computing when the trace is going to be written.
    if (!isMarshalling() && tracing()) {
        trace(__LINE__, "vepuExecPortRunRunnable(%s)", typeid(runnable).name());
    }
    return m_queue.runRunnable(runnable);
}

// ---- "simExec" ---------------------------------------------------------------------------------------------------

void SimulationEngine::simExecPortStop() {
    trace(__LINE__, "simExecPortStop()");
    m_debug->controller().stopAllAtDebug(nullptr);
}

void SimulationEngine::simExecPortStopAndFatalError(const std::string text) {
    // The targets are stopped before the report, so they are already asked to halt when the host
    // handles the fatal message.
    simExecPortStop();
    if (dov_report_handler_if* handler = reportHandlerOrNull()) {
        handler->report_fatal(m_name.c_str(), kSourceFile, __LINE__, "%s", text.c_str());
    }
}

void SimulationEngine::simExecPortSimShutdown() {
    trace(__LINE__, "simExecPortSimShutdown()");
    SimulationCallbackList& callbacks = m_debug->simulationCallbacks();
    // Read before the callbacks run, since one of them may remove itself and leave the list empty.
    const bool anyDebugger = !callbacks.empty();
    m_debug->setShutdownOnRelease(true);
    callbacks.forEach([](nubix::VEPUSimulationCallback* callback, const SimulationCallbackFlags& flags) {
        // Position 1 of the flags belongs to simShutdown, as 0 does to simMessage and 2 to
        // simKilled.
        if (flags[1]) {
            callback->simShutdown();
        }
    });
    // With a debugger registered the stop is left to it, so that it can still read the state.
    // endSteps requests the stop itself after this call.
    if (!anyDebugger) {
        requestStop();
    }
}

void SimulationEngine::simExecPortSimMessage(const char* text) {
    trace(__LINE__, "simExecPortSimMessage()");
    const char* safe = text != nullptr ? text : "";
    SimulationCallbackList& callbacks = m_debug->simulationCallbacks();
    // One receiver kind is chosen: registered callbacks first, then the port's callback, and the
    // console last. Registered callbacks take the message away from the other two even if none of
    // them has its flag set.
    if (!callbacks.empty()) {
        callbacks.forEach([safe](nubix::VEPUSimulationCallback* callback, const SimulationCallbackFlags& flags) {
            if (flags[0]) {
                callback->simMessage(safe);
            }
        });
        return;
    }
    if (m_vepuExec.callbackMessage.isUnbound()) {
        std::cout << '\n' << safe << std::endl;
    } else {
        m_vepuExec.callbackMessage(safe);
    }
}

void SimulationEngine::simExecPortSimKilled() {
    trace(__LINE__, "simExecPortSimKilled()");
    // The list is copied and emptied before anyone is called. A callback that removes or deletes
    // itself then does not disturb the loop, and a second kill does not reach the same callbacks
    // again.
    std::vector<std::pair<nubix::VEPUSimulationCallback*, SimulationCallbackFlags>> killed;
    SimulationCallbackList& callbacks = m_debug->simulationCallbacks();
    callbacks.forEach([&](nubix::VEPUSimulationCallback* callback, const SimulationCallbackFlags& flags) {
        killed.emplace_back(callback, flags);
    });
    callbacks.clear();
    for (const auto& [callback, flags] : killed) {
        if (flags[2]) {
            callback->simKilled();
        }
    }
    requestStop();
}

nubix::RQInterface* SimulationEngine::simExecPortGetGlobalInterface() {
    return m_context.getGlobalInterface();
}

// ---- message routing ---------------------------------------------------------------------------------------------

void SimulationEngine::message(const std::string& text, int32_t kind) {
    trace(__LINE__, "message('%s')", text.c_str());
    dov_report_handler_if* handler = reportHandlerOrNull();
    // When this holds, debug and information messages are both reported as verbose messages of
    // level 0, so they no longer depend on the trace level or on report_info.
    const bool quietInfo = m_singleSubsystem && m_controlPortMessage;
    const char* severity = "INFO";
    const char* id = m_name.c_str();
    constexpr const char* kFile = "(unknown)";
    switch (kind) {
    case FatalError:
        severity = "FATAL ERROR";
        ++m_errorCount;
        if (handler != nullptr) {
            handler->report_fatal(id, kFile, 0, "%s", text.c_str());
        }
        break;
    case Error:
        severity = "ERROR";
        ++m_errorCount;
        if (handler != nullptr) {
            handler->report_error(id, kFile, 0, "%s", text.c_str());
        }
        break;
    case Warning:
        severity = "WARNING";
        if (handler != nullptr) {
            handler->report_warning(id, kFile, 0, "%s", text.c_str());
        }
        break;
    case Debug:
        severity = "DEBUG";
        if (handler != nullptr) {
            handler->report_info_verbose(quietInfo ? 0 : dov_trace_verbosity, id, kFile, 0, "%s", text.c_str());
        }
        break;
    default:
        if (handler != nullptr) {
            if (quietInfo) {
                handler->report_info_verbose(0, id, kFile, 0, "%s", text.c_str());
            } else {
                handler->report_info(id, kFile, 0, "%s", text.c_str());
            }
        }
        break;
    }
    if (kind == FatalError || kind == Error) {
        // The callbacks get the severity in front of the text, for example "ERROR: bad access",
        // while the event receiver gets the two separately.
        const std::string line = std::string(severity) + ": " + text;
        constexpr uint32_t kSeverityError = 2;
        constexpr uint32_t kErrorCode = 12;
        m_debug->errorCallbacks().forEach([&](nubix::VEPUErrorCallback* callback, const NoCallbackFlags&) {
            callback->Error(kSeverityError, kErrorCode, 0, line.c_str());
        });
    }
    if (m_events != nullptr) {
        m_events->emitLogMessage(text.c_str(), severity);
    }
    // The stop comes last, so the message has reached its receivers before the host begins to shut
    // down.
    if (kind == FatalError) {
        requestStop();
    }
}

// ---- limits ------------------------------------------------------------------------------------------------------

void SimulationEngine::initCpuTimeLimits() {
    // The limits are watched by a thread of their own, so single-threaded mode has none. An
    // existing thread is kept and not started twice.
    if (hx::isEnVarSetNoThrow("ZYN_VALIDATION_DSO_SINGLE_THREADED") || m_limits.threadExists()) {
        return;
    }
    trace(__LINE__, "initCpuTimeLimits()");
    m_limits.setLimits(RunLimits{m_cpuLimit, m_timeLimit});
    trace(__LINE__, "runThread(): CPU time=%g, Run time=%g", m_cpuLimit, m_timeLimit);
    m_limits.start();
}

void SimulationEngine::endCpuTimeLimits(bool quiet) {
    // The exit path passes true, because the host can no longer take a trace line by then.
    if (!quiet) {
        trace(__LINE__, "endCpuTimeLimits()");
    }
    m_limits.stop();
}

void SimulationEngine::deleteCheckpoint() {
    if (m_checkpoint) {
        // Nobody finds the participant once it is gone.
        m_vepuSimulationInterfaceRegistry.UnregisterInterface("CheckpointInterface0");
        m_checkpoint.reset();
    }
}

int32_t SimulationEngine::kovaCheckpointSave(const std::string& directory) {
    return runCheckpoint(directory, false);
}

int32_t SimulationEngine::kovaCheckpointRestore(const std::string& directory) {
    return runCheckpoint(directory, true);
}

int32_t SimulationEngine::runCheckpoint(const std::string& directory, bool restoring) {
    // Without a participant there is no engine state to save or restore, which counts as success.
    if (!m_checkpoint) {
        return 0;
    }
    dov_report_handler_if* handler = reportHandlerOrNull();
    if (handler != nullptr) {
        handler->report_warning(DOV_ID_CV_DEPRECATION, kSourceFile, __LINE__, "%s",
                                "checkpoint save and restore is deprecated and will be removed in a future release.");
    }
    bool ok = false;
    {
        // The stream object lives only inside this block, so it is gone before the result is
        // reported.
        DOVStreamInterface streams(directory, "SIMULATIONENGINE");
        ok = restoring ? m_checkpoint->restore(&streams) : m_checkpoint->save(&streams);
    }
    if (ok) {
        return 0;
    }
    if (handler != nullptr) {
        handler->report_warning(restoring ? DOV_ID_RESTORE_ERROR : DOV_ID_SAVE_ERROR, kSourceFile, __LINE__, "%s",
                                restoring ? "Simulation engine checkpoint did not restore correctly.\n"
                                          : "Simulation engine checkpoint did not save correctly.\n");
    }
    // Callers get a Kova error code that names the direction that failed; the host itself is only
    // warned.
    return restoring ? kova::r0main::E_error_restoring_checkpoint : kova::r0main::E_error_saving_checkpoint;
}

void SimulationEngine::initCycleLimit() {
    VEPUTargetManager& manager = m_debug->targetManager();
    nubix::VEPU* vepu = nullptr;
    for (const nubix::VEPUTargetInfo_t& info : manager.getTargetInfoList()) {
        // The limit is applied to the first target in the list that executes software; the others
        // are not stepped.
        if (info.executesSoftware != 0) {
            vepu = nubix::obtain<nubix::VEPU>(manager.findInstance(std::string(nubix::fieldText(info.instanceName))));
            break;
        }
    }
    if (vepu == nullptr) {
        std::fputs("Warning: --cycle-limit: target not found.\n         simulation will run with unlimited cycles.\n",
                   stderr);
        // A limit that cannot be applied does not keep the simulation from running.
        vepuExecPortRun();
        return;
    }
    nubix::VEPUReturn_t status = nubix::VEPU_STATUS_OK;
    // A step count has 32 bits in the direct call. A limit of 4294967295 still goes that way;
    // 4294967296 is sent as the text command "Korrin-Step64:4294967296", which a model may not
    // know.
    if (m_cycleLimit <= 0xFFFFFFFFu) {
        status = vepu->VEPUExecSingleStep(static_cast<uint32_t>(m_cycleLimit), true, false);
        if (status != nubix::VEPU_STATUS_OK) {
            std::fputs("Fatal Error: VEPUExecSingleStep(..) returned error.\n", stderr);
        }
    } else {
        // The text is sent without its terminator.
        const std::string command = "Korrin-Step64:" + std::to_string(m_cycleLimit);
        status = vepu->VEPUXfaceBypass(static_cast<uint32_t>(command.size()), command.c_str(), 0, nullptr);
        if (status != nubix::VEPU_STATUS_OK) {
            if (status == nubix::VEPU_STATUS_UnknownCommand) {
                std::fputs("Model does not support cyclelimit >= 2^32.\n", stderr);
            }
            std::fputs("Fatal Error: VEPUXfaceBypass(..) returned error.\n", stderr);
        }
    }
    std::fflush(stderr);
    // In debug mode the debugger can still set the target going, so a refused step does not end
    // the run there.
    if (status != nubix::VEPU_STATUS_OK && !m_debugEnabled) {
        // A refused step would leave the simulation paused for ever.
        ++m_errorCount;
        requestStop();
    }
}

// Called by the watchdog when the CPU time or the run time is used up. The reason is reported only
// at sufficient verbosity, but the error count rises and the stop is requested in either case, so
// a run that was cut short does not pass for a complete one.
void SimulationEngine::onLimitExpired(LimitWatchdog::Limit limit) {
    if (dov_report_handler_if* handler = reportHandlerOrNull();
        handler != nullptr && handler->get_verbosity_level() >= dov_stop_reason_verbosity) {
        handler->report_info(
            kStopReason, kSourceFile, __LINE__, "%s",
            limit == LimitWatchdog::Limit::Cpu ? "CPU time has been exceeded." : "Run time has been exceeded.");
    }
    ++m_errorCount;
    requestStop();
}

}  // namespace dov
