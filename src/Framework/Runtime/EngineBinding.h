/*
 * Declares an adapter with two base classes, so that one object can be handed to the engine as a
 * subsystem and to a wrapper as its host. It holds just a reference to the one side and a pointer
 * to the other, and its methods translate calls between them.
 */
#pragma once

#include <cstddef>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "Framework/Engine/EngineSubsystem.h"
#include "Framework/Runtime/SubsystemHost.h"

namespace dov {

// Forward declarations are enough, since the class holds only a reference and a pointer to these
// types; users of this header do not pull in the engine.
class ExportedVirtualSubsystem;
class SimulationEngine;

// Joins one subsystem wrapper to the simulation engine: the engine drives the wrapper through this subsystem face,
// and the wrapper reaches the engine through this host face. The wrapper attaches itself when it registers; the
// binding outlives it.
class EngineSubsystemBinding final : public EngineSubsystem, public SubsystemHost {
public:
    // Only binds the reference. The engine learns of the binding later, through registerSubsystem,
    // and must outlive it.
    explicit EngineSubsystemBinding(SimulationEngine& engine) : engine_(engine) {}

    // SubsystemHost.
    hx::SimulationContext* simulationContext() override;
    void registerSubsystem(ExportedVirtualSubsystem& subsystem) override;
    void unregisterSubsystem(ExportedVirtualSubsystem& subsystem) override;
    void destroyIfUnused() override;
    bool stopRequested() override;
    void requestStop() override;
    void message(const std::string& text, int kind) override;
    void processPendingWork() override;
    void notifyIdle() override;
    void updateTargetInfo(const std::string& instanceName, const nubix::VEPUTargetInfo_t* info) override;

    // EngineSubsystem.
    std::string getName() const override;
    // The methods from here on need an attached wrapper, as does getName.
    void instantiate() override;
    void configure() override;
    void init() override;
    void interconnect() override;
    void populateVepuMap() override;
    void loadPendingApplicationsAndData() override;
    void reset() override;
    void disconnect() override;
    void terminate() override;
    void interrupt() override;
    bool idle() override;
    size_t getTargetInfoCount() const override;
    TargetInfo getTargetInfoByIndex(size_t index) const override;
    const std::map<std::string, nubix::RQInterface*>& getInstanceMap() const override;
    void loadApplication(const std::string& instancePattern, const std::string& file) override;
    void loadData(const std::string& instancePattern, const std::string& file,
                  const std::string& addressSpecification) override;
    bool getParameter(const std::string& name, std::string& value) override;
    std::map<std::string, std::string> getParameterList() override;
    bool setParameter(const std::string& name, const std::string& value, bool allowDependentPattern) override;
    void queryParameterInfos(std::vector<nubix::VEPUParameterInfo_t>& infos,
                             std::map<std::string, std::string>& staticValues, std::ostream& out) override;
    bool updateDependentParameters() override;
    void updateDependentTargetInfos() override;

private:
    // Borrowed; being a reference, it can't be switched to another engine.
    SimulationEngine& engine_;
    // Borrowed and never deleted here. Null until registerSubsystem sets it, and replaced if that
    // is called again.
    ExportedVirtualSubsystem* subsystem_ = nullptr;
};

}  // namespace dov
