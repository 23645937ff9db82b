#include "Framework/Engine/EngineKova.h"

#include <cmath>

#include "Framework/Engine/EventQueue.h"
#include "Framework/Engine/SimulationEngine.h"
#include "interfaces/host/SimControl.h"
#include "interfaces/scheduler/SchedulerInterfaceForComponents.h"
#include "kova/codec/KovaErrorCode.h"
#include "kova/codec/KovaMessage.h"
#include "kova/codec/KovaValue.h"
#include "kova/instance/KovaGlobalInstance.h"
#include "kova/instance/KovaInstance.h"
#include "kova/instance/KovaInstanceBuilder.h"
#include "kova/instance/resource/KovaInstanceResource.h"
#include "kova/instance/simulation/KovaInstanceSimulation.h"
#include "kova/instance/simulation/KovaInstanceSimulationTime.h"
#include "kova/transport/KovaServer.h"

namespace dov {

namespace kv = ::kova::r0main;

namespace {

constexpr const char* kThreadIdSimulation = "ThreadIdSimulation";
constexpr const char* kThreadIdResourceRd = "ThreadIdResourceRd";

}  // namespace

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

uint64_t EngineKova::tickHz(double resolution) {
    if (!(resolution > 0.0)) {
        return 0;
    }
    return static_cast<uint64_t>(std::llround(1.0 / resolution));
}

EngineKova::EngineKova(SimulationEngine& engine)
    : m_engine(engine), m_global(std::make_unique<kv::KovaGlobalInstance>()) {
    m_global->setKovaProxyInterface(&engine);
    m_global->setServerFactory(::kova::impl::kovaServerFactory());
    m_engine.setKovaReplyRoute(m_global.get());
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
    m_time->setRunDelegate([this](kv::KovaReceivedRequest&) -> int32_t {
        dov_simcontrol_if& control = m_engine.simControl();
        if (!control.is_running()) {
            control.run();
        }
        return 0;
    });
    m_time->setStopDelegate([this](kv::KovaReceivedRequest&) -> int32_t {
        m_engine.simControl().stop();
        return 0;
    });
    m_time->setGetDelegate([this](uint64_t& ticks, uint64_t& hz, bool& running) -> int32_t {
        ticks = m_engine.currentTicks();
        hz = m_engine.scheduler() != nullptr ? tickHz(m_engine.scheduler()->getTimeResolution()) : 0;
        running = m_engine.simControl().is_running();
        return 0;
    });

    kv::KovaInstanceBuilder& builder = m_instance->getBuilder();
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
}

EngineKova::~EngineKova() {
    // Only engines that are not the process's one die: nothing may reach them afterwards.
    m_global->setKovaProxyInterface(nullptr);
    m_global->setLogMessageHandler(nullptr);
}

void EngineKova::setSimulationLogLevel(uint32_t level) {
    m_simulation->setLogLevel(level);
}

void EngineKova::notifySimPhase(uint64_t ticks, uint32_t phase) {
    m_simulation->notifySimPhase(ticks, phase);
}

void EngineKova::finishInstantiation() {
    m_simulation->finishInstantiation();
}

void EngineKova::emitSimulationTime(uint32_t reason) {
    m_time->notifySimulationTimeEvent(reason);
}

void EngineKova::emitLogMessage(const char* message, const char* severity) {
    m_global->emitLogMessageEvent(message, severity);
}

}  // namespace dov
