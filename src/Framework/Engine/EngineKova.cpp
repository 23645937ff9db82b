/*
 * Connects the simulation engine to Kova in both directions. The constructor builds a global
 * instance, one instance on it and the add-ons for time, simulation and, where supported,
 * checkpoints, and gives each of them delegates that turn client requests into engine calls. In
 * the other direction the engine calls the notify and emit methods, which pass events on to those
 * add-ons. The delegates hold this object's address, so it must neither move nor die while
 * requests can still arrive.
 */
#include "Framework/Engine/EngineKova.h"

#include <cmath>

#include "Framework/Engine/EventQueue.h"
#include "Framework/Engine/SimulationEngine.h"
#include "interfaces/host/ReportHandler.h"
#include "interfaces/host/SimControl.h"
#include "interfaces/nubix/VEPUEnumerations.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPUTextField.h"
#include "interfaces/scheduler/SchedulerInterfaceForComponents.h"
#include "kova/codec/KovaErrorCode.h"
#include "kova/codec/KovaMessage.h"
#include "kova/codec/KovaRecords.h"
#include "kova/codec/KovaValue.h"
#include "kova/instance/KovaGlobalInstance.h"
#include "kova/instance/KovaInstance.h"
#include "kova/instance/KovaInstanceBuilder.h"
#include "kova/instance/checkpoint/KovaInstanceCheckpoint.h"
#include "kova/instance/resource/KovaInstanceResource.h"
#include "kova/instance/simulation/KovaInstanceSimulation.h"
#include "kova/instance/simulation/KovaInstanceSimulationTime.h"
#include "kova/transport/KovaServer.h"

