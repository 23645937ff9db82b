#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Framework/Engine/SimulationEvents.h"

namespace kova::r0main {
struct ResourceInfo;
class KovaValue;
class KovaGlobalInstance;
class KovaInstance;
class KovaInstanceSimulation;
class KovaInstanceSimulationTime;
}  // namespace kova::r0main

namespace dov {

class SimulationEngine;

// The engine as the Kova instance "framework.SimulationEngine" (id 1) of its own global instance: the simulation
// phases and the simulation time as events, reset and shutdown requests, and the log messages that clients send.
// The engine is the global instance's delivery proxy from construction on.
//
// Lifetime: made once by the engine and destroyed only with it (the process's engine never is), so servers and
// clients may call in until the process ends.
class EngineKova : public SimulationEvents {
public:
    explicit EngineKova(SimulationEngine& engine);
    ~EngineKova() override;
    EngineKova(const EngineKova&) = delete;
    EngineKova& operator=(const EngineKova&) = delete;

    kova::r0main::KovaGlobalInstance& global() { return *m_global; }
    kova::r0main::KovaInstance& instance() { return *m_instance; }
    // The log level of the simulation add-on, by the rule of the global instance's.
    void setSimulationLogLevel(uint32_t level);
    // Puts off the clients' instantiation-parameter requests while the plug-ins load, and answers them once the
    // plug-ins' parameters are entered: on the engine's thread, with no lock held. Those of the plug-ins in the
    // process are answered at once, with the parameters as they stand, since the load waits for the plug-ins.
    void holdInstantiationRequests();
    void releaseInstantiationRequests();

    void notifySimPhase(uint64_t ticks, uint32_t phase) override;
    void finishInstantiation() override;
    void emitSimulationTime(uint32_t reason) override;
    void emitLogMessage(const char* message, const char* severity) override;

    // The kind of message() for a client's severity text; false for an unknown text (compared exactly).
    static bool messageKind(const std::string& severity, int32_t& kind);
    // Ticks per second of a resolution in seconds, rounded; 0 for a resolution of 0.
    static uint64_t tickHz(double resolution);

private:
    void describeParameters(std::vector<kova::r0main::ResourceInfo>& list);
    int32_t setParameterValue(const std::string& name, const kova::r0main::KovaValue& value);

    SimulationEngine& m_engine;
    std::unique_ptr<kova::r0main::KovaGlobalInstance> m_global;
    std::unique_ptr<kova::r0main::KovaInstance> m_instance;
    std::unique_ptr<kova::r0main::KovaInstanceSimulationTime> m_time;
    // Set by a stop asked through Kova, cleared by the next run: a host that has not yet paused for the stop still
    // reports running, and the run must then cancel the stop instead of doing nothing.
    std::atomic<bool> m_stopAsked{false};
    std::unique_ptr<kova::r0main::KovaInstanceSimulation> m_simulation;
};

}  // namespace dov
