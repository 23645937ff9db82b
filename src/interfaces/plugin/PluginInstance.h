#pragma once

#include <cstdint>
#include <set>

#include "interfaces/nubix/RQInterface.h"

namespace nubix {
enum VEPUReturn_t : uint32_t;
}

namespace TQX {

// The phases in which the host introduces plug-in instances to the simulation, in this order.
enum RegistrationPhase : uint32_t {
    kPhaseInitialPluginLoadingComplete = 0,
    kPhasePluginsConnectToPlugins = 1,
    // The final registration, at the end of elaboration; the registry then also answers "SystemTraceInterface1".
    kPhaseRegisterInstances = 8,
};

namespace v0 {

// One instance of a plug-in, made by its factory's Instantiate. The host calls it on the thread that drives the
// simulation's life cycle, and ends its life with Release, after which the instance is not touched again.
class PluginInstance : public nubix::RQInterface {
public:
    static constexpr const char* kInterfaceName = "PluginInstance0";
    static constexpr uint32_t kInterfaceRevision = 0;

    // Introduces the instance to the simulation: registry answers the framework's interfaces ("hx.ComponentRegistry"
    // among them) and stays valid until Release.
    virtual nubix::VEPUReturn_t RegisterSimulation(nubix::RQInterface* registry) = 0;
    // Deletes the instance. The host ignores the result.
    virtual nubix::VEPUReturn_t Release() = 0;
    // The instance name; valid until Release.
    virtual const char* GetName() = 0;
};

}  // namespace v0

namespace v1 {

// Revision 1 of "PluginInstance0": the instance takes part in numbered registration phases.
class PluginInstance : public v0::PluginInstance {
public:
    static constexpr uint32_t kInterfaceRevision = 1;

    // Called in each phase for which WantsRegistrationPhase is true, with the registry of RegisterSimulation.
    virtual nubix::VEPUReturn_t RegisterSimulationInPhase(nubix::RQInterface* registry, uint32_t phase) = 0;
    virtual bool WantsRegistrationPhase(uint32_t phase) = 0;
    // Tells the instance which phases the host runs.
    virtual nubix::VEPUReturn_t SetRegistrationPhases(const std::set<uint32_t>& phases) = 0;
};

}  // namespace v1

}  // namespace TQX