namespace dov {

namespace kv = ::kova::r0main;

namespace {

// Each name is used both to register the resource and to recognise it in the read and write
// delegates, so the two cannot drift apart.
constexpr const char* kThreadIdSimulation = "ThreadIdSimulation";
constexpr const char* kThreadIdResourceRd = "ThreadIdResourceRd";

}  // namespace

// Leaves kind untouched when the text is unknown, so callers have to look at the result first. The
// scale falls with severity: "DEBUG" gives 2, "WARNING" 0 and "FATAL_ERROR" -2.
bool EngineKova::messageKind(const std::string& severity, int32_t& kind) {
    static const std::pair<const char*, int32_t> kinds[] = {
        {"DEBUG", 2}, {"INFO", 1}, {"WARNING", 0}, {"ERROR", -1}, {"FATAL_ERROR", -2},
    };
    for (const auto& [name, value] : kinds) {
        if (severity == name) {
            kind = value;
            return true;
        }
    }
    return false;
}

// The negated comparison also catches NaN, which a plain test for <= 0 would let through. Rounding
// matters because 1.0 / 1e-9 need not be exact in binary; the result is 1000000000 and not one
// less. A resolution above 2 seconds rounds to 0 as well.
uint64_t EngineKova::tickHz(double resolution) {
    if (!(resolution > 0.0)) {
        return 0;
    }
    return static_cast<uint64_t>(std::llround(1.0 / resolution));
}

// The order follows the dependencies: the global instance first, then the instance registered with
// it, then the add-ons, which take pointers to both and share one event add-on.
EngineKova::EngineKova(SimulationEngine& engine)
    : m_engine(engine), m_global(std::make_unique<kv::KovaGlobalInstance>()) {
    m_global->setKovaProxyInterface(&engine);
    m_global->setServerFactory(::kova::impl::kovaServerFactory());
    m_engine.setKovaReplyRoute(m_global.get());
    // Messages from clients enter the engine here. An unknown severity is refused with an error
    // code and the message is not logged.
    m_global->setLogMessageHandler([this](const std::string& message, const std::string& severity) -> int32_t {
        int32_t kind = 0;
        if (!messageKind(severity, kind)) {
            return kv::E_unsupported_argument_value;
        }
        m_engine.message(message, kind);
        return 0;
    });

    m_instance = std::make_unique<kv::KovaInstance>(m_global.get(), "framework.SimulationEngine",
                                                    kv::KovaInstance::kThrowOnFailure);
    m_instance->setDefaultCaller(m_instance->nonThrowingCaller());
    m_instance->setProperty("componentName", kv::KovaValue(std::string("dov::SimulationEngine")));
    kv::KovaInstanceEvent& events = m_instance->getBuilder().getEventAddOn();

    m_time = std::make_unique<kv::KovaInstanceSimulationTime>(m_instance.get(), &events);
    m_time->registerGlobalProxyEventSource();
    // Example: after a stop request the host still reports running. The exchange returns true and
    // clears the flag, so run() is called all the same; a second run request then finds the flag
    // false and the host running, and does nothing.
    m_time->setRunDelegate([this](kv::KovaReceivedRequest&) -> int32_t {
        dov_simcontrol_if& control = m_engine.simControl();
        // A run that follows a stop still under way resumes too: left alone, the stop would pause the simulation
        // after the run was answered.
        if (m_stopAsked.exchange(false) || !control.is_running()) {
            control.run();
        }
        return 0;
    });
    m_time->setStopDelegate([this](kv::KovaReceivedRequest&) -> int32_t {
        // Set before stop() is called, so that a run request arriving while the stop takes effect
        // already finds it.
        m_stopAsked.store(true);
        m_engine.simControl().stop();
        return 0;
    });
    m_time->setGetDelegate([this](uint64_t& ticks, uint64_t& hz, bool& running) -> int32_t {
        ticks = m_engine.currentTicks();
        // Without a scheduler the rate is reported as 0, the same as for a resolution of 0, and a
        // client must not divide by it.
        hz = m_engine.scheduler() != nullptr ? tickHz(m_engine.scheduler()->getTimeResolution()) : 0;
        running = m_engine.simControl().is_running();
        return 0;
    });

    kv::KovaInstanceBuilder& builder = m_instance->getBuilder();
    // Answers both registers as decimal text. The second one gives the thread that executes this
    // delegate, so comparing the two shows whether reads are served on the simulation thread.
    builder.setDefaultResourceReadDelegate([this](const kv::ResourceInfo& info, kv::ResourceReadResult& result) {
        if (info.name == kThreadIdSimulation) {
            result.strings.push_back(std::to_string(m_engine.simulationThreadId()));
        } else if (info.name == kThreadIdResourceRd) {
            result.strings.push_back(std::to_string(EventQueue::currentThreadId()));
        } else {
            return static_cast<int32_t>(kv::E_unknown_resource_id);
        }
        return 0;
    });
    // No write succeeds. The two codes let a client tell a register that exists but is read-only
    // from a name that does not exist.
    builder.setDefaultResourceWriteDelegate([](const kv::ResourceInfo& info, const kv::ResourceWriteValue&) {
        const bool known = info.name == kThreadIdSimulation || info.name == kThreadIdResourceRd;
        return static_cast<int32_t>(known ? kv::E_error_writing_read_only_resource : kv::E_unknown_resource_id);
    });
    builder.beginResourceGroup("Simulation",
                               "Internal state of the simulation engine. This is mainly for debugging purposes and the "
                               "interface may change any time.",
                               ~uint64_t{0}, "");
    builder
        .addStringRegister(kThreadIdSimulation, "Thread id (as in std::this_thread::get_id() of the simulation thread.")
        .info.rwMode = "r";
    builder
        .addStringRegister(kThreadIdResourceRd,
                           "Thread id (as in std::this_thread::get_id() of the thread which read this register. This "
                           "should be identical to ThreadIdSimulation.")
        .info.rwMode = "r";

    m_simulation = std::make_unique<kv::KovaInstanceSimulation>(m_instance.get(), m_global.get());
    m_simulation->setEventHandler(events);
    m_simulation->registerGlobalProxyEventSources();
    // A full reset is possible only when the engine is the single subsystem, and this is tested
    // first: with several subsystems a full reset is refused as unsupported even while the
    // simulation runs. A reset that is otherwise allowed needs a paused simulation, so a client
    // has to stop it first.
    m_simulation->setResetDelegate([this](bool allowPartialReset) -> int32_t {
        if (!allowPartialReset && !m_engine.isSingleSubsystem()) {
            return kv::E_full_reset_not_supported;
        }
        if (m_engine.simControl().is_running()) {
            return kv::E_simulation_running;
        }
        m_engine.resetSimulation();
        return 0;
    });
    m_simulation->setRequestShutdownDelegate([this](kv::KovaReceivedRequest&) -> int32_t {
        m_engine.requestStop();
        return 0;
    });
    // The parameter list is built on the first request and kept.
    m_simulation->setGetInstantiationParameterInfoDelegate(
        [this](std::vector<kv::ResourceInfo>& list, uint32_t) -> int32_t {
            describeParameters(list);
            return 0;
        },
        1);
    m_simulation->setSetInstantiationParameterValueDelegate(
        [this](const std::string& name, const kv::KovaValue& value) -> int32_t {
            return setParameterValue(name, value);
        });

    // The checkpoint add-on is requested only if there is a participant, which has to be known to
    // the engine before this constructor runs; one added later would not bring the delegates.
    if (m_engine.hasCheckpointParticipant()) {
        kv::KovaInstanceCheckpoint& checkpoint = builder.getCheckpointAddOn();
        checkpoint.setSaveDelegate(
            [this](const std::string& directory) { return m_engine.kovaCheckpointSave(directory); });
        checkpoint.setRestoreDelegate(
            [this](const std::string& directory) { return m_engine.kovaCheckpointRestore(directory); });
    }
    // No fork is offered: its three phases are never emitted, so no handler is enabled for them.
}

// Replaces the list's content with one entry per engine parameter, in the same order. An entry
// whose type is not handled below stays in the list with its name and description but without a
// type.
void EngineKova::describeParameters(std::vector<kv::ResourceInfo>& list) {
    const std::vector<nubix::VEPUParameterInfo_t> infos = m_engine.getVepuParameterInfos();
    list.assign(infos.size(), kv::ResourceInfo{});
    for (size_t k = 0; k < infos.size(); ++k) {
        const nubix::VEPUParameterInfo_t& info = infos[k];
        kv::ResourceInfo& entry = list[k];
        entry.isParameter = true;
        entry.rscId = 0;
        entry.name = std::string(nubix::fieldText(info.name));
        entry.description = std::string(nubix::fieldText(info.description));
        // The limits and the default travel as unsigned 64-bit words. A negative value keeps its
        // two's complement pattern, so -1 becomes 18446744073709551615 and the reader has to
        // interpret it as signed.
        const auto numeric = [&](uint64_t bitWidth) {
            entry.type = "numeric";
            entry.bitWidth = bitWidth;
            entry.parameterInfo.defaultData = {static_cast<uint64_t>(info.defaultValue)};
            entry.parameterInfo.min = {static_cast<uint64_t>(info.minValue)};
            entry.parameterInfo.max = {static_cast<uint64_t>(info.maxValue)};
        };
        switch (info.dataType) {
        case nubix::VEPU_PARAM_STRING:
            entry.type = "string";
            entry.bitWidth = 0;
            entry.parameterInfo.defaultString = std::string(nubix::fieldText(info.defaultString));
            break;
        // Described as a one-bit number with names for both values, so clients can show "false"
        // and "true" for 0 and 1.
        case nubix::VEPU_PARAM_BOOL:
            numeric(1);
            entry.enums.push_back({kv::KovaValue::fromS64(0), "false", ""});
            entry.enums.push_back({kv::KovaValue::fromS64(1), "true", ""});
            break;
        case nubix::VEPU_PARAM_INT:
            numeric(64);
            break;
        // Only these two type values cause a warning, and only if a report handler exists; the
        // loop goes on with the next parameter.
        case nubix::VEPU_PARAM_INVALID:
        case ~uint32_t{0}:
            if (dov_report_handler_if* handler = m_engine.reportHandlerOrNull()) {
                handler->report_warning("parameter error", "Framework/Engine/DOVSimulationEngine", __LINE__,
                                        "\"%s\" has invalid parameter type", entry.name.c_str());
            }
            break;
        default:
            break;
        }
    }
}

// The engine takes parameters as text, so other types are converted first. A string passes
// unchanged; a numeric 5 becomes the single word 5 and then "5". A value that needs two words, or
// yields none, is refused with E_data_size_error before the engine sees it.
int32_t EngineKova::setParameterValue(const std::string& name, const kv::KovaValue& value) {
    std::string text;
    if (value.type == kv::String) {
        text = value.getString();
    } else {
        std::vector<uint64_t> words;
        const std::pair<const std::string, kv::KovaValue> entry(name, value);
        // A conversion error goes to the client as it is, with the parameter left unchanged.
        if (const int32_t code = kv::parameterValueToU64Array(entry, words); code != 0) {
            return code;
        }
        if (words.size() != 1) {
            return kv::E_data_size_error;
        }
        text = std::to_string(words[0]);
    }
    // A value that the parameter refuses is an error for the client, not a silent success.
    return m_engine.setParameter(name, text) ? 0 : static_cast<int32_t>(kv::E_unsupported_argument_value);
}

// Both hooks are cut while all members still exist. The members then go in reverse order of
// declaration, the simulation add-on first and the global instance last, which matters because the
// add-ons and the instance were built with pointers to it.
EngineKova::~EngineKova() {
    // Only engines that are not the process's one die: nothing may reach them afterwards.
    m_global->setKovaProxyInterface(nullptr);
    m_global->setLogMessageHandler(nullptr);
}

void EngineKova::setSimulationLogLevel(uint32_t level) {
    m_simulation->setLogLevel(level);
}

void EngineKova::holdInstantiationRequests() {
    // The load waits for the plug-ins' answers, and a plug-in may hold its answer until its own thread has the
    // answer to a request of its own (or another plug-in's answer that waits so).
    kv::KovaGlobalInstance* global = m_global.get();
    // The predicate picks out the requests that are answered at once. It captures the global
    // instance and not this object, and that pointer stays valid because m_global is declared
    // before m_simulation and so outlives it.
    m_simulation->holdInstantiationRequests([global](uint64_t instId) { return global->isPluginInstance(instId); });
}

// Has to follow each holdInstantiationRequests, also when loading the plug-ins fails, or the
// clients whose requests were put off keep waiting.
void EngineKova::releaseInstantiationRequests() {
    m_simulation->releaseInstantiationRequests();
}

void EngineKova::notifySimPhase(uint64_t ticks, uint32_t phase) {
    m_simulation->notifySimPhase(ticks, phase);
}

void EngineKova::finishInstantiation() {
    m_simulation->finishInstantiation();
}

// Passes only the reason; unlike notifySimPhase, the caller gives no tick count.
void EngineKova::emitSimulationTime(uint32_t reason) {
    m_time->notifySimulationTimeEvent(reason);
}

// The opposite direction to the log handler set in the constructor: this sends the engine's
// messages out to clients. The severity goes out as text and is not checked against the names that
// messageKind knows.
void EngineKova::emitLogMessage(const char* message, const char* severity) {
    m_global->emitLogMessageEvent(message, severity);
}

}  // namespace dov
